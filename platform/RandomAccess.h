// Bytes that can be read at any offset: an open file, a cache of one, or
// bytes already in memory. The tag walks read through this, so the same walk
// runs over the file and over what a load read of it.
#pragma once

#include <cstddef>
#include <cstdint>

class RandomAccessBytes {
public:
    // Up to count bytes at offset into into; the count delivered, fewer only
    // where the bytes end. CFileException on an input error.
    virtual std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) = 0;
    // Where the bytes end: the file's length.
    virtual std::uint64_t GetLength() = 0;

protected:
    ~RandomAccessBytes() = default;
};
