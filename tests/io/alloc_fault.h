// Failing allocations on demand. The test executables that link this replace the global
// allocation functions, so that a test can make large requests fail as if memory had run
// out and can see how much was asked for.
#pragma once

#include <cstddef>

namespace rmtest {

// While an AllocationLimit is alive, every operator new / new[] request of at least
// `min_failing_size` bytes fails (std::bad_alloc, or null for the nothrow forms).
// Limits do not nest.
class AllocationLimit {
public:
    explicit AllocationLimit(std::size_t min_failing_size);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;

    // Requests refused so far.
    std::size_t failures() const;
    // The largest request seen so far, refused or not.
    std::size_t largest_request() const;
};

}  // namespace rmtest
