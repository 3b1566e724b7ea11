// The memory of one script engine's heap: blocks handed out and taken back one at a time while
// the engine runs, a cap on the bytes held at once, and the release of everything at once when
// the engine ends, without a walk over the engine's objects.
//
// Small blocks are cut one after another from a few large chunks, which costs little more than
// moving a pointer. A small block that is given back leaves its room unused until the end, unless
// it was the last one cut; the chunks are few and of a fixed size, so the room lost is bounded.
// Larger blocks, and every block once the chunks are full, come from malloc and go back to it as
// soon as they are given back.
#pragma once

#include <cstddef>
#include <cstdint>

class HeapMemory {
public:
    // Memory that holds at most `cap` bytes of blocks at once.
    explicit HeapMemory(std::size_t cap);
    // Releases every block that is still held.
    ~HeapMemory();
    HeapMemory(const HeapMemory&) = delete;
    HeapMemory& operator=(const HeapMemory&) = delete;

    // A block of `size` bytes, aligned as malloc aligns; null when it would take the blocks past
    // the cap or the system has no memory left.
    void* Allocate(std::size_t size);
    // `block` (null for a new one) resized to `size`, with its content up to the smaller size;
    // null and `block` unchanged when refused as Allocate refuses. A size of 0 gives the block
    // back and returns null.
    void* Reallocate(void* block, std::size_t size);
    // Gives `block` back; null is ignored.
    void Release(void* block);

    // The bytes of the blocks held now, as they were asked for.
    std::size_t Used() const { return used; }
    // The most bytes of blocks held at once so far.
    std::size_t Peak() const { return peak; }
    // How many requests for memory the system has refused so far (the cap's refusals are not
    // counted): a call that failed after one failed for want of memory, not for what it ran.
    std::uint64_t SystemRefusals() const { return systemRefusals; }

private:
    struct Chunk;
    struct Large;

    // A block cut from the chunks, or null when it does not fit there.
    void* Cut(std::size_t size);
    void* AllocateLarge(std::size_t size);
    // A block of `size` bytes, counted as held, without a look at the cap.
    void* Place(std::size_t size);

    std::size_t cap;
    std::uint64_t systemRefusals = 0;
    std::size_t used = 0;
    std::size_t peak = 0;
    Chunk* chunks = nullptr;  // the newest first
    std::size_t chunkCount = 0;
    char* next = nullptr;  // where the next block is cut from the newest chunk
    char* end = nullptr;   // the end of the newest chunk
    char* last = nullptr;  // the header of the block cut last, while it is the last in its chunk
    Large* large = nullptr;
};

// While it lives, the system grants the memories of the calling thread `requests` more requests
// (each malloc or realloc of a chunk or a large block is one) and refuses every later one, as a
// system out of memory does. For tests of what runs out of memory at each point of its work.
class SystemMemoryShortage {
public:
    explicit SystemMemoryShortage(std::size_t requests);
    ~SystemMemoryShortage();
    SystemMemoryShortage(const SystemMemoryShortage&) = delete;
    SystemMemoryShortage& operator=(const SystemMemoryShortage&) = delete;

    // True once a request has been refused.
    bool Refused() const;

private:
    std::size_t before;  // the grant of an enclosing shortage, restored at the end
};
