#include "acwtp_mempool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Pool {
    CWMemoryPool p{};
    Pool(unsigned count, unsigned size) { CWPool_init(&p, count, size); }
    ~Pool() { CWPool_destroy(&p); }
};

size_t zones(const CWMemoryPool &p)
{
    size_t n = 0;
    for (const CWMemoryZone *z = p.pMemHead; z; z = z->pNext)
        n++;
    return n;
}

// Walks a list both ways, checks that the links agree and returns the
// blocks front to back.
std::vector<const CWMemoryBlock *> walk(const CWMemoryBlock *head, const CWMemoryBlock *tail)
{
    std::vector<const CWMemoryBlock *> fwd, back;
    const CWMemoryBlock *prev = nullptr;
    for (const CWMemoryBlock *b = head; b; b = b->pNext) {
        EXPECT_EQ(b->pPrev, prev);
        prev = b;
        fwd.push_back(b);
    }
    EXPECT_EQ(prev, tail);
    for (const CWMemoryBlock *b = tail; b; b = b->pPrev)
        back.push_back(b);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(fwd, back);
    return fwd;
}

// The descriptor of a handed-out pointer: the used-list entry whose slot
// starts closest before ptr. Found by walking, not by reading the
// back-pointer.
const CWMemoryBlock *desc_of(const CWMemoryPool &p, const void *ptr)
{
    auto u = reinterpret_cast<uintptr_t>(ptr);
    const CWMemoryBlock *best = nullptr;
    for (const CWMemoryBlock *b = p.usedHead; b; b = b->pNext) {
        auto slot = reinterpret_cast<uintptr_t>(b->data);
        if (slot < u && (!best || slot > reinterpret_cast<uintptr_t>(best->data)))
            best = b;
    }
    return best;
}

TEST(Mempool, HandsOutInitialBlocksThenGrowsBySixteen)
{
    Pool pool(1000, 64);
    std::vector<void *> got;
    for (int i = 0; i < 1000; i++) {
        void *m = CWPool_alloc(&pool.p, 64);
        ASSERT_NE(m, nullptr);
        std::memset(m, i & 0xff, 64);
        got.push_back(m);
    }
    EXPECT_EQ(zones(pool.p), 1u);
    EXPECT_EQ(pool.p.freeHead, nullptr);
    EXPECT_EQ(pool.p.freeTail, nullptr);
    EXPECT_EQ(pool.p.freeCount, 0u);
    EXPECT_EQ(walk(pool.p.usedHead, pool.p.usedTail).size(), 1000u);

    void *extra = CWPool_alloc(&pool.p, 64);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(zones(pool.p), 2u);
    EXPECT_EQ(walk(pool.p.freeHead, pool.p.freeTail).size(), 15u);
    EXPECT_EQ(walk(pool.p.usedHead, pool.p.usedTail).size(), 1001u);

    // No block was handed out twice and none was overwritten by a neighbour.
    for (int i = 0; i < 1000; i++) {
        auto *b = static_cast<unsigned char *>(got[i]);
        EXPECT_TRUE(b[0] == (i & 0xff) && b[63] == (i & 0xff)) << "block " << i;
    }
}

TEST(Mempool, BlocksAreAlignedAndHoldTheirFullSize)
{
    for (unsigned size : {0u, 1u, 4u, 7u, 64u, 100u, 4096u}) {
        SCOPED_TRACE(size);
        Pool pool(3, size);
        std::vector<unsigned char *> got;
        for (int i = 0; i < 20; i++) { // past the first chunk into a grown one
            auto *m = static_cast<unsigned char *>(CWPool_alloc(&pool.p, size));
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % alignof(std::max_align_t), 0u);
            std::memset(m, i + 1, size);
            got.push_back(m);
        }
        for (int i = 0; i < 20 && size; i++)
            EXPECT_TRUE(got[i][0] == i + 1 && got[i][size - 1] == i + 1);
        for (auto *m : got) // handing back must not trip over overwritten data
            CWPool_free(&pool.p, m);
        EXPECT_EQ(pool.p.usedHead, nullptr);
        EXPECT_EQ(walk(pool.p.freeHead, pool.p.freeTail).size(), 3u + 16u + 16u);
    }
}

