// The first MPEG audio frame behind the ID3v2 tag, and the play time.
//
// Looks at most 4095 four-byte windows from where the tag header probe left
// the file (and as many again behind each further ID3v2 tag that stands right
// there), at the header where each candidate frame says the next one begins,
// then at the info blocks behind the first frame's side information, and at
// the end of the file for an ID3v1 marker. Bad or missing audio gives
// kLoadUnreadable; file errors raise CFileException.
#include <algorithm>
#include <cstring>

#include "Id3v1.h"
#include "Load.h"
#include "Syncsafe.h"
#include "TrackInfo.h"
#include "platform/ReadCache.h"

namespace {

// Windows tried from each start: offsets 0 to 4094.
constexpr unsigned kSearchWindows = 4095;
constexpr unsigned kFrameHeaderBytes = 4;
constexpr unsigned kInfoBytes = 12;

// The record's Info flag is set only for an Info header in a 320 kbit/s
// stream: what the record has always said, kept on purpose, since what
// reads the record counts on it.
constexpr std::uint16_t kInfoFlagBitrate = 320;

// Bit rates in kbit/s by bit-rate index (ISO/IEC 11172-3 2.4.2.3, 13818-3
// 2.4.2.3); index 0 is free format, index 15 is forbidden.
constexpr unsigned kForbiddenBitrateIndex = 15;
// Rows: MPEG-1, then MPEG-2 and 2.5; Layer III first.
constexpr std::uint16_t kBitrates[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// Layers I and II, only to find where such a frame ends. MPEG-2 and 2.5
// Layer II share the Layer III row.
constexpr std::uint16_t kBitratesLayer1[2][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
};
constexpr std::uint16_t kBitratesMpeg1Layer2[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};

// MPEG-1 sampling rates; MPEG-2 halves them, MPEG-2.5 quarters them.
// Index 3 is reserved.
constexpr unsigned kReservedSampleRateIndex = 3;
constexpr std::uint16_t kBaseSampleRates[3] = {44100, 48000, 32000};

// The two version bits: 00 MPEG-2.5, 01 reserved (taken as MPEG-1),
// 10 MPEG-2, 11 MPEG-1. Stored as 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5.
constexpr std::uint8_t kVersionOfBits[4] = {3, 1, 2, 1};

// The layer bits: 01 Layer III, 10 Layer II, 11 Layer I, 00 reserved.
constexpr std::uint8_t kLayer3Bits = 1, kLayer2Bits = 2, kLayer1Bits = 3;

// Layer III side information (11172-3 2.4.1.7, 13818-3 2.4.1.7): MPEG-1
// 17 bytes single channel, 32 otherwise; MPEG-2 and 2.5 9 and 17.
constexpr unsigned kSideInfoBytes[2][2] = {{32, 17}, {17, 9}};
// Samples per Layer III frame: 1152 in MPEG-1, 576 in MPEG-2 and 2.5
// (13818-3 2.4.3.4: one granule per frame).
constexpr unsigned kSamplesPerFrame[2] = {1152, 576};

constexpr std::uint8_t kSingleChannel = 3;
// Xing and Info flags (byte 7 of the header): bit 0, a frame count follows.
constexpr std::uint8_t kXingFrameCountFlag = 0x01;
// The Fraunhofer encoder's VBRI header stands 32 bytes behind the frame
// header whatever the mode: "VBRI", version, delay, quality (2 bytes each),
// the stream's bytes, then its frame count (4 bytes each, big-endian).
constexpr unsigned kVbriOffset = 4 + 32;
constexpr unsigned kVbriBytes = 18;
constexpr unsigned kVbriFrameCountAt = 14;

// How many ID3v2 tags in a row are stepped over before the audio.
constexpr unsigned kMaxStackedTags = 16;

unsigned LayerBits(const std::uint8_t* h) { return (h[1] >> 1) & 3; }
unsigned VersionBits(const std::uint8_t* h) { return (h[1] >> 3) & 3; }
unsigned SampleRateIndex(const std::uint8_t* h) { return (h[2] >> 2) & 3; }

// A frame sync (eleven ones) whose layer, bit-rate and sampling-rate indices
// are not the reserved and forbidden values: those are no frame at all, and
// the search goes on past them.
bool IsFrameHeader(const std::uint8_t* h) {
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && LayerBits(h) != 0 && (h[2] >> 4) != kForbiddenBitrateIndex &&
           SampleRateIndex(h) != kReservedSampleRateIndex;
}

bool IsLayer3(const std::uint8_t* h) { return LayerBits(h) == kLayer3Bits; }

unsigned SampleRateOf(const std::uint8_t* h) {
    return kBaseSampleRates[SampleRateIndex(h)] >> (kVersionOfBits[VersionBits(h)] - 1);
}

// The length in bytes of the frame whose header is h (11172-3 2.4.3.1,
// 13818-3 2.4.3.1), 0 for a free-format frame, whose length the header
// does not give.
std::uint32_t FrameLength(const std::uint8_t* h) {
    const bool mpeg1 = kVersionOfBits[VersionBits(h)] == 1;
    const unsigned row = mpeg1 ? 0 : 1;
    const unsigned index = h[2] >> 4;
    const std::uint32_t rate = SampleRateOf(h);
    const std::uint32_t padding = (h[2] >> 1) & 1;
    switch (LayerBits(h)) {
        case kLayer1Bits: return (12 * 1000u * kBitratesLayer1[row][index] / rate + padding) * 4;
        case kLayer2Bits:
            return 144 * 1000u * (mpeg1 ? kBitratesMpeg1Layer2[index] : kBitrates[1][index]) / rate + padding;
        default: return (mpeg1 ? 144 : 72) * 1000u * kBitrates[row][index] / rate + padding;
    }
}

// The frame at h stands where the stream goes on behind it: the header
// where it ends is of the same version, layer and sampling rate, or the
// file or an ID3v1 tag ends the stream there, or the file ends inside it.
bool IsConfirmed(CReadCache& file, std::uint64_t at, const std::uint8_t* h, std::uint64_t length) {
    const std::uint32_t frameLength = FrameLength(h);
    if (frameLength == 0) return true;  // free format: nothing to check against
    const std::uint64_t next = at + frameLength;
    if (next >= length) return true;
    std::uint8_t n[kFrameHeaderBytes] = {};
    file.Seek(static_cast<std::int64_t>(next), CFile::begin);
    const std::size_t got = file.Read(n, kFrameHeaderBytes);
    if (got >= 3 && std::memcmp(n, "TAG", 3) == 0 && length - next == kId3v1Size) return true;
    if (got < kFrameHeaderBytes) return false;
    return n[0] == 0xFF && (n[1] & 0xE0) == 0xE0 && VersionBits(n) == VersionBits(h) &&
           LayerBits(n) == LayerBits(h) && SampleRateIndex(n) == SampleRateIndex(h);
}

// The size of an ID3v2 tag that begins at the bytes read there, footer
// included (2.4 section 3.4), or 0 where no tag begins.
std::uint64_t StackedTagSize(CReadCache& file, std::uint64_t at) {
    std::uint8_t h[10] = {};
    file.Seek(static_cast<std::int64_t>(at), CFile::begin);
    if (file.Read(h, 10) < 10 || std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return 0;
    const bool footer = h[3] == 4 && (h[5] & 0x10);
    return 10 + static_cast<std::uint64_t>(DecodeSyncsafe(h + 6)) + (footer ? 10 : 0);
}

enum class InfoHeader { None, Xing, Info };

// The bit rate of the frame that follows the Info frame at, where one of
// the same stream stands there (not free format); else the Info frame's.
// LAME writes its Info frame at the stream's rate, ffmpeg at the lowest rate
// that holds the header: only the frame behind it tells the stream's.
std::uint16_t StreamBitrateBehind(CReadCache& file, std::uint64_t at, const std::uint8_t* h, std::uint64_t length) {
    const unsigned row = kVersionOfBits[VersionBits(h)] == 1 ? 0 : 1;
    const std::uint16_t own = kBitrates[row][h[2] >> 4];
    const std::uint32_t frameLength = FrameLength(h);
    if (frameLength == 0 || at + frameLength + kFrameHeaderBytes > length) return own;
    std::uint8_t n[kFrameHeaderBytes] = {};
    file.Seek(static_cast<std::int64_t>(at + frameLength), CFile::begin);
    if (file.Read(n, kFrameHeaderBytes) < kFrameHeaderBytes || !IsFrameHeader(n)) return own;
    if (VersionBits(n) != VersionBits(h) || LayerBits(n) != LayerBits(h) || SampleRateIndex(n) != SampleRateIndex(h))
        return own;
    const std::uint16_t next = kBitrates[row][n[2] >> 4];
    return next != 0 ? next : own;
}

InfoHeader ClassifyInfo(const std::uint8_t* block) {
    if (std::memcmp(block, "Xing", 4) == 0) return InfoHeader::Xing;
    if (std::memcmp(block, "Info", 4) == 0) return InfoHeader::Info;
    return InfoHeader::None;
}

}  // namespace

std::uint8_t ProbeAudioStream(CReadCache& file, CTrackInfo& info, LoadBuffers& buffers) {
    std::uint8_t* h = buffers.header;
    const std::uint64_t length = file.GetLength();
    std::uint64_t searchStart = file.GetPosition();
    // A second ID3v2 tag right behind the first (taggers that prepend a new
    // tag and leave the old one) holds no audio; the search starts behind it.
    if (info.GetTagSize() != 0) {
        for (unsigned n = 0; n < kMaxStackedTags && searchStart < length; ++n) {
            const std::uint64_t size = StackedTagSize(file, searchStart);
            if (size == 0) break;
            searchStart += size;
        }
    }

    // Frame search. A window the file cannot fill is no frame header: its
    // missing bytes would be left over from an earlier read. Every later
    // window would start at least as close to the end, so the search ends.
    // A sync is taken for the first frame only where the stream goes on
    // behind it, so that a false sync in junk before the audio is passed.
    // The windows' bytes come in one read and are tried in memory: a read
    // and a seek per window cost more than everything else the load does
    // where the audio starts far behind the tag. A read delivers less than
    // asked only where the file ends, so the windows it leaves unfilled are
    // those the file cannot fill.
    // A header begins with an FF byte: the windows between two of them are
    // passed over at memchr's pace (junk or zeros before the audio are the
    // costliest part of a load otherwise).
    bool found = false;
    std::uint64_t frameStart = searchStart;
    std::uint8_t windows[kSearchWindows + kFrameHeaderBytes - 1];
    file.Seek(static_cast<std::int64_t>(searchStart), CFile::begin);
    const unsigned held = file.Read(windows, sizeof windows);
    std::uint64_t tried = kSearchWindows;  // the windows that may hold a whole header
    if (held < kFrameHeaderBytes) tried = 0;
    else tried = std::min<std::uint64_t>(tried, held - kFrameHeaderBytes + 1);
    if (searchStart > length || length - searchStart < kFrameHeaderBytes) tried = 0;
    else tried = std::min<std::uint64_t>(tried, length - searchStart - kFrameHeaderBytes + 1);
    for (std::uint64_t window = 0; window < tried && !found; ++window) {
        const void* sync = std::memchr(windows + window, 0xFF, static_cast<std::size_t>(tried - window));
        if (!sync) break;
        window = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(sync) - windows);
        if (!IsFrameHeader(windows + window)) continue;
        frameStart = searchStart + window;
        std::memcpy(h, windows + window, kFrameHeaderBytes);
        found = IsConfirmed(file, frameStart, h, length);
    }
    if (!found) return kLoadUnreadable;

    const std::uint8_t version = kVersionOfBits[VersionBits(h)];
    info.SetMpegVersion(version);
    // Layer I and II streams are not read.
    if (!IsLayer3(h)) return kLoadUnreadable;

    const bool mpeg1 = info.GetMpegVersion() == 1;
    const unsigned row = mpeg1 ? 0 : 1;
    info.SetBitrate(kBitrates[row][h[2] >> 4]);
    info.SetSampleRate(static_cast<std::uint16_t>(SampleRateOf(h)));
    info.SetChannelMode(h[3] >> 6);
    info.SetCopyrightBit((h[3] >> 3) & 1);
    info.SetOriginalBit((h[3] >> 2) & 1);

    // Encoders put the Xing or Info header right behind the side
    // information, not counting the frame's check word; a few count it. So
    // look there, then two bytes further on. Bytes a read does not deliver
    // (a file that ends early) stay zero and match no header.
    const unsigned side = kSideInfoBytes[row][info.GetChannelMode() == kSingleChannel ? 1 : 0];
    const std::uint64_t behindSide = frameStart + kFrameHeaderBytes + side;
    InfoHeader header = InfoHeader::None;
    for (std::uint64_t at : {behindSide, behindSide + 2}) {
        std::memset(buffers.info, 0, kInfoBytes);
        file.Seek(static_cast<std::int64_t>(at), CFile::begin);
        file.Read(buffers.info, kInfoBytes);
        header = ClassifyInfo(buffers.info);
        if (header != InfoHeader::None) break;
    }
    if (header == InfoHeader::Xing) {
        // The frame count is what the play time needs; whether the byte
        // count is there too does not matter. Without a frame count the
        // header tells nothing usable.
        if ((buffers.info[7] & kXingFrameCountFlag) == 0) return kLoadUnreadable;
        buffers.frameCount = DecodeBigEndian32(buffers.info + 8);
    } else if (header == InfoHeader::Info) {
        // LAME's name for the same header in a constant-bit-rate stream: the
        // record shows the stream's rate, which ffmpeg's Info frame does not
        // carry (it is written at a lower rate), and the play time comes from
        // the frame count where there is one, the estimate from the stream's
        // rate where there is none.
        info.SetBitrate(StreamBitrateBehind(file, frameStart, h, length));
        if (info.GetBitrate() == kInfoFlagBitrate) info.SetInfoTag(1);
        if (buffers.info[7] & kXingFrameCountFlag) buffers.frameCount = DecodeBigEndian32(buffers.info + 8);
    } else {
        std::uint8_t vbri[kVbriBytes] = {};
        file.Seek(static_cast<std::int64_t>(frameStart + kVbriOffset), CFile::begin);
        file.Read(vbri, kVbriBytes);
        if (std::memcmp(vbri, "VBRI", 4) == 0) buffers.frameCount = DecodeBigEndian32(vbri + kVbriFrameCountAt);
    }

    info.SetFileSize(length);
    const std::uint16_t sampleRate = info.GetSampleRate();
    if (buffers.frameCount != 0) {
        // 64-bit product: no wrap for any 32-bit frame count. The record
        // keeps the low 16 bits of the seconds.
        const std::uint64_t samples =
            static_cast<std::uint64_t>(buffers.frameCount) * kSamplesPerFrame[row];
        info.SetDuration(static_cast<std::uint16_t>(sampleRate ? samples / sampleRate : 0));
        info.SetDurationMs(sampleRate ? samples * 1000 / sampleRate : 0);
        // A variable-rate count (Xing, VBRI) has no one rate to show.
        if (header != InfoHeader::Info) info.SetBitrate(kBitrateFromFrameCount);
    } else {
        // Constant bit rate: the audio bytes, from the first frame to the end
        // of the file, less an ID3v1 tag that lies behind the first frame.
        std::uint64_t audioBytes = length - frameStart;
        if (audioBytes >= kId3v1Size && SeekId3v1Tag(file)) audioBytes -= kId3v1Size;
        const std::uint64_t bitsPerSecond = static_cast<std::uint64_t>(info.GetBitrate()) * 1000;
        // A free-format frame (bit rate 0) gives no estimate: play time 0.
        info.SetDuration(static_cast<std::uint16_t>(bitsPerSecond ? audioBytes * 8 / bitsPerSecond : 0));
        info.SetDurationMs(bitsPerSecond ? audioBytes * 8 * 1000 / bitsPerSecond : 0);
    }
    return kLoadOk;
}
