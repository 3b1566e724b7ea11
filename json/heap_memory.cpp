#include "json/heap_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Room of the chunks that is not handed out is poisoned, so that the address sanitizer reports a
// read or write past a block's end or into a block that was given back.
#define HEAP_MEMORY_POISON(at, size) ASAN_POISON_MEMORY_REGION((at), (size))
#define HEAP_MEMORY_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION((at), (size))
#else
#define HEAP_MEMORY_POISON(at, size) ((void)(at), (void)(size))
#define HEAP_MEMORY_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace {

// Every block is aligned as malloc aligns and starts after a header of that size.
constexpr std::size_t kAlign = alignof(std::max_align_t);

// Chunks stay below the size from which malloc maps memory of its own, so that the chunks of an
// engine that ended serve the next one without new pages. Four of them hold a new engine with
// room to spare for a reply of some ten kilobytes.
constexpr std::size_t kChunkSize = std::size_t{64} << 10;
constexpr std::size_t kMaxChunks = 4;
// Larger blocks are the ones that grow (buffers, the engine's stacks and tables): malloc serves
// them and takes them back.
constexpr std::size_t kLargestCut = 1024;

// What precedes every block.
struct Header {
    std::size_t size;
    std::size_t cut;  // 1 for a block cut from a chunk, 0 for one of malloc
};
static_assert(sizeof(Header) <= kAlign);

// The requests for system memory that the memories of this thread may still make, and whether
// one was refused (SystemMemoryShortage); unlimited outside a shortage.
constexpr std::size_t kUnlimited = SIZE_MAX;
thread_local std::size_t requestsLeft = kUnlimited;
thread_local bool requestRefused = false;

// Whether the system grants one more request of this thread.
bool Granted() {
    if (requestsLeft == kUnlimited) return true;
    if (requestsLeft == 0) {
        requestRefused = true;
        return false;
    }
    --requestsLeft;
    return true;
}

void* SystemAllocate(std::size_t size) { return Granted() ? std::malloc(size) : nullptr; }

void* SystemReallocate(void* block, std::size_t size) {
    return Granted() ? std::realloc(block, size) : nullptr;
}

std::size_t RoundUp(std::size_t size) { return (size + kAlign - 1) / kAlign * kAlign; }

Header* HeaderOf(void* block) {
    return reinterpret_cast<Header*>(static_cast<char*>(block) - kAlign);
}

void* BlockAt(void* header) { return static_cast<char*>(header) + kAlign; }

}  // namespace

// A chunk starts with its link to the one made before it.
struct HeapMemory::Chunk {
    Chunk* older;
};

// A block of malloc is listed, so that the end of the memory can release it.
struct HeapMemory::Large {
    Large* previous;
    Large* following;
};

namespace {
// The links of a block of malloc come before its header.
constexpr std::size_t kLinkSize = (sizeof(void*) * 2 + kAlign - 1) / kAlign * kAlign;
constexpr std::size_t kChunkHead = (sizeof(void*) + kAlign - 1) / kAlign * kAlign;
}  // namespace

HeapMemory::HeapMemory(std::size_t cap) : cap(cap) {}

HeapMemory::~HeapMemory() {
    while (large != nullptr) {
        Large* following = large->following;
        std::free(large);
        large = following;
    }
    while (chunks != nullptr) {
        Chunk* older = chunks->older;
        HEAP_MEMORY_UNPOISON(chunks, kChunkSize);
        std::free(chunks);
        chunks = older;
    }
}

void* HeapMemory::Cut(std::size_t size) {
    if (size > kLargestCut) return nullptr;
    const std::size_t room = kAlign + RoundUp(size);
    if (static_cast<std::size_t>(end - next) < room) {
        if (chunkCount == kMaxChunks) return nullptr;
        auto* chunk = static_cast<Chunk*>(SystemAllocate(kChunkSize));
        // The block may still come from malloc as a large one.
        if (chunk == nullptr) return nullptr;
        chunk->older = chunks;
        chunks = chunk;
        ++chunkCount;
        next = reinterpret_cast<char*>(chunk) + kChunkHead;
        end = reinterpret_cast<char*>(chunk) + kChunkSize;
        HEAP_MEMORY_POISON(next, end - next);
    }
    HEAP_MEMORY_UNPOISON(next, room);
    auto* header = reinterpret_cast<Header*>(next);
    header->size = size;
    header->cut = 1;
    last = next;
    next += room;
    return BlockAt(header);
}

