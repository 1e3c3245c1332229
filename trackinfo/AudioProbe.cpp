// The first MPEG audio frame behind the ID3v2 tag, and the play time.
//
// Looks at most 4095 four-byte windows from where the tag header probe left
// the file, then at most two 12-byte info blocks behind the first frame's
// side information, and at the end of the file for an ID3v1 marker. Bad or
// missing audio gives kLoadUnreadable; file errors raise CFileException.
#include <cstring>

#include "Id3v1.h"
#include "Load.h"
#include "Syncsafe.h"
#include "TrackInfo.h"
#include "platform/File.h"

namespace {

// Windows tried from the first byte behind the tag: offsets 0 to 4094.
constexpr unsigned kSearchWindows = 4095;
constexpr unsigned kFrameHeaderBytes = 4;
constexpr unsigned kInfoBytes = 12;

// Layer III bit rates in kbit/s by bit-rate index (ISO/IEC 11172-3 2.4.2.3,
// 13818-3 2.4.2.3); index 0 is free format, index 15 is forbidden.
constexpr unsigned kForbiddenBitrateIndex = 15;
// Rows: MPEG-1, then MPEG-2 and 2.5.
constexpr std::uint16_t kBitrates[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// MPEG-1 sampling rates; MPEG-2 halves them, MPEG-2.5 quarters them.
// Index 3 is reserved.
constexpr unsigned kReservedSampleRateIndex = 3;
constexpr std::uint16_t kBaseSampleRates[3] = {44100, 48000, 32000};

// The two version bits: 00 MPEG-2.5, 01 reserved (taken as MPEG-1),
// 10 MPEG-2, 11 MPEG-1. Stored as 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5.
constexpr std::uint8_t kVersionOfBits[4] = {3, 1, 2, 1};

// Layer III side information (11172-3 2.4.1.7, 13818-3 2.4.1.7): MPEG-1
// 17 bytes single channel, 32 otherwise; MPEG-2 and 2.5 9 and 17.
constexpr unsigned kSideInfoBytes[2][2] = {{32, 17}, {17, 9}};
// Samples per Layer III frame: 1152 in MPEG-1, 576 in MPEG-2 and 2.5
// (13818-3 2.4.3.4: one granule per frame).
constexpr unsigned kSamplesPerFrame[2] = {1152, 576};

constexpr std::uint8_t kSingleChannel = 3;
// Xing flags (byte 7 of the header): bit 0, a frame count follows.
constexpr std::uint8_t kXingFrameCountFlag = 0x01;

// A frame sync (eleven ones) whose bit-rate and sampling-rate indices are
// not the forbidden and reserved values: those are no frame at all, and the
// search goes on past them.
bool IsFrameHeader(const std::uint8_t* h) {
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[2] >> 4) != kForbiddenBitrateIndex &&
           ((h[2] >> 2) & 3) != kReservedSampleRateIndex;
}

bool IsLayer3(const std::uint8_t* h) { return (h[1] & 0x06) == 0x02; }

enum class InfoHeader { None, Xing, Info };

InfoHeader ClassifyInfo(const std::uint8_t* block) {
    if (std::memcmp(block, "Xing", 4) == 0) return InfoHeader::Xing;
    if (std::memcmp(block, "Info", 4) == 0) return InfoHeader::Info;
    return InfoHeader::None;
}

}  // namespace

std::uint8_t ProbeAudioStream(CFile& file, CTrackInfo& info, LoadBuffers& buffers) {
    std::uint8_t* h = buffers.header;
    const std::uint64_t length = file.GetLength();
    const std::uint64_t searchStart = file.GetPosition();

    // Frame search. A window the file cannot fill is no frame header: its
    // missing bytes would be left over from an earlier read. Every later
    // window would start at least as close to the end, so the search ends.
    bool found = false;
    std::uint64_t frameStart = searchStart;
    for (unsigned window = 0; window < kSearchWindows && !found; ++window) {
        frameStart = searchStart + window;
        if (frameStart > length || length - frameStart < kFrameHeaderBytes) break;
        file.Seek(static_cast<std::int64_t>(frameStart), CFile::begin);
        if (file.Read(h, kFrameHeaderBytes) < kFrameHeaderBytes) break;
        found = IsFrameHeader(h);
    }
    if (!found) return kLoadUnreadable;

    const std::uint8_t version = kVersionOfBits[(h[1] >> 3) & 3];
    info.SetMpegVersion(version);
    // Only the first sync counts: Layer I and II streams are not read.
    if (!IsLayer3(h)) return kLoadUnreadable;

    const bool mpeg1 = info.GetMpegVersion() == 1;
    const unsigned row = mpeg1 ? 0 : 1;
    info.SetBitrate(kBitrates[row][h[2] >> 4]);
    info.SetSampleRate(static_cast<std::uint16_t>(kBaseSampleRates[(h[2] >> 2) & 3] >> (version - 1)));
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
    } else if (header == InfoHeader::Info && info.GetBitrate() == 320) {
        info.SetInfoTag(1);
    }

    info.SetFileSize(length);
    const std::uint16_t sampleRate = info.GetSampleRate();
    if (buffers.frameCount != 0) {
        // 64-bit product: no wrap for any 32-bit frame count. The record
        // keeps the low 16 bits of the seconds.
        const std::uint64_t samples =
            static_cast<std::uint64_t>(buffers.frameCount) * kSamplesPerFrame[row];
        info.SetDuration(static_cast<std::uint16_t>(sampleRate ? samples / sampleRate : 0));
        info.SetBitrate(999);
    } else {
        // Constant bit rate: the audio bytes, from the first frame to the end
        // of the file, less an ID3v1 tag that lies behind the first frame.
        std::uint64_t audioBytes = length - frameStart;
        if (audioBytes >= kId3v1Size && SeekId3v1Tag(file)) audioBytes -= kId3v1Size;
        const std::uint64_t bitsPerSecond = static_cast<std::uint64_t>(info.GetBitrate()) * 1000;
        // A free-format frame (bit rate 0) gives no estimate: play time 0.
        info.SetDuration(static_cast<std::uint16_t>(bitsPerSecond ? audioBytes * 8 / bitsPerSecond : 0));
    }
    return kLoadOk;
}
