/*
 * Counts heap traffic by standing in front of the allocator. Requests through the C functions go
 * straight to glibc's `__libc_` entry points and then through `counted`; the operator new forms
 * take the same path by way of `newMemory`. Frees, from `free` and from operator delete, meet in
 * `released`. Both sides update shared atomic totals, which `heapCounts` copies out, so a caller
 * measures a stretch of work by subtracting two readings.
 */
#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

// The counters have to be process-wide: operator new and malloc have no other place to report
// to. Relaxed atomics, because OpenCV's worker threads allocate too.
namespace {

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_newAllocations{0};
std::atomic<std::uint64_t> g_bytes{0};
// Holds usable sizes, not requested ones: `free` is given no size, so only a figure that can be
// read back from the block lets the subtraction match the earlier addition.
std::atomic<std::int64_t> g_liveBytes{0};

}  // namespace

extern "C" {
// glibc's own implementations. The wrappers below must call these, since calling `malloc` or
// `free` from inside them would come straight back here.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Passes the pointer through, so a wrapper can return the result directly. A null result is a
// failed request, or a `realloc` to size 0, and leaves the totals alone.
void* counted(void* pointer, std::size_t requested) {
    if (pointer != nullptr) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        g_bytes.fetch_add(requested, std::memory_order_relaxed);
        g_liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                              std::memory_order_relaxed);
    }
    return pointer;
}

void released(void* pointer) {
    if (pointer == nullptr) return;
    // The size has to be read before the block is handed back; afterwards the pointer may no
    // longer be inspected.
    g_liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                          std::memory_order_relaxed);
    __libc_free(pointer);
}

// Calls `__libc_malloc` rather than `malloc`, so one operator new adds one to `g_allocations`, not
// two. An `alignment` of 0 means no special demand and takes the plain path.
void* newMemory(std::size_t size, std::size_t alignment) {
    // A request for 0 bytes is therefore recorded as 1 byte.
    if (size == 0) size = 1;
    for (;;) {
        void* pointer = alignment <= alignof(std::max_align_t) ? __libc_malloc(size)
                                                               : __libc_memalign(alignment, size);
        if (pointer != nullptr) {
            g_newAllocations.fetch_add(1, std::memory_order_relaxed);
            return counted(pointer, size);
        }
        // The standard's retry protocol: the handler frees some memory, installs another handler,
        // or throws, and the allocation is tried again. A handler that does none of these keeps
        // the loop running.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

namespace VelmoraBench {

// Four separate loads, not one snapshot: a thread that allocates meanwhile can show up in one
// figure and not yet in another.
HeapCounts heapCounts() {
    return HeapCounts{g_allocations.load(std::memory_order_relaxed),
                      g_newAllocations.load(std::memory_order_relaxed),
                      g_bytes.load(std::memory_order_relaxed),
                      g_liveBytes.load(std::memory_order_relaxed)};
}

}  // namespace VelmoraBench

extern "C" {

void* malloc(std::size_t size) { return counted(__libc_malloc(size), size); }

void* calloc(std::size_t count, std::size_t size) {
    // If the product overflows, glibc returns null and `counted` ignores the wrapped number.
    return counted(__libc_calloc(count, size), count * size);
}

void* realloc(void* pointer, std::size_t size) {
    // Read first, because `__libc_realloc` may release the old block.
    const std::size_t before = pointer != nullptr ? malloc_usable_size(pointer) : 0;
    void* moved = __libc_realloc(pointer, size);
    if (moved == nullptr && size != 0) return nullptr;  // failed: the old block stays valid
    // Counts as a new allocation of the full size: growing a block from 100 to 200 bytes adds 1
    // and 200, while the live total moves only by the difference in usable size. With size 0 on an
    // existing block, glibc frees it and returns null, so only this subtraction takes effect.
    g_liveBytes.fetch_sub(static_cast<std::int64_t>(before), std::memory_order_relaxed);
    return counted(moved, size);
}

void free(void* pointer) { released(pointer); }

void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // A power of two shares no bit with its predecessor: 32 & 31 is 0, but 24 & 23 is 16 and is
    // refused. Errors are returned as the result, and `*out` stays untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = counted(__libc_memalign(alignment, size), size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}

}  // extern "C"

void* operator new(std::size_t size) { return newMemory(size, 0); }
void* operator new[](std::size_t size) { return newMemory(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return newMemory(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return newMemory(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The function is noexcept, so a `bad_alloc`, or whatever a new-handler throws, must end here;
    // escaping would terminate the program.
    try {
        return newMemory(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return newMemory(size, 0);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return newMemory(size, static_cast<std::size_t>(alignment));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return newMemory(size, static_cast<std::size_t>(alignment));
    } catch (...) {
        return nullptr;
    }
}

// Size and alignment arguments are ignored in all these forms, since `__libc_free` takes blocks
// from both `__libc_malloc` and `__libc_memalign`.
void operator delete(void* pointer) noexcept { released(pointer); }
void operator delete[](void* pointer) noexcept { released(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { released(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { released(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { released(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { released(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { released(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { released(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { released(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { released(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    released(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
    released(pointer);
}
