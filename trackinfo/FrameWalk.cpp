#include "FrameWalk.h"

#include <algorithm>
#include <array>

#include "Syncsafe.h"
#include "platform/File.h"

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
    m_file.Seek(pos, CFile::begin);
    return m_file.Read(dst, static_cast<unsigned>(n));
}

DecodedTagBytes::DecodedTagBytes(const std::uint8_t* storedTag, std::size_t storedLength) {
    const std::size_t header = std::min<std::size_t>(storedLength, kTagHeaderSize);
    m_decoded.reserve(storedLength);
    m_decoded.assign(storedTag, storedTag + header);
    CUnsyncDecoder decoder;
    std::uint8_t out[2];
    for (std::size_t i = header; i < storedLength; ++i) {
        const std::uint64_t removed = decoder.Removed();
        const std::size_t n = decoder.Put(storedTag[i], out);
        // The byte that follows a zero taken out is the first one Put gives.
        if (decoder.Removed() != removed) m_removedAt.push_back(static_cast<std::uint32_t>(m_decoded.size()));
        m_decoded.insert(m_decoded.end(), out, out + n);
    }
    m_decoded.insert(m_decoded.end(), out, out + decoder.Finish(out));
}

std::size_t DecodedTagBytes::Read(std::uint32_t pos, std::uint8_t* dst, std::size_t n) {
    if (pos >= m_decoded.size()) return 0;
    const std::size_t count = std::min(n, m_decoded.size() - pos);
    std::copy_n(m_decoded.data() + pos, count, dst);
    return count;
}

std::uint64_t DecodedTagBytes::FileOffset(std::uint32_t pos) const {
    const auto removedBefore = std::upper_bound(m_removedAt.begin(), m_removedAt.end(), pos) - m_removedAt.begin();
    return static_cast<std::uint64_t>(pos) + static_cast<std::uint64_t>(removedBefore);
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
        case WalkEnd::Padding: return "padding";
        case WalkEnd::TagEnd: return "end of tag";
        case WalkEnd::Stopped: return "stopped";
        case WalkEnd::BadId: return "invalid frame identifier";
        case WalkEnd::RunsPast: return "frame runs past the tag";
        case WalkEnd::ShortRead: return "file ends inside the tag";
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
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();
}  // namespace

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    crc = ~crc;
    for (std::size_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool CTagWalk::Open(CFile& file, const TagHeader& header) {
    m_file.reset();
    m_decoded.reset();
    const std::uint8_t version = header.version;
    const std::uint32_t tagSize = header.size;
    std::uint8_t flags = header.flags;
    if (version == 2) {
        // 2.2 section 3.1: bit 6 is compression, for which no scheme was
        // ever defined: such a tag cannot be read. There is no extended header.
        if (flags & kTagFlagExtended) return false;
        flags = static_cast<std::uint8_t>(flags & kTagFlagUnsync);
    }
    if ((flags & kTagFlagUnsync) && version != 4) {
        // Never more memory than the file can deliver, whatever the header claims.
        const std::uint64_t length = file.GetLength();
        const std::size_t stored = static_cast<std::size_t>(std::min<std::uint64_t>(tagSize, length));
        std::vector<std::uint8_t> raw(stored);
        file.Seek(0, CFile::begin);
        const std::size_t got = stored ? file.Read(raw.data(), static_cast<unsigned>(stored)) : 0;
        m_decoded.emplace(raw.data(), got);
        m_bytes = &*m_decoded;
    } else {
        // 2.4 unsynchronises frame by frame (2.4 section 6.1): headers and
        // sizes stand in the file as they are, so the tag is walked there.
        m_file.emplace(file, tagSize);
        m_bytes = &*m_file;
    }
    if (!ReadTagLayout(*m_bytes, version, flags, m_layout)) return false;
    m_reading = ChooseSizeReading(*m_bytes, m_layout);
    return true;
}
