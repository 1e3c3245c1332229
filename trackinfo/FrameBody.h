// A stored frame turned into the body its text decoder reads: the frame's
// format flags undone (ID3v2.3 section 3.3.1, ID3v2.4 section 4.1.2).
//
// Looks only at the stored bytes it is given; a frame whose flags announce
// more than it holds, or whose compressed data does not inflate, is
// unreadable, never read beyond. A body never grows past kShownBodyBytes (an
// inflated one nor past what the frame declares for it), so no frame can
// make a load hold much memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The most of a frame's body that a load decodes: what inspection shows of
// a text. A longer body is cut there (and the record says so), so that a
// load holds no more of a frame than it shows, whatever the frame holds.
constexpr std::size_t kShownBodyBytes = 64 * 1024;
// The most of a compressed frame's stored bytes that a load reads: enough
// for kShownBodyBytes of text at any common ratio.
constexpr std::size_t kMaxCompressedInput = 1u << 20;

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
    // The frame's body is longer than bytes: they are its beginning.
    bool cut = false;
};

// How many of a frame's stored bytes to read for its body as shown: a
// little more than kShownBodyBytes (the flags' fields), twice that where a
// 2.4 frame is unsynchronised on its own (each insertion costs a byte), and
// kMaxCompressedInput for a compressed frame.
std::size_t StoredBytesShown(std::uint8_t version, std::uint8_t format, bool tagUnsync);

// The body of a frame of a tag of the given major version (2, 3 or 4) from
// stored[0, n), the bytes behind its header as the walk has them (in a 2.2 or
// 2.3 tag with the unsynchronisation flag, already decoded with the whole
// tag). format is the header's format-flag byte (0 for 2.2, which has none);
// tagUnsync the tag header's unsynchronisation flag, which in 2.4 applies to
// each frame on its own (2.4 section 6.1). storedCut says that stored holds
// only the beginning of the frame. The body is at most kShownBodyBytes.
FrameBody UnpackFrameBody(const std::uint8_t* stored, std::size_t n, std::uint8_t version, std::uint8_t format,
                          bool tagUnsync, bool storedCut = false);
// The same, taking the stored bytes over: where the flags leave them as they
// are, they become the body without a copy.
FrameBody UnpackFrameBody(std::vector<std::uint8_t> stored, std::uint8_t version, std::uint8_t format, bool tagUnsync,
                          bool storedCut = false);
