// The rules for walking the frames of an ID3v2.3 or 2.4 tag, in one place for
// the repair and both frame readers.
//
// - Frame sizes are plain big-endian in 2.3 and syncsafe in 2.4, as the two
//   versions define them. A tag whose frames do not walk cleanly in its own
//   version's reading but do in the other is read in the other, because some
//   taggers write 2.3 tags with syncsafe sizes and some 2.4 tags with plain.
// - The frames end where padding begins: a zero first identifier byte. A
//   frame with a valid identifier and a size of 0 holds nothing and is
//   stepped over, as common readers do; it does not end the frames.
// - An ID3v2.2 tag (read for inspection only) has 6-byte frame headers:
//   three identifier characters and a 3-byte big-endian size, no flags.
// - A walk is clean while every header has an identifier of A-Z0-9 and the
//   frame lies inside the tag; a header that cannot be read whole ends it.
// - An extended header (tag flag 0x40) is skipped, not taken for a frame.
// - A 2.2 or 2.3 tag with the unsynchronisation flag is walked after undoing
//   it (2.3 section 5: the whole tag is unsynchronised, headers included);
//   offsets found there are mapped back to the bytes as they lie in the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Unsync.h"

class RandomAccessBytes;

enum class SizeReading : std::uint8_t { Syncsafe, Plain };

constexpr std::uint32_t kTagHeaderSize = 10;
constexpr std::uint32_t kFrameHeaderSize = 10;
constexpr std::uint32_t kFrameHeaderSizeV22 = 6;
// ID3v2 tag header flags (2.3/2.4 section 3.1).
constexpr std::uint8_t kTagFlagUnsync = 0x80;
constexpr std::uint8_t kTagFlagExtended = 0x40;

struct FrameHeader {
    std::uint8_t id[4];  // a 2.2 identifier has three characters and a zero
    std::uint8_t sizeBytes[4];
    std::uint32_t size;  // the body length the header declares
    std::uint8_t status;
    std::uint8_t format;
};

// Decodes the ten bytes at p. Looks at p[0..9] only.
FrameHeader DecodeFrameHeader(const std::uint8_t* p, SizeReading reading);
// Decodes the six bytes of a 2.2 frame header at p. Looks at p[0..5] only.
FrameHeader DecodeFrameHeaderV22(const std::uint8_t* p);
// True where the frames end and padding begins. Looks at p[0] only.
bool IsEndOfFrames(const std::uint8_t* p);
// True for an identifier of length (4, or 3 in 2.2) characters from A-Z and 0-9.
bool IsValidFrameId(const std::uint8_t* id, std::size_t length = 4);

// The tag's bytes as the frames are walked: straight from the file, or
// (for an unsynchronised 2.3 tag) decoded as they are read.
class TagBytes {
public:
    // Reads the tag at byte offset pos of the file (walk space: for a decoded
    // tag, pos counts decoded bytes, the 10-byte tag header included).
    // Delivers fewer bytes past the end of what the file holds.
    virtual std::size_t Read(std::uint32_t pos, std::uint8_t* dst, std::size_t n) = 0;
    // The file offset of walk-space position pos.
    virtual std::uint64_t FileOffset(std::uint32_t pos) { return pos; }
    // One past the last walk-space position of the tag.
    virtual std::uint32_t End() const = 0;

protected:
    ~TagBytes() = default;
};

// Over a file (or bytes read of one), for a tag of tagSize bytes, header included.
class FileTagBytes final : public TagBytes {
public:
    FileTagBytes(RandomAccessBytes& file, std::uint32_t tagSize) : m_file(file), m_tagSize(tagSize) {}
    std::size_t Read(std::uint32_t pos, std::uint8_t* dst, std::size_t n) override;
    std::uint32_t End() const override { return m_tagSize; }

private:
    RandomAccessBytes& m_file;
    std::uint32_t m_tagSize;
};

// An unsynchronised tag as it decodes, read from the stored tag (the bytes
// that stored delivers from offset 0 on, at most storedLength of them; the
// 10-byte tag header is kept as it is). Whatever size the tag claims, it
// holds one window of the tag at a time and a few bytes of decoder state
// for each window's start: the construction decodes the whole tag once to
// learn where each window begins and where the tag ends; a read outside the
// window in hand decodes its window again from there.
class DecodedTagBytes final : public TagBytes {
public:
    // Stored bytes a window holds.
    static constexpr std::size_t kWindow = 64 * 1024;

    DecodedTagBytes(TagBytes& stored, std::uint64_t storedLength);
    DecodedTagBytes(const DecodedTagBytes&) = delete;
    DecodedTagBytes& operator=(const DecodedTagBytes&) = delete;
    std::size_t Read(std::uint32_t pos, std::uint8_t* dst, std::size_t n) override;
    std::uint64_t FileOffset(std::uint32_t pos) override;
    // The decoded tag holds the tag header too: its size is the end.
    std::uint32_t End() const override { return m_end; }

private:
    // Where a window begins, in the stored and in the decoded tag, and the
    // decoder as it stands there (it may hold back a zero of the window before).
    struct WindowStart {
        std::uint64_t stored;
        std::uint32_t decoded;
        CUnsyncDecoder decoder;
    };
    // Decodes window k into m_decoded, to the stream's end where it is the
    // last; returns the state after it.
    WindowStart DecodeWindow(std::size_t k, bool last);
    // Makes the window that holds decoded position pos (at least the header's
    // end, below m_end) the one in hand.
    void Hold(std::uint32_t pos);

