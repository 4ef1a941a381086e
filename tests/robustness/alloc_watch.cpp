/*
 * Replaces the global operator new and delete with versions that pass through Allocate and
 * Release, which keep a running count of live heap bytes. While an AllocationWatch is active,
 * Allocate also raises the recorded peak and the largest request, and stats() reports the peak
 * relative to the live count taken at construction. The counters are shared by the whole process,
 * so watches must not overlap: a second one would reset the figures of the first.
 */
#include "tests/robustness/alloc_watch.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_base{0};
std::atomic<int64_t> g_peak{0};
std::atomic<size_t> g_largest{0};

void* Allocate(size_t size) {
    // malloc(0) may return null, which AllocateOrThrow would take for exhaustion, so an empty
    // request asks for one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    // The usable size is counted, not the requested one, because Release has just the pointer and
    // must subtract the same amount.
    const int64_t live =
        g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) + static_cast<int64_t>(malloc_usable_size(p));
    if (g_watching.load(std::memory_order_relaxed)) {
        int64_t peak = g_peak.load();
        // A failed exchange reloads peak, so the loop also ends when another thread has stored a
        // higher value.
        while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
        }
        size_t largest = g_largest.load();
        while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
        }
    }
    return p;
}

void Release(void* p) {
    if (p == nullptr) return;
    g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

void* AllocateOrThrow(size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace rmrobust {

AllocationWatch::AllocationWatch() {
    g_base = g_live.load();
    g_peak = g_live.load();
    g_largest = 0;
    // Set last, so that requests are recorded against fresh figures.
    g_watching = true;
}

AllocationWatch::~AllocationWatch() { g_watching = false; }

AllocationStats AllocationWatch::stats() const {
    const int64_t growth = g_peak.load() - g_base.load();
    // Base and starting peak are loaded separately; a free on another thread between the two can
    // make the growth negative, which counts as 0.
    return {g_largest.load(), growth > 0 ? static_cast<size_t>(growth) : 0};
}

}  // namespace rmrobust
