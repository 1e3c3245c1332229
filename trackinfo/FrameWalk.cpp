#include "FrameWalk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>

#include "Syncsafe.h"
#include "platform/RandomAccess.h"
#include "platform/Messages.h"

FrameHeader DecodeFrameHeader(const std::uint8_t* p, SizeReading reading) {
    FrameHeader h{};
    std::copy(p, p + 4, h.id);
    std::copy(p + 4, p + 8, h.sizeBytes);
    h.size = reading == SizeReading::Plain ? DecodeBigEndian32(p + 4) : DecodeSyncsafe(p + 4);
    h.status = p[8];
    h.format = p[9];
    return h;
}

FrameHeader DecodeFrameHeaderV22(const std::uint8_t* p) {
    FrameHeader h{};
    std::copy(p, p + 3, h.id);
    std::copy(p + 2, p + 6, h.sizeBytes);
    h.sizeBytes[0] = 0;
    h.size = DecodeBigEndian32(h.sizeBytes);
    return h;
}

// 2.3 section 3.0, 2.4 section 3.3: padding is zero bytes, and no frame
// identifier begins with one.
bool IsEndOfFrames(const std::uint8_t* p) { return p[0] == 0; }

bool IsValidFrameId(const std::uint8_t* id, std::size_t length) {
    return std::all_of(id, id + length,
                       [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::size_t FileTagBytes::Read(std::uint32_t pos, std::uint8_t* dst, std::size_t n) {
    return m_file.ReadAt(pos, dst, n);
}

DecodedTagBytes::DecodedTagBytes(TagBytes& stored, std::uint64_t storedLength)
    : m_stored(stored), m_storedLength(storedLength) {
    const std::size_t header = static_cast<std::size_t>(std::min<std::uint64_t>(storedLength, kTagHeaderSize));
    m_headerLength = static_cast<std::uint32_t>(stored.Read(0, m_header, header));
    m_end = m_headerLength;
    m_storedEnd = m_headerLength;
    if (m_headerLength < kTagHeaderSize) return;
    m_in.resize(kWindow);
    WindowStart start{kTagHeaderSize, kTagHeaderSize, CUnsyncDecoder()};
    while (start.stored < m_storedLength) {
        m_starts.push_back(start);
        const WindowStart next = DecodeWindow(m_starts.size() - 1, false);
        // A stored tag that ends early (the file is shorter than it was)
        // ends the decoded one there too.
        if (next.decoded == start.decoded) {
            m_starts.pop_back();
            m_held = SIZE_MAX;
        }
        if (next.stored == start.stored) break;
        start = next;
    }
    m_end = start.decoded;
    m_storedEnd = start.stored;
}

DecodedTagBytes::WindowStart DecodedTagBytes::DecodeWindow(std::size_t k, bool last) {
    const WindowStart& s = m_starts[k];
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, m_storedLength - s.stored));
    const std::size_t got = m_stored.Read(static_cast<std::uint32_t>(s.stored), m_in.data(), want);
    m_decoded.resize(got + 1);
    m_removedAt.clear();
    CUnsyncDecoder decoder = s.decoder;
    std::size_t w = 0;
    for (std::size_t r = 0; r < got; ++r) {
        if (decoder.Idle()) {
            const void* ff = std::memchr(m_in.data() + r, 0xFF, got - r);
            const std::size_t run = ff ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - m_in.data()) - r
                                       : got - r;
            std::copy_n(m_in.data() + r, run, m_decoded.data() + w);
            w += run;
            r += run;
            if (r == got) break;
        }
        const std::uint64_t removed = decoder.Removed();
        std::uint8_t out[2];
        const std::size_t n = decoder.Put(m_in[r], out);
        // The byte that follows a zero taken out is the first one Put gives.
        if (decoder.Removed() != removed) m_removedAt.push_back(static_cast<std::uint32_t>(w));
        for (std::size_t i = 0; i < n; ++i) m_decoded[w++] = out[i];
    }
    // The stream ends with the stored tag, or where the file ends first.
    if (last || got < want || s.stored + got >= m_storedLength) w += decoder.Finish(m_decoded.data() + w);
    m_decoded.resize(w);
    m_held = k;
    return {s.stored + got, static_cast<std::uint32_t>(s.decoded + w), decoder};
}

void DecodedTagBytes::Hold(std::uint32_t pos) {
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), pos,
                                        [](std::uint32_t p, const WindowStart& s) { return p < s.decoded; });
    const std::size_t k = static_cast<std::size_t>(after - m_starts.begin()) - 1;
    if (k != m_held) DecodeWindow(k, k + 1 == m_starts.size());
}

