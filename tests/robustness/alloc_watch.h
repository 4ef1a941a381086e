// Measures the heap while a scope runs: the largest single request and the peak of live
// bytes above what was live when the watch began. The test binary that links
// alloc_watch.cpp replaces the global operator new and delete to see every request.
#pragma once

#include <cstddef>

namespace rmrobust {

struct AllocationStats {
    size_t largest_request = 0;
    size_t peak_growth = 0;
};

class AllocationWatch {
public:
    AllocationWatch();
    ~AllocationWatch();
    AllocationWatch(const AllocationWatch&) = delete;
    AllocationWatch& operator=(const AllocationWatch&) = delete;

    AllocationStats stats() const;
};

}  // namespace rmrobust