TEST(Mempool, ReleaseInAnyOrderKeepsListsIntactAndReusesFifo)
{
    // Positions of five allocated blocks, in release order.
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4}, // always the head
        {4, 3, 2, 1, 0}, // always the tail
        {2, 1, 3, 0, 4}, // middle first
        {3, 0, 4, 2, 1},
    };
    for (const auto &order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        Pool pool(5, 32);
        std::vector<void *> mem;
        std::vector<const CWMemoryBlock *> used;
        for (int i = 0; i < 5; i++) {
            mem.push_back(CWPool_alloc(&pool.p, 32));
            used.push_back(desc_of(pool.p, mem.back()));
        }
        ASSERT_EQ(walk(pool.p.usedHead, pool.p.usedTail), used);

        std::vector<const CWMemoryBlock *> freed;
        for (int pos : order) {
            const CWMemoryBlock *d = desc_of(pool.p, mem[pos]);
            CWPool_free(&pool.p, mem[pos]);
            used.erase(std::find(used.begin(), used.end(), d));
            freed.push_back(d);
            EXPECT_EQ(walk(pool.p.usedHead, pool.p.usedTail), used);
            EXPECT_EQ(walk(pool.p.freeHead, pool.p.freeTail), freed);
        }
        EXPECT_EQ(pool.p.freeCount, 5u);

        // First released, first handed out again; no growth.
        for (int pos : order)
            EXPECT_EQ(CWPool_alloc(&pool.p, 32), mem[pos]);
        EXPECT_EQ(zones(pool.p), 1u);
    }
}

TEST(Mempool, LastFreeBlockComesBackWithoutGrowth)
{
    Pool pool(4, 16);
    void *m[4];
    for (auto &x : m)
        x = CWPool_alloc(&pool.p, 16);
    const CWMemoryBlock *d = desc_of(pool.p, m[2]);
    CWPool_free(&pool.p, m[2]);
    EXPECT_EQ(pool.p.freeHead, d);
    EXPECT_EQ(pool.p.freeTail, d);
    EXPECT_EQ(CWPool_alloc(&pool.p, 16), m[2]);
    EXPECT_EQ(zones(pool.p), 1u);
    EXPECT_EQ(walk(pool.p.usedHead, pool.p.usedTail).size(), 4u);
    EXPECT_EQ(pool.p.usedTail, d);
}

TEST(Mempool, SizeArgumentIsIgnored)
{
    Pool pool(2, 16);
    void *m = CWPool_alloc(&pool.p, 1u << 30);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(zones(pool.p), 1u);
    std::memset(m, 0xab, 16);
}

TEST(Mempool, ReleasesWithoutBackPointerAreIgnored)
{
    Pool pool(4, 32);
    void *a = CWPool_alloc(&pool.p, 32);
    void *b = CWPool_alloc(&pool.p, 32);
    CWPool_free(&pool.p, a);
    const CWMemoryPool before = pool.p;

    // A second release of the same memory, memory whose back-pointer word is
    // zero, and a null pointer change nothing.
    alignas(std::max_align_t) unsigned char foreign[64] = {};
    EXPECT_EQ(CWPool_free(&pool.p, a), 0);
    EXPECT_EQ(CWPool_free(&pool.p, foreign + 16), 0);
    EXPECT_EQ(CWPool_free(&pool.p, nullptr), 0);
    EXPECT_EQ(std::memcmp(&before, &pool.p, sizeof before), 0);
    EXPECT_EQ(walk(pool.p.freeHead, pool.p.freeTail).size(), 3u);

    // a is handed out exactly once more before the pool must grow.
    std::vector<void *> got;
    for (int i = 0; i < 3; i++)
        got.push_back(CWPool_alloc(&pool.p, 32));
    EXPECT_EQ(std::count(got.begin(), got.end(), a), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), b), 0);
    EXPECT_EQ(zones(pool.p), 1u);
}

TEST(Mempool, MissingPoolOrFailedGrowthYieldsNull)
{
    EXPECT_EQ(CWPool_alloc(nullptr, 64), nullptr);

    // A chunk too big to be sized leaves the pool valid and empty.
    CWMemoryPool p{};
    EXPECT_EQ(CWPool_init(&p, UINT_MAX, UINT_MAX), 0);
    EXPECT_EQ(p.pMemHead, nullptr);
    EXPECT_EQ(p.freeHead, nullptr);
    EXPECT_EQ(p.blockCountStep, 16u);
    p.blockCountStep = UINT_MAX; // growth cannot be sized either
    EXPECT_EQ(CWPool_alloc(&p, 1), nullptr);
    EXPECT_EQ(p.usedHead, nullptr);
    EXPECT_EQ(CWPool_destroy(&p), 0);
}

} // namespace
