#include "FrameText.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "TextCodePage.h"
#include "platform/CodePage.h"
#include "platform/Utf8.h"

namespace {

std::size_t& BufferLimit() {
    static std::size_t limit = std::numeric_limits<std::size_t>::max();
    return limit;
}

// Every buffer of the decoder is asked for here first, so that the test seam
// can make any of them fail the way an exhausted heap would.
void Reserve(std::size_t bytes) {
    if (bytes > BufferLimit()) throw std::bad_alloc();
}

struct Span {
    const std::uint8_t* begin;
    const std::uint8_t* end;
};

bool IsWide(std::uint8_t encoding) { return encoding != kEncodingLatin1 && encoding != kEncodingUtf8; }

// Takes the string that starts at p out of [p, end): up to its terminator (one
// zero byte, or for UTF-16 one zero unit on the string's own two-byte grid)
// or to end, and moves p past the terminator. Never looks at end or beyond.
Span TakeString(const std::uint8_t*& p, const std::uint8_t* end, bool wide) {
    const std::uint8_t* start = p;
    if (!wide) {
        const std::uint8_t* zero = std::find(p, end, 0x00);
        p = zero == end ? end : zero + 1;
        return {start, zero};
    }
    const std::uint8_t* q = p;
    while (end - q >= 2 && (q[0] != 0x00 || q[1] != 0x00)) q += 2;
    if (end - q >= 2) {
        p = q + 2;
        return {start, q};
    }
    // No terminator: the string runs to the end, an odd last byte included.
    p = end;
    return {start, end};
}

// UTF-16 (2.4 section 4; 2.3 section 4: "Unicode strings must begin with the
// Unicode BOM"): a leading FF FE or FE FF mark says the byte order and is
// skipped; a string without one is taken in the default order. An odd last
// byte is completed by a zero byte behind it.
std::u16string DecodeUtf16(Span s, bool bigEndianByDefault) {
    bool bigEndian = bigEndianByDefault;
    const std::uint8_t* p = s.begin;
    if (s.end - p >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bigEndian = false;
        p += 2;
    } else if (s.end - p >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        bigEndian = true;
        p += 2;
    }
    const std::size_t bytes = static_cast<std::size_t>(s.end - p);
    const std::size_t count = (bytes + 1) / 2;
    Reserve(count * sizeof(char16_t));
    std::u16string units(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned first = p[2 * i];
        const unsigned second = 2 * i + 1 < bytes ? p[2 * i + 1] : 0u;
        units[i] = static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
        // An odd last byte completed to a zero unit ends the text like any
        // terminator would.
        if (units[i] == u'\0') {
            units.resize(i);
            break;
        }
    }
    return units;
}

CString ToMultiByte(std::u16string_view units) {
    std::string text = Utf16ToMultiByte(units);
    Reserve(text.size() + 1);
    return CString(std::move(text));
}

// One string of the frame's encoding: single bytes as they stand (the load
// decides their code page), anything else in the system's code page. A
// string that ends where a cut body ends loses the character the cut split.
CString DecodeString(Span s, std::uint8_t encoding, bool endsAtCut) {
    std::string_view bytes(reinterpret_cast<const char*>(s.begin), static_cast<std::size_t>(s.end - s.begin));
    switch (encoding) {
        case kEncodingLatin1:
            return CString(bytes);
        case kEncodingUtf8: {
            if (endsAtCut) bytes = bytes.substr(0, CompleteUtf8Length(bytes));
            Reserve(bytes.size() * sizeof(char16_t));
            return ToMultiByte(Utf8ToUtf16(bytes));
        }
        default: {
            // 1 and every value the formats do not define: UTF-16 with a mark.
            if (endsAtCut && (s.end - s.begin) % 2 != 0) --s.end;
            std::u16string units = DecodeUtf16(s, encoding == kEncodingUtf16BE);
            if (endsAtCut && !units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) units.pop_back();
            return ToMultiByte(units);
        }
    }
}

CString DecodeBody(const std::uint8_t* body, std::size_t n, std::uint8_t layout, std::uint8_t encoding, bool cut) {
    const std::uint8_t* p = body;
    const std::uint8_t* const end = body + n;
    const bool wide = IsWide(encoding);
    // The value runs to the end of the body where no terminator ends it.
    const auto value = [&](bool valueWide, std::uint8_t valueEncoding) {
        const Span s = TakeString(p, end, valueWide);
        return DecodeString(s, valueEncoding, cut && s.end == end);
    };
    switch (layout) {
        case kLayoutComment: {
            // 2.3/2.4 section 4.11: language (3 bytes), description, text.
            if (n < 3) return CString();
            p += 3;
            TakeString(p, end, wide);
            return value(wide, encoding);
        }
        case kLayoutUserUrl: {
            // 2.3 section 4.3.2, 2.4 section 4.3.2: description in the frame's
            // encoding, then the URL, always ISO-8859-1.
            TakeString(p, end, wide);
            return value(false, kEncodingLatin1);
        }
        default:
            return value(wide, encoding);
    }
}

std::uint8_t EncodingClass(std::uint8_t encoding) {
    if (encoding == kEncodingLatin1) return kTextSingleByte;
    if (encoding == kEncodingUtf8) return kTextUtf8;
    return kTextUtf16;
}

}  // namespace

void SetFrameTextBufferLimit(std::size_t limit) { BufferLimit() = limit; }

FrameText ReadFrameText(const std::uint8_t* body, std::size_t size, std::uint8_t layout, bool cut) {
    FrameText result;
    if (size <= 1) return result;
    const std::uint8_t encoding = body[0];
    result.encoding = EncodingClass(encoding);
    result.singleByte = encoding == kEncodingLatin1 || layout == kLayoutUserUrl;
    try {
        result.text = DecodeBody(body + 1, size - 1, layout, encoding, cut);
    } catch (const std::bad_alloc&) {
        result.text = kFrameTextLoadError;
    }
    return result;
}
