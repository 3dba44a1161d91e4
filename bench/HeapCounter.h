#pragma once

#include <cstdint>

// Process-wide heap accounting for the benchmark binary that links HeapCounter.cpp. That file
// replaces the global operator new/delete and wraps glibc's malloc family (OpenCV allocates its
// matrix buffers with malloc, not new), so every heap allocation of every thread is counted.
namespace VelmoraBench {

struct HeapCounts {
    std::uint64_t allocations = 0;     // every successful allocation, new and malloc alike
    std::uint64_t newAllocations = 0;  // those that came through operator new
    std::uint64_t bytes = 0;           // bytes requested by those allocations
    std::int64_t liveBytes = 0;        // usable bytes currently allocated
};

HeapCounts heapCounts();

}  // namespace VelmoraBench
