#include "json/heap_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kNoCap = SIZE_MAX;

// Fills a block with a pattern that depends on `seed`, so that a block that was moved, overlapped
// or overwritten shows.
void Fill(void* block, std::size_t size, unsigned seed) {
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed * 31 + i);
}

bool Holds(const void* block, std::size_t size, unsigned seed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed * 31 + i)) return false;
    }
    return true;
}

bool Aligned(const void* block) {
    return reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t) == 0;
}

// A block keeps its content and its alignment through every change of size: small blocks cut
// from the chunks, blocks of malloc, and blocks that move from one kind to the other, whether or
// not they are the last one cut.
TEST(HeapMemory, ResizedBlocksKeepTheirContent) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // the first allocated, then each a reallocation
        bool blockAfter;                 // another block is cut right after the first
    };
    const Case cases[] = {
        {"small growing in place", {8, 24, 100, 1000}, false},
        {"small growing behind another block", {8, 24, 100, 1000}, true},
        {"small shrinking and growing again", {1000, 10, 500}, true},
        {"small becoming large and back", {16, 5000, 70000, 20}, false},
        {"large shrinking to small", {100000, 3000, 1}, true},
        {"empty block", {0, 64, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeapMemory memory(kNoCap);
        void* block = memory.Allocate(c.sizes[0]);
        ASSERT_NE(block, nullptr);
        void* after = c.blockAfter ? memory.Allocate(48) : nullptr;
        if (after != nullptr) Fill(after, 48, 99);
        std::size_t size = c.sizes[0];
        Fill(block, size, 1);
        for (std::size_t i = 1; i < c.sizes.size(); ++i) {
            const std::size_t next = c.sizes[i];
            void* resized = memory.Reallocate(block, next);
            if (next == 0) {
                EXPECT_EQ(resized, nullptr);
                block = memory.Allocate(0);
                size = 0;
                continue;
            }
            ASSERT_NE(resized, nullptr) << next;
            EXPECT_TRUE(Aligned(resized));
            EXPECT_TRUE(Holds(resized, std::min(size, next), static_cast<unsigned>(i)));
            block = resized;
            size = next;
            Fill(block, size, static_cast<unsigned>(i + 1));
            EXPECT_EQ(memory.Used(), size + (after != nullptr ? 48 : 0));
        }
        if (after != nullptr) {
            EXPECT_TRUE(Holds(after, 48, 99));
        }
        memory.Release(block);
        memory.Release(after);
        EXPECT_EQ(memory.Used(), 0u);
    }
}

// Far more blocks than the chunks hold, of every size, released in an order of their own: none
// overlaps another, and the count goes back to nothing. Blocks still held when the memory ends
// are released with it (the leak checker of a sanitizer build would report them otherwise).
TEST(HeapMemory, ManyBlocksStaySeparate) {
    HeapMemory memory(kNoCap);
    struct Held {
        void* block;
        std::size_t size;
        unsigned seed;
    };
    std::vector<Held> held;
    std::size_t total = 0;
    for (unsigned i = 0; i < 20000; ++i) {
        const std::size_t size = (i * 7919u) % (i % 50 == 0 ? 9000 : 300);
        void* block = memory.Allocate(size);
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(Aligned(block));
        Fill(block, size, i);
        held.push_back({block, size, i});
        total += size;
        // Every third block goes back at once, which also lets the last block cut give its room
        // back to the chunk.
        if (i % 3 == 0) {
            memory.Release(block);
            held.pop_back();
            total -= size;
        }
    }
    EXPECT_EQ(memory.Used(), total);
    for (std::size_t i = 0; i < held.size(); i += 2) {
        ASSERT_TRUE(Holds(held[i].block, held[i].size, held[i].seed)) << i;
        memory.Release(held[i].block);
        total -= held[i].size;
    }
    EXPECT_EQ(memory.Used(), total);
    for (std::size_t i = 1; i < held.size(); i += 2) {
        ASSERT_TRUE(Holds(held[i].block, held[i].size, held[i].seed)) << i;
    }
}

// The cap bounds the bytes held at once: a block or a growth past it is refused and leaves what
// is held as it was, and what is given back can be had again.
TEST(HeapMemory, CapRefusesWhatWouldPassIt) {
    HeapMemory memory(10000);
    void* small = memory.Allocate(500);
    void* large = memory.Allocate(9000);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    Fill(small, 500, 1);
    Fill(large, 9000, 2);
    EXPECT_EQ(memory.Allocate(501), nullptr);
    EXPECT_EQ(memory.Reallocate(small, 1001), nullptr);
    EXPECT_EQ(memory.Reallocate(large, 9501), nullptr);
    EXPECT_EQ(memory.Used(), 9500u);
    EXPECT_TRUE(Holds(small, 500, 1));
    EXPECT_TRUE(Holds(large, 9000, 2));

    void* exact = memory.Allocate(500);
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(memory.Used(), 10000u);
    EXPECT_NE(memory.Allocate(0), nullptr);  // an empty block takes nothing from the cap
    memory.Release(large);
    void* again = memory.Reallocate(small, 9500);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(Holds(again, 500, 1));
    EXPECT_EQ(memory.Used(), 10000u);
    memory.Release(nullptr);
    EXPECT_EQ(memory.SystemRefusals(), 0u);  // the cap's refusals are no shortage
}

// While the system refuses memory, blocks that need new memory from it are refused and counted;
// blocks cut from the room of a chunk it gave earlier are not. What is held stays as it was, and
// once the shortage ends every block can be had again.
TEST(HeapMemory, TheSystemsRefusalsAreCounted) {
    HeapMemory memory(kNoCap);
    void* small = memory.Allocate(100);  // a chunk of the system, with room to spare
    void* large = memory.Allocate(5000);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    Fill(large, 5000, 3);
    {
        SystemMemoryShortage shortage(0);
        EXPECT_NE(memory.Allocate(100), nullptr);
        EXPECT_FALSE(shortage.Refused());
        EXPECT_EQ(memory.Allocate(5000), nullptr);
        EXPECT_EQ(memory.Reallocate(large, 50000), nullptr);
        EXPECT_TRUE(shortage.Refused());
        EXPECT_EQ(memory.SystemRefusals(), 2u);
        EXPECT_TRUE(Holds(large, 5000, 3));
    }
    {
        SystemMemoryShortage shortage(1);  // one more request is granted
        void* granted = memory.Allocate(5000);
        EXPECT_NE(granted, nullptr);
        EXPECT_EQ(memory.Allocate(5000), nullptr);
        memory.Release(granted);
    }
    EXPECT_EQ(memory.SystemRefusals(), 3u);
    void* grown = memory.Reallocate(large, 50000);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(Holds(grown, 5000, 3));
}

}  // namespace