std::size_t DecodedTagBytes::Read(std::uint32_t pos, std::uint8_t* dst, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t at = static_cast<std::uint64_t>(pos) + done;
        if (at >= m_end) break;
        std::size_t count = 0;
        if (at < m_headerLength) {
            count = std::min<std::size_t>(n - done, m_headerLength - at);
            std::copy_n(m_header + at, count, dst + done);
        } else {
            Hold(static_cast<std::uint32_t>(at));
            const std::size_t off = static_cast<std::size_t>(at - m_starts[m_held].decoded);
            // Less than the first pass found: the file changed since.
            if (off >= m_decoded.size()) break;
            count = std::min(n - done, m_decoded.size() - off);
            std::copy_n(m_decoded.data() + off, count, dst + done);
        }
        done += count;
    }
    return done;
}

std::uint64_t DecodedTagBytes::FileOffset(std::uint32_t pos) {
    if (pos < m_headerLength || m_starts.empty()) return pos;
    if (pos >= m_end) return m_storedEnd + (pos - m_end);
    Hold(pos);
    const WindowStart& s = m_starts[m_held];
    const auto removedHere = std::upper_bound(m_removedAt.begin(), m_removedAt.end(), pos - s.decoded) - m_removedAt.begin();
    return static_cast<std::uint64_t>(pos) + s.decoder.Removed() + static_cast<std::uint64_t>(removedHere);
}

bool ReadTagLayout(TagBytes& bytes, std::uint8_t version, std::uint8_t tagFlags, TagLayout& layout) {
    layout = TagLayout{};
    layout.version = version;
    layout.unsync = (tagFlags & kTagFlagUnsync) != 0;
    layout.end = bytes.End();
    layout.framesStart = kTagHeaderSize;
    if (!(tagFlags & kTagFlagExtended)) return true;
    std::array<std::uint8_t, 10> ext{};
    const std::uint32_t room = layout.end > kTagHeaderSize ? layout.end - kTagHeaderSize : 0;
    if (room < 6 || bytes.Read(kTagHeaderSize, ext.data(), 4) != 4) return false;
    if (version == 3) {
        // 2.3 section 3.2: a plain size that excludes itself, then two flag
        // bytes and the padding size; the CRC-32 follows when flag 0x8000 is set.
        const std::uint32_t size = DecodeBigEndian32(ext.data());
        if (size < 6 || size > room - 4) return false;
        if (bytes.Read(kTagHeaderSize + 4, ext.data() + 4, 6) != 6) return false;
        layout.framesStart = kTagHeaderSize + 4 + size;
        layout.paddingSize = DecodeBigEndian32(ext.data() + 6);
        if ((ext[4] & 0x80) && size >= 10) {
            layout.hasCrc = true;
            layout.crcPos = kTagHeaderSize + 10;
        }
    } else {
        // 2.4 section 3.2: a syncsafe size that includes itself.
        const std::uint32_t size = DecodeSyncsafe(ext.data());
        if (size < 6 || size > room) return false;
        layout.framesStart = kTagHeaderSize + size;
    }
    return true;
}

const char* WalkEndName(WalkEnd end) {
    switch (end) {
        case WalkEnd::Padding: return N_("padding");
        case WalkEnd::TagEnd: return N_("end of tag");
        case WalkEnd::Stopped: return N_("stopped");
        case WalkEnd::BadId: return N_("invalid frame identifier");
        case WalkEnd::RunsPast: return N_("frame runs past the tag");
        case WalkEnd::ShortRead: return N_("file ends inside the tag");
    }
    return "?";
}

