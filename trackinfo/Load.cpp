#include "Load.h"

#include <cstring>

#include "TextCodePage.h"
#include "TrackInfo.h"
#include "platform/FileException.h"

namespace {
// How far behind the tag the audio stream probe reads, as a rule: its frame
// search looks at the first 4095 windows, and the Xing header of a frame
// found at once lies within the first 64 bytes.
constexpr std::uint64_t kAudioReach = 4096 + 64;
}  // namespace

std::uint8_t CTrackInfo::Load(CTrackInfo& info, std::uint8_t level, LoadOpenFailure* failure) {
    CFile file;
    if (!file.Open(info.GetPath(), CFile::modeRead)) {
        if (failure) {
            const bool regular = file.GetOpenError() != CFile::OpenError::NotRegular;
            *failure = LoadOpenFailure{info.GetPath(), regular ? file.GetOpenErrno() : 0};
        }
        return kLoadCannotOpen;
    }
    CReadCache cache;
    cache.Attach(file);
    std::uint8_t result = Load(info, cache, level);
    try {
        file.Close();
    } catch (const CFileException&) {
        result = kLoadUnreadable;
    }
    return result;
}

std::uint8_t CTrackInfo::Load(CTrackInfo& info, CReadCache& file, std::uint8_t level, LoadedFile* seen) {
    if (seen) *seen = LoadedFile{file.GetIdentity(), {}};
    std::uint8_t result = kLoadOk;
    try {
        LoadBuffers buffers;
        ProbeTagHeader(file, info, buffers);
        if (seen) std::memcpy(seen->tagHeader, buffers.tagHeader, sizeof seen->tagHeader);
        // A tag larger than the cache's window: the rest of it and the audio
        // behind it in one more read, instead of a read wherever a stage
        // next looks (the frame walks go back and forth).
        file.ReadAhead(info.GetTagSize() + kAudioReach);
        result = ProbeAudioStream(file, info, buffers);
        if (result == kLoadOk && level != 0) {
            result = info.GetUnsync() ? ReadId3v2FramesUnsync(file, info, level) : ReadId3v2Frames(file, info, level);
            if (result == kLoadOk) ReadId3v1Tag(file, info);
        }
    } catch (const CFileException&) {
        // Any I/O error of any stage: the file could not be read.
        result = kLoadUnreadable;
    }
    // Whatever the readers stored before an error too: the record never
    // holds single bytes whose code page nobody decided.
    DecideSingleByteTexts(info);
    return result;
}