    TagBytes& m_stored;
    std::uint64_t m_storedLength;
    std::uint8_t m_header[kTagHeaderSize] = {};
    std::uint32_t m_headerLength = 0;
    std::uint32_t m_end = 0;
    std::uint64_t m_storedEnd = 0;  // stored bytes the tag holds in the file, header included
    std::vector<WindowStart> m_starts;
    // The window in hand: its index, decoded bytes, and the decoded index
    // (from the window's start) of each byte that follows a zero taken out.
    std::size_t m_held = SIZE_MAX;
    std::vector<std::uint8_t> m_in;
    std::vector<std::uint8_t> m_decoded;
    std::vector<std::uint32_t> m_removedAt;
};

// The ID3v2 tag header as the load's probe read it (2.3/2.4 section 3.1).
struct TagHeader {
    std::uint8_t version = 0;  // the version class: 2, 3 or 4
    std::uint8_t flags = 0;    // byte 5 as it stands
    std::uint32_t size = 0;    // the whole tag, its 10-byte header included
};

// Where the frames of a tag lie, once the extended header is known.
struct TagLayout {
    std::uint8_t version = 0;      // 2, 3 or 4
    bool unsync = false;
    std::uint32_t framesStart = kTagHeaderSize;  // walk-space offset of the first frame header
    std::uint32_t end = 0;         // walk-space end of the tag
    // A 2.3 extended header with a CRC-32 of the frames (2.3 section 3.2).
    bool hasCrc = false;
    std::uint32_t crcPos = 0;      // walk-space offset of the four CRC bytes
    std::uint32_t paddingSize = 0;
};

// Reads the extended header where the tag flags announce one. False when the
// flag is set but the extended header does not fit the tag.
bool ReadTagLayout(TagBytes& bytes, std::uint8_t version, std::uint8_t tagFlags, TagLayout& layout);

struct WalkedFrame {
    std::uint32_t pos;  // walk-space offset of the header
    FrameHeader header;
    std::uint32_t bodyPos;
    std::uint32_t bodySize;  // walk-space bytes of the body
};

enum class WalkEnd : std::uint8_t {
    Padding,    // padding or zero sizes: clean
    TagEnd,     // the last frame ended at (or the tag has no room for) a header: clean
    Stopped,    // the visitor asked to stop: clean so far
    BadId,      // an identifier outside A-Z0-9
    RunsPast,   // a header or body that does not fit the tag
    ShortRead,  // the file ended inside a header
};

constexpr bool IsCleanEnd(WalkEnd end) {
    return end == WalkEnd::Padding || end == WalkEnd::TagEnd || end == WalkEnd::Stopped;
}
// Where a walk ended, as a message id (English): Tr() shows it to a user.
const char* WalkEndName(WalkEnd end);

class FrameVisitor {
public:
    // Called for each frame reached cleanly; false ends the walk (Stopped).
    virtual bool OnFrame(const WalkedFrame& frame) = 0;

protected:
    ~FrameVisitor() = default;
};

struct WalkResult {
    WalkEnd end;
    std::uint32_t at;  // walk-space offset where the walk ended
};

WalkResult WalkFrames(TagBytes& bytes, const TagLayout& layout, SizeReading reading, FrameVisitor* visitor);

// The size reading that walks the tag cleanly: the version's own when it
// does (or when neither does), else the other.
SizeReading ChooseSizeReading(TagBytes& bytes, const TagLayout& layout);

// Everything a walk of one tag needs, prepared from the file's bytes: the bytes
// (decoded where the tag is unsynchronised 2.3), the layout and the size
// reading. The repair and both frame readers start their walks here.
class CTagWalk {
public:
    CTagWalk() = default;
    CTagWalk(const CTagWalk&) = delete;
    CTagWalk& operator=(const CTagWalk&) = delete;
    // False when the tag cannot be walked at all (its extended header does
    // not fit, or a 2.2 tag is compressed, which 2.2 leaves undefined).
    bool Open(RandomAccessBytes& file, const TagHeader& header);
    TagBytes& Bytes() { return *m_bytes; }
    const TagLayout& Layout() const { return m_layout; }
    SizeReading Reading() const { return m_reading; }
    WalkResult Walk(FrameVisitor* visitor) { return WalkFrames(*m_bytes, m_layout, m_reading, visitor); }
    // Reads walk-space bytes from pos on, past the tag's end as well (there
    // the file's bytes behind the stored tag, as they stand), no further
    // than the file goes: for the readers, which read a frame that runs past
    // the tag's end with its size all the same. The repair never does.
    std::size_t ReadThrough(std::uint32_t pos, std::uint8_t* dst, std::size_t n);

private:
    std::optional<FileTagBytes> m_file;
    std::optional<DecodedTagBytes> m_decoded;  // reads through m_file
    TagBytes* m_bytes = nullptr;
    TagLayout m_layout;
    SizeReading m_reading = SizeReading::Plain;
};

// CRC-32 as ID3v2.3 uses it (ISO 3309, the polynomial of zlib and PNG).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);