WalkResult WalkFrames(TagBytes& bytes, const TagLayout& layout, SizeReading reading, FrameVisitor* visitor) {
    const bool v22 = layout.version == 2;
    const std::uint32_t headerSize = v22 ? kFrameHeaderSizeV22 : kFrameHeaderSize;
    std::uint32_t pos = layout.framesStart;
    while (pos < layout.end) {
        std::uint8_t raw[kFrameHeaderSize] = {};
        const std::uint32_t left = layout.end - pos;
        const std::size_t want = left < headerSize ? left : headerSize;
        const std::size_t got = bytes.Read(pos, raw, want);
        if (got >= 1 && IsEndOfFrames(raw)) return {WalkEnd::Padding, pos};
        if (got < want) return {WalkEnd::ShortRead, pos};
        if (want < headerSize) return {WalkEnd::RunsPast, pos};
        if (!IsValidFrameId(raw, v22 ? 3 : 4)) return {WalkEnd::BadId, pos};
        WalkedFrame frame{};
        frame.pos = pos;
        frame.header = v22 ? DecodeFrameHeaderV22(raw) : DecodeFrameHeader(raw, reading);
        frame.bodyPos = pos + headerSize;
        frame.bodySize = frame.header.size;
        if (frame.bodySize > layout.end - frame.bodyPos) return {WalkEnd::RunsPast, pos};
        // 2.3 section 3.3 and 2.4 section 4 ask for at least one byte: a frame
        // of none holds nothing to read and is stepped over, for the repair
        // and the readers alike, as TagLib, mutagen and ffmpeg do.
        if (frame.bodySize == 0) {
            pos = frame.bodyPos;
            continue;
        }
        if (visitor && !visitor->OnFrame(frame)) return {WalkEnd::Stopped, pos};
        pos = frame.bodyPos + frame.bodySize;
    }
    return {WalkEnd::TagEnd, pos};
}

SizeReading ChooseSizeReading(TagBytes& bytes, const TagLayout& layout) {
    // 2.2 sizes have one form only.
    if (layout.version == 2) return SizeReading::Plain;
    const SizeReading own = layout.version == 3 ? SizeReading::Plain : SizeReading::Syncsafe;
    if (IsCleanEnd(WalkFrames(bytes, layout, own, nullptr).end)) return own;
    const SizeReading other = own == SizeReading::Plain ? SizeReading::Syncsafe : SizeReading::Plain;
    if (IsCleanEnd(WalkFrames(bytes, layout, other, nullptr).end)) return other;
    return own;
}

namespace {
// Eight tables for eight bytes a step (slicing-by-8): table 0 is the plain
// byte-wise table, table k moves a byte's effect k bytes on. A CRC over a
// tag of hundreds of megabytes then takes a fraction of a second.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr CrcTables MakeCrcTables() {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}
constexpr CrcTables kCrcTables = MakeCrcTables();

constexpr std::uint32_t LittleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    const auto& t = kCrcTables;
    crc = ~crc;
    for (; length >= 8; data += 8, length -= 8) {
        const std::uint32_t one = crc ^ LittleEndian32(data), two = LittleEndian32(data + 4);
        crc = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
              t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    for (; length > 0; ++data, --length) crc = t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool CTagWalk::Open(RandomAccessBytes& file, const TagHeader& header) {
    m_decoded.reset();
    m_file.reset();
    const std::uint8_t version = header.version;
    const std::uint32_t tagSize = header.size;
    std::uint8_t flags = header.flags;
    if (version == 2) {
        // 2.2 section 3.1: bit 6 is compression, for which no scheme was
        // ever defined: such a tag cannot be read. There is no extended header.
        if (flags & kTagFlagExtended) return false;
        flags = static_cast<std::uint8_t>(flags & kTagFlagUnsync);
    }
    // 2.4 unsynchronises frame by frame (2.4 section 6.1): headers and
    // sizes stand in the file as they are, so the tag is walked there.
    m_file.emplace(file, tagSize);
    m_bytes = &*m_file;
    if ((flags & kTagFlagUnsync) && version != 4) {
        // Decoded as it is read, and no further than the file goes,
        // whatever the header claims.
        m_decoded.emplace(*m_file, std::min<std::uint64_t>(tagSize, file.GetLength()));
        m_bytes = &*m_decoded;
    }
    if (!ReadTagLayout(*m_bytes, version, flags, m_layout)) return false;
    m_reading = ChooseSizeReading(*m_bytes, m_layout);
    return true;
}

std::size_t CTagWalk::ReadThrough(std::uint32_t pos, std::uint8_t* dst, std::size_t n) {
    if (!m_decoded) return m_file->Read(pos, dst, n);
    const std::uint32_t end = m_decoded->End();
    const std::size_t got = pos < end ? m_decoded->Read(pos, dst, n) : 0;
    // Short inside the tag: the file changed under the load; nothing more.
    if (got == n || pos + got < end) return got;
    const std::uint64_t at = m_decoded->FileOffset(static_cast<std::uint32_t>(pos + got));
    if (at > UINT32_MAX) return got;
    return got + m_file->Read(static_cast<std::uint32_t>(at), dst + got, n - got);
}
