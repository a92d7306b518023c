#include "acwtp_mempool.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

pthread_mutex_t g_malloc_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

constexpr unsigned kGrowthStep = 16;

/*
 * Slot layout: a header, then the caller's blockSize bytes. The header holds
 * the descriptor pointer in its last pointer-sized word, right in front of
 * the caller's memory, and is padded to alignof(max_align_t); the stride is
 * rounded up to the same alignment. As malloc aligns the data area to
 * max_align_t, every block handed out is aligned for any object type
 * (16 bytes of header and 16-byte steps on a 64-bit host).
 */
constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t round_up(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }
constexpr size_t kHeader = round_up(sizeof(CWMemoryBlock *));
constexpr size_t kBackPtrOffset = kHeader - sizeof(CWMemoryBlock *);

static_assert(kHeader >= sizeof(CWMemoryBlock *));
static_assert(kHeader % kAlign == 0);

size_t slot_stride(unsigned blockSize) { return round_up(kHeader + static_cast<size_t>(blockSize)); }

unsigned char *slot_of(const CWMemoryBlock *blk) { return static_cast<unsigned char *>(blk->data); }

// The slot's data area is raw malloc memory: go through memcpy rather than
// a pointer cast.
void set_back_ptr(unsigned char *slot, CWMemoryBlock *blk)
{
    std::memcpy(slot + kBackPtrOffset, &blk, sizeof blk);
}

CWMemoryBlock *get_back_ptr(const unsigned char *user)
{
    CWMemoryBlock *blk = nullptr;
    std::memcpy(&blk, user - sizeof blk, sizeof blk);
    return blk;
}

void clear_back_ptr(unsigned char *user)
{
    CWMemoryBlock *none = nullptr;
    std::memcpy(user - sizeof none, &none, sizeof none);
}

void free_append(CWMemoryPool *memory, CWMemoryBlock *blk)
{
    blk->pNext = nullptr;
    blk->pPrev = memory->freeTail;
    if (memory->freeTail)
        memory->freeTail->pNext = blk;
    else
        memory->freeHead = blk;
    memory->freeTail = blk;
}

// Adds a chunk of n blocks; false (pool unchanged) when it cannot be made.
bool add_chunk(CWMemoryPool *memory, unsigned n)
{
    if (n == 0)
        return false;
    size_t stride = slot_stride(memory->blockSize);
    size_t bytes = 0;
    if (__builtin_mul_overflow(stride, static_cast<size_t>(n), &bytes))
        return false;

    pthread_mutex_lock(&g_malloc_mutex);
    auto *zone = static_cast<CWMemoryZone *>(std::malloc(sizeof(CWMemoryZone)));
    auto *blocks = static_cast<CWMemoryBlock *>(std::calloc(n, sizeof(CWMemoryBlock)));
    auto *data = static_cast<unsigned char *>(std::malloc(bytes));
    if (!zone || !blocks || !data) {
        std::free(zone);
        std::free(blocks);
        std::free(data);
        pthread_mutex_unlock(&g_malloc_mutex);
        return false;
    }
    pthread_mutex_unlock(&g_malloc_mutex);

    for (unsigned i = 0; i < n; i++) {
        CWMemoryBlock *blk = &blocks[i];
        blk->data = data + static_cast<size_t>(i) * stride;
        // A slot never handed out reads as "not in use" to CWPool_free.
        set_back_ptr(slot_of(blk), nullptr);
        free_append(memory, blk);
    }

    zone->pNext = nullptr;
    zone->pBlockMemoryHead = blocks;
    zone->pDataMemoryHead = data;
    if (memory->pMemTail)
        memory->pMemTail->pNext = zone;
    else
        memory->pMemHead = zone;
    memory->pMemTail = zone;
    return true;
}

void reset_lists(CWMemoryPool *memory)
{
    memory->freeHead = memory->freeTail = nullptr;
    memory->usedHead = memory->usedTail = nullptr;
    memory->pMemHead = memory->pMemTail = nullptr;
}

} // namespace

extern "C" int CWPool_init(CWMemoryPool *memory, unsigned blockCount, unsigned blockSize)
{
    if (!memory)
        return 0;
    memory->blockCount = blockCount;
    memory->blockSize = blockSize;
    memory->freeCount = blockCount;
    memory->blockCountStep = kGrowthStep;
    reset_lists(memory);
    memory->next = nullptr;
    CWPool_block(memory, blockCount, blockSize);
    return 0;
}

// blockSize is the pool's: all chunks of one pool share one slot size.
extern "C" int CWPool_block(CWMemoryPool *memory, unsigned blockCount, unsigned /*blockSize*/)
{
    if (memory)
        add_chunk(memory, blockCount);
    return 0;
}

extern "C" void *CWPool_alloc(CWMemoryPool *memory, unsigned /*size*/)
{
    if (!memory)
        return nullptr;
    if (!memory->freeHead && !add_chunk(memory, memory->blockCountStep))
        return nullptr;

    CWMemoryBlock *blk = memory->freeHead;
    memory->freeHead = blk->pNext;
    if (memory->freeHead)
        memory->freeHead->pPrev = nullptr;
    else
        memory->freeTail = nullptr;
    memory->freeCount--;

    blk->pNext = nullptr;
    blk->pPrev = memory->usedTail;
    if (memory->usedTail)
        memory->usedTail->pNext = blk;
    else
        memory->usedHead = blk;
    memory->usedTail = blk;

    set_back_ptr(slot_of(blk), blk);
    return slot_of(blk) + kHeader;
}

extern "C" int CWPool_free(CWMemoryPool *memory, void *ptr)
{
    if (!memory || !ptr)
        return 0;
    auto *user = static_cast<unsigned char *>(ptr);
    CWMemoryBlock *blk = get_back_ptr(user);
    if (!blk)
        return 0;
    // Cleared so that a second release of the same memory is ignored rather
    // than linking the block into the free list twice.
    clear_back_ptr(user);

    if (blk->pPrev)
        blk->pPrev->pNext = blk->pNext;
    else
        memory->usedHead = blk->pNext;
    if (blk->pNext)
        blk->pNext->pPrev = blk->pPrev;
    else
        memory->usedTail = blk->pPrev;

    free_append(memory, blk);
    memory->freeCount++;
    return 0;
}

extern "C" int CWPool_destroy(CWMemoryPool *memory)
{
    if (!memory)
        return 0;
    pthread_mutex_lock(&g_malloc_mutex);
    CWMemoryZone *zone = memory->pMemHead;
    while (zone) {
        CWMemoryZone *next = zone->pNext;
        std::free(zone->pBlockMemoryHead);
        std::free(zone->pDataMemoryHead);
        std::free(zone);
        zone = next;
    }
    pthread_mutex_unlock(&g_malloc_mutex);
    reset_lists(memory);
    return 0;
}