void* HeapMemory::AllocateLarge(std::size_t size) {
    if (size > SIZE_MAX - kLinkSize - kAlign) return nullptr;
    void* base = SystemAllocate(kLinkSize + kAlign + size);
    if (base == nullptr) {
        ++systemRefusals;
        return nullptr;
    }
    auto* links = static_cast<Large*>(base);
    links->previous = nullptr;
    links->following = large;
    if (large != nullptr) large->previous = links;
    large = links;
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(base) + kLinkSize);
    header->size = size;
    header->cut = 0;
    return BlockAt(header);
}

void* HeapMemory::Allocate(std::size_t size) {
    if (size > cap - used) return nullptr;
    return Place(size);
}

void* HeapMemory::Place(std::size_t size) {
    void* block = Cut(size);
    if (block == nullptr) block = AllocateLarge(size);
    if (block == nullptr) return nullptr;
    used += size;
    peak = std::max(peak, used);
    return block;
}

void HeapMemory::Release(void* block) {
    if (block == nullptr) return;
    Header* header = HeaderOf(block);
    used -= header->size;
    if (header->cut != 0) {
        const std::size_t room = kAlign + RoundUp(header->size);
        // The block cut last gives its room back to the chunk; any other keeps it to the end.
        if (reinterpret_cast<char*>(header) == last) {
            next = last;
            last = nullptr;
        }
        HEAP_MEMORY_POISON(header, room);
        return;
    }
    auto* links = reinterpret_cast<Large*>(reinterpret_cast<char*>(header) - kLinkSize);
    if (links->previous != nullptr) {
        links->previous->following = links->following;
    } else {
        large = links->following;
    }
    if (links->following != nullptr) links->following->previous = links->previous;
    std::free(links);
}

void* HeapMemory::Reallocate(void* block, std::size_t size) {
    if (block == nullptr) return Allocate(size);
    if (size == 0) {
        Release(block);
        return nullptr;
    }
    Header* header = HeaderOf(block);
    const std::size_t old = header->size;
    if (size > old && size - old > cap - used) return nullptr;
    if (header->cut != 0) {
        auto* at = reinterpret_cast<char*>(header);
        const std::size_t oldRoom = kAlign + RoundUp(old);
        const std::size_t newRoom = kAlign + RoundUp(size);
        // A block keeps its place when it shrinks, or when it grows in the room after it that
        // no block has taken.
        if (newRoom <= oldRoom ||
            (at == last && size <= kLargestCut && newRoom <= static_cast<std::size_t>(end - at))) {
            if (at == last) {
                next = at + newRoom;
                HEAP_MEMORY_POISON(next, end - next);
            } else {
                HEAP_MEMORY_POISON(at + newRoom, oldRoom - newRoom);
            }
            HEAP_MEMORY_UNPOISON(at, newRoom);
            header->size = size;
            used = used - old + size;
            peak = std::max(peak, used);
            return block;
        }
        // The cap counts the growth alone, as for a block of malloc: the old block goes back
        // as soon as its content is copied.
        void* moved = Place(size);
        if (moved == nullptr) return nullptr;
        std::memcpy(moved, block, old);
        Release(block);
        return moved;
    }
    auto* links = reinterpret_cast<Large*>(reinterpret_cast<char*>(header) - kLinkSize);
    if (size > SIZE_MAX - kLinkSize - kAlign) return nullptr;
    auto* moved = static_cast<Large*>(SystemReallocate(links, kLinkSize + kAlign + size));
    if (moved == nullptr) {
        ++systemRefusals;
        return nullptr;
    }
    if (moved->previous != nullptr) {
        moved->previous->following = moved;
    } else {
        large = moved;
    }
    if (moved->following != nullptr) moved->following->previous = moved;
    header = reinterpret_cast<Header*>(reinterpret_cast<char*>(moved) + kLinkSize);
    header->size = size;
    used = used - old + size;
    peak = std::max(peak, used);
    return BlockAt(header);
}

SystemMemoryShortage::SystemMemoryShortage(std::size_t requests) : before(requestsLeft) {
    requestsLeft = requests;
    requestRefused = false;
}

SystemMemoryShortage::~SystemMemoryShortage() { requestsLeft = before; }

bool SystemMemoryShortage::Refused() const { return requestRefused; }
