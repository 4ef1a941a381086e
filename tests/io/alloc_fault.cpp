/*
 * Replaces the global operator new and delete with forms built on malloc and free, which consult
 * one shared limit state before allocating. Constructing an AllocationLimit arms that state;
 * requests are then measured and large ones refused until its destructor disarms it.
 */
#include "tests/io/alloc_fault.h"

#include <cstdlib>
#include <new>

namespace rmtest {
namespace {

struct LimitState {
    bool armed = false;
    std::size_t min_failing_size = 0;
    std::size_t failures = 0;
    std::size_t largest = 0;
};

// Held in a function, so an allocation made while globals are still being initialised can already
// use it.
LimitState& State() {
    static LimitState state;
    return state;
}

// Null when the request is refused or malloc fails.
void* Allocate(std::size_t size) {
    LimitState& state = State();
    if (state.armed) {
        if (size > state.largest) state.largest = size;
        if (size >= state.min_failing_size) {
            ++state.failures;
            return nullptr;
        }
    }
    // malloc(0) may return null, which AllocateOrThrow would take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

// Overwrites the whole state, so both counters restart at zero with each limit.
AllocationLimit::AllocationLimit(std::size_t min_failing_size) { State() = LimitState{true, min_failing_size, 0, 0}; }

// Only disarms; the counters keep their values until the next limit.
AllocationLimit::~AllocationLimit() { State().armed = false; }

std::size_t AllocationLimit::failures() const { return State().failures; }

std::size_t AllocationLimit::largest_request() const { return State().largest; }

}  // namespace rmtest

// Replacements of the global allocation functions (the aligned forms keep their defaults).
void* operator new(std::size_t size) { return rmtest::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return rmtest::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return rmtest::Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return rmtest::Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
