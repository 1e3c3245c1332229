// What the operator new of this binary has handed out since the last reset:
// the largest single allocation, and the most bytes held at once beyond what
// was held at the reset. AllocationCount.cpp replaces every form of operator
// new the program can call (plain and aligned; the array forms call these),
// so a buffer the file layer aligns to pages is counted like any other.
#pragma once

#include <cstddef>

void ResetLargestAllocation();
std::size_t LargestAllocation();
std::size_t PeakHeldSinceReset();

// What a load or a repair of a small file may take whatever the file claims:
// the file's read buffer (64 KiB), a window of a streamed tag and small
// change. The file layer's read-ahead beyond that buffer is sized by what
// the file holds, up to CReadCache::kMaxWindow.
constexpr std::size_t kAllocationAllowance = 256 * 1024;
