// A stored frame turned into the body its text decoder reads: the frame's
// format flags undone (ID3v2.3 section 3.3.1, ID3v2.4 section 4.1.2).
//
// Looks only at the stored bytes it is given; a frame whose flags announce
// more than it holds, or whose compressed data does not inflate, is
// unreadable, never read beyond. An inflated body never grows past what the
// frame declares for it nor past kMaxInflatedBody, so a small frame cannot
// make a load hold much memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest body a compressed frame may inflate to. A text frame of a
// megabyte is far beyond any real tag's.
constexpr std::size_t kMaxInflatedBody = 1u << 20;

// Format flags of a 2.3 frame (the frame header's second flag byte).
constexpr std::uint8_t kV3Compressed = 0x80;
constexpr std::uint8_t kV3Encrypted = 0x40;
constexpr std::uint8_t kV3Grouped = 0x20;
// Format flags of a 2.4 frame.
constexpr std::uint8_t kV4Grouped = 0x40;
constexpr std::uint8_t kV4Compressed = 0x08;
constexpr std::uint8_t kV4Encrypted = 0x04;
constexpr std::uint8_t kV4Unsync = 0x02;
constexpr std::uint8_t kV4DataLength = 0x01;

enum class BodyState : std::uint8_t {
    Plain,       // bytes hold the body
    Encrypted,   // the method is not known here: no text
    Unreadable,  // the flags' fields do not fit, or the data does not inflate
};

struct FrameBody {
    BodyState state = BodyState::Plain;
    std::vector<std::uint8_t> bytes;
};

// The body of a frame of a tag of the given major version (2, 3 or 4) from
// stored[0, n), the bytes behind its header as the walk has them (in a 2.2 or
// 2.3 tag with the unsynchronisation flag, already decoded with the whole
// tag). format is the header's format-flag byte (0 for 2.2, which has none);
// tagUnsync the tag header's unsynchronisation flag, which in 2.4 applies to
// each frame on its own (2.4 section 6.1).
FrameBody UnpackFrameBody(const std::uint8_t* stored, std::size_t n, std::uint8_t version, std::uint8_t format,
                          bool tagUnsync);
