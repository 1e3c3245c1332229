#include "Load.h"

#include "TrackInfo.h"
#include "platform/File.h"
#include "platform/FileException.h"

std::uint8_t CTrackInfo::Load(CTrackInfo& info, std::uint8_t level) {
    CFile file;
    if (!file.Open(info.GetPath(), CFile::modeRead)) return kLoadCannotOpen;
    std::uint8_t result = kLoadOk;
    try {
        LoadBuffers buffers;
        ProbeTagHeader(file, info, buffers);
        result = ProbeAudioStream(file, info, buffers);
        if (result == kLoadOk && level != 0) {
            result = info.GetUnsync() ? ReadId3v2FramesUnsync(file, info, level) : ReadId3v2Frames(file, info, level);
            if (result == kLoadOk) ReadId3v1Tag(file, info);
        }
        file.Close();
    } catch (const CFileException&) {
        // Any I/O error of any stage: the file could not be read.
        result = kLoadUnreadable;
    }
    return result;
}
