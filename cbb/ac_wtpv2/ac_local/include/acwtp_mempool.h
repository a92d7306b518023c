/*
 * Fixed-block memory pool for records made and dropped at a high rate
 * (database write-queue entries, queued UDP packets, the AC link's buffers).
 *
 * A pool hands out blocks of one size first-in first-out, grows by 16 blocks
 * when it runs dry and gives nothing back to the system before
 * CWPool_destroy. The block lists take no lock: a pool is used by one thread,
 * or its users serialise around CWPool_alloc/CWPool_free themselves.
 * g_malloc_mutex serialises the chunk allocations of all pools of a process.
 *
 * Shared by apmgrd, apremoted and logkeeperd, so the API is plain C.
 */
#ifndef ACWTP_MEMPOOL_H
#define ACWTP_MEMPOOL_H

#include <pthread.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One block's descriptor; links it into the pool's free or used list. */
typedef struct _memory_block {
    struct _memory_block *pNext;
    struct _memory_block *pPrev;
    void *data; /* start of the block's slot in its chunk's data area */
} CWMemoryBlock;

/* One chunk: N descriptors and the data area of their N slots. */
typedef struct _big_memory_block {
    struct _big_memory_block *pNext;
    CWMemoryBlock *pBlockMemoryHead;
    void *pDataMemoryHead;
} CWMemoryZone;

/* The pool record; its owner allocates and frees it. */
typedef struct _memory_pool {
    unsigned blockCount;     /* blocks of the first chunk */
    unsigned blockCountStep; /* blocks added per growth (16) */
    unsigned blockSize;      /* usable bytes of one block */
    unsigned freeCount;      /* bookkeeping only; growth leaves it alone */
    CWMemoryBlock *freeHead;
    CWMemoryBlock *freeTail;
    CWMemoryBlock *usedHead; /* handed-out blocks, in order of allocation */
    CWMemoryBlock *usedTail;
    CWMemoryZone *pMemHead; /* chunks, in order of creation */
    CWMemoryZone *pMemTail;
    struct _memory_pool *next; /* unused, null */
} CWMemoryPool;

/* Held while a chunk is allocated and while CWPool_destroy frees chunks. */
extern pthread_mutex_t g_malloc_mutex;

/*
 * Sets the pool up empty and adds a first chunk of blockCount blocks of
 * blockSize usable bytes. Returns 0. If the first chunk cannot be allocated
 * the pool is still valid and empty: the first allocation tries to grow it.
 */
int CWPool_init(CWMemoryPool *memory, unsigned blockCount, unsigned blockSize);

/*
 * Adds one chunk of blockCount blocks (of the pool's blockSize) to the tail
 * of the free list. Returns 0; a failed allocation leaves the pool unchanged.
 */
int CWPool_block(CWMemoryPool *memory, unsigned blockCount, unsigned blockSize);

/*
 * Takes the block at the head of the free list, growing the pool by
 * blockCountStep blocks first when none is free. size is not used: every
 * block holds blockSize bytes. The memory is not cleared and is aligned for
 * any object type. Returns null when memory is null or the pool cannot grow.
 */
void *CWPool_alloc(CWMemoryPool *memory, unsigned size);

/*
 * Returns the block whose memory starts at ptr to the tail of the free list.
 * ptr must come from this pool. A block already returned (its back-pointer is
 * cleared on return) or a null ptr is ignored. Returns 0.
 */
int CWPool_free(CWMemoryPool *memory, void *ptr);

/*
 * Frees every chunk of the pool and leaves the record empty; the record
 * itself stays with its owner. Returns 0.
 */
int CWPool_destroy(CWMemoryPool *memory);

#ifdef __cplusplus
}
#endif

#endif /* ACWTP_MEMPOOL_H */
