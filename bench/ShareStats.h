// The counters bench_share keeps in its --stats file, a fixed layout of
// native 64-bit words that the file system updates in place (the file is
// mapped shared) and that a reader takes at any moment with one read:
// run_bench.py before and after each contender, the test after each step.
#pragma once

#include <cstdint>

namespace share {

constexpr std::uint64_t kMagic = 0x3274617473726873ull;  // "shrstat2" read as little-endian bytes

// The kernel's requests by their opcode (linux/fuse.h), the last slot for
// any opcode above it. The names are written into the file beside the
// counts, so a reader needs no copy of the opcodes.
constexpr unsigned kKinds = 64;

struct Kind {
    char name[16];  // NUL-padded; empty for an opcode the kernel does not have
    std::uint64_t count;
};

struct Stats {
    std::uint64_t magic;
    std::uint64_t delayMicroseconds;  // what every answered request waited before it was served
    std::uint64_t kindCount;          // kKinds
    std::uint64_t inFlight;           // requests being answered now
    std::uint64_t maxInFlight;        // the most at once since the mount (a reader may write 0 here)
    std::uint64_t busyNanoseconds;    // the sum of every answered request's time, delay included
    std::uint64_t answered;           // requests served by the file system, each after the delay
    std::uint64_t reserved;
    Kind kinds[kKinds];               // every request the kernel sent, answered or not (a forget is not)
};

}  // namespace share
