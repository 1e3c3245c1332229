// The text of one ID3v2 text frame body (2.3/2.4 section 4.2), decoded into
// the system's multibyte code page.
//
// Decodes the body bytes it is given (what the frame's flags leave once they
// are undone, FrameBody.h) and looks only inside them: a body too short or
// malformed for its layout yields the empty string, never a read outside the
// body. A buffer that cannot be had gives the text "loaderr".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/CString.h"

// The text that stands for a frame whose buffer could not be had.
constexpr const char kFrameTextLoadError[] = "loaderr";

// Body layouts behind the encoding byte.
enum : std::uint8_t {
    kLayoutText = 0,     // T*** frames: the text
    kLayoutComment = 1,  // COMM: 3-byte language, description, text
    kLayoutUserUrl = 2,  // WXXX: description, URL
};

// Encoding bytes (2.4 section 4): ISO-8859-1, UTF-16 with a byte-order mark,
// UTF-16BE without one (2.4 only), UTF-8.
enum : std::uint8_t {
    kEncodingLatin1 = 0,
    kEncodingUtf16 = 1,
    kEncodingUtf16BE = 2,
    kEncodingUtf8 = 3,
};

// The encoding class noted in the record: 0 single bytes, 1 UTF-16, 2 UTF-8.
enum : std::uint8_t {
    kTextSingleByte = 0,
    kTextUtf16 = 1,
    kTextUtf8 = 2,
};

struct FrameText {
    CString text;
    // The class of the encoding byte (kText*), for the record; none for a
    // body of fewer than two bytes, which leaves the record's as it was.
    std::optional<std::uint8_t> encoding;
    // Single bytes as stored (encoding 0, a URL), whose code page the load
    // decides for the whole file; or text converted from UTF-16 or UTF-8.
    bool singleByte = true;
};

// The text of body[0, size), the encoding byte first, in the given layout.
// A body of 0 or 1 bytes gives the empty string. Encoding 0 text is handed
// back byte for byte, marked single-byte; UTF-16 strings honour their
// byte-order mark (FE FF big-endian, FF FE little-endian, none:
// little-endian, encoding 2: big-endian); the URL of a WXXX frame is
// ISO-8859-1 whatever the encoding byte says, so it too is single bytes.
// Where the body is cut (the frame held more), a character the cut split
// is left out rather than shown broken.
FrameText ReadFrameText(const std::uint8_t* body, std::size_t size, std::uint8_t layout, bool cut = false);

// Test seam: a buffer of more than limit bytes cannot be allocated (as if the
// memory had run out). SIZE_MAX, the default, sets no limit.
void SetFrameTextBufferLimit(std::size_t limit);
