// The largest single allocation through operator new since the last reset,
// counted by the replacement operator new of replay_test.cpp.
#pragma once

#include <cstddef>

void ResetLargestAllocation();
std::size_t LargestAllocation();

// What a load or a repair may take whatever the file: the file's read
// buffer (64 KiB) and small change.
constexpr std::size_t kAllocationAllowance = 256 * 1024;
