/*
 * Replaces the global operator new and delete so that each allocation through them updates shared
 * atomic counters. Both forms of new pass their pointer through Counted, which records the
 * requested size and adds the block's usable size to the held total; each delete goes through
 * Release, which subtracts it again. A reset takes the current total as the baseline for later
 * peak readings.
 */
#include "AllocationCount.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> g_largest{0};
std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_heldAtReset{0};
std::atomic<std::int64_t> g_peakHeld{0};

void RaiseTo(std::atomic<std::int64_t>& peak, std::int64_t value) {
    std::int64_t seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
    // least as high.
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

void* Counted(void* p, std::size_t size) {
    if (!p) throw std::bad_alloc();
    std::size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
    RaiseTo(g_peakHeld, g_held += static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
}

void Release(void* p) {
    if (!p) return;
    // Must be read before the free, and by the same measure Counted added, or the total drifts.
    g_held -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

// The pairs below are malloc and free underneath, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// malloc(0) may return null, which Counted would turn into bad_alloc.
void* operator new(std::size_t size) { return Counted(std::malloc(size ? size : 1), size); }
void* operator new(std::size_t size, std::align_val_t align) {
    void* p = nullptr;
    // posix_memalign rejects alignments below a pointer's size: 4 becomes 8 on a 64-bit system.
    const std::size_t alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) p = nullptr;
    return Counted(p, size);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }

void ResetLargestAllocation() {
    g_largest = 0;
    g_heldAtReset = g_held.load();
    g_peakHeld = g_held.load();
}
std::size_t LargestAllocation() { return g_largest.load(); }
std::size_t PeakHeldSinceReset() {
    // Clamped because a release between the reset's two loads can leave the peak below the
    // baseline.
    return static_cast<std::size_t>(std::max<std::int64_t>(0, g_peakHeld.load() - g_heldAtReset.load()));
}
