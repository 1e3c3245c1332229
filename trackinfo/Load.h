// The stages of CTrackInfo::Load, each in its own file. They position the
// file themselves and report errors of the file with CFileException.
#pragma once

#include <cstdint>

class CReadCache;
class CTrackInfo;

// What the stages of one load share: the 6-byte header buffer (its first four
// bytes later hold the audio frame header), the 12-byte info buffer and the
// Xing frame count; and the tag header's ten bytes as the probe read them.
// All zero when the load starts.
struct LoadBuffers {
    std::uint8_t header[6] = {};
    std::uint8_t tagHeader[10] = {};
    std::uint8_t info[12] = {};
    std::uint32_t frameCount = 0;
};

// First stage: the ID3v2 header. Leaves the file at the first byte after the tag.
void ProbeTagHeader(CReadCache& file, CTrackInfo& info, LoadBuffers& buffers);
// Second stage: the first audio frame and the play time. Returns a kLoad* code.
std::uint8_t ProbeAudioStream(CReadCache& file, CTrackInfo& info, LoadBuffers& buffers);

std::uint8_t ReadId3v2Frames(CReadCache& file, CTrackInfo& info, std::uint8_t level);
std::uint8_t ReadId3v2FramesUnsync(CReadCache& file, CTrackInfo& info, std::uint8_t level);
void ReadId3v1Tag(CReadCache& file, CTrackInfo& info);
