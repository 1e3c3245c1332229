// The ID3v2 text frames: the texts of a fixed set of frames into the record.
//
// Both readers walk the frames with CTagWalk, the walk the repair uses, so
// the size reading, the end of the frames and the extended header are decided
// in one place; only frames that walk reached cleanly are read. Each text is
// read from the file by ReadFrameText with the body's stored length.
// Neither reader writes to the file. File errors pass to the caller, except
// the unsynchronised reader's read of the whole tag, which gives kLoadUnreadable.
#include <cstring>
#include <new>

#include "FrameText.h"
#include "FrameWalk.h"
#include "Load.h"
#include "TrackInfo.h"
#include "platform/File.h"
#include "platform/FileException.h"

namespace {

struct TextFrame {
    char id[5];
    bool extendedOnly;  // read at level 2 alone
    std::uint8_t layout;
    void (CTrackInfo::*store)(CString);
};

// TYER (2.3) and TDRC (2.4) fill the same field: the later frame wins.
constexpr TextFrame kTextFrames[] = {
    {"TIT2", false, kLayoutText, &CTrackInfo::SetTitle},
    {"TPE1", false, kLayoutText, &CTrackInfo::SetArtist},
    {"TALB", false, kLayoutText, &CTrackInfo::SetAlbum},
    {"TYER", false, kLayoutText, &CTrackInfo::SetYear},
    {"TDRC", false, kLayoutText, &CTrackInfo::SetYear},
    {"COMM", false, kLayoutComment, &CTrackInfo::SetComment},
    {"TRCK", false, kLayoutText, &CTrackInfo::SetTrack},
    {"TCON", true, kLayoutText, &CTrackInfo::SetGenre},
    {"TCOM", true, kLayoutText, &CTrackInfo::SetComposer},
    {"TOPE", true, kLayoutText, &CTrackInfo::SetOrigArtist},
    {"TCOP", true, kLayoutText, &CTrackInfo::SetCopyright},
    {"WXXX", true, kLayoutUserUrl, &CTrackInfo::SetUrl},
    {"TENC", true, kLayoutText, &CTrackInfo::SetEncodedBy},
};

constexpr std::uint8_t kLevelExtended = 2;

const TextFrame* FindTextFrame(const std::uint8_t* id, std::uint8_t level) {
    if (level == 0) return nullptr;
    for (const TextFrame& row : kTextFrames) {
        if (std::memcmp(row.id, id, 4) != 0) continue;
        return (!row.extendedOnly || level == kLevelExtended) ? &row : nullptr;
    }
    return nullptr;
}

// Frame flags that mark a frame a tagger must not change freely: 2.3 section
// 3.3.1 tag alter preservation 0x80 and read only 0x20; 2.4 section 4.1.1
// 0x40 and 0x10. Any format flag (compression, encryption, grouping...)
// counts too, in the unsynchronised reader all but 2.4's unsynchronisation.
constexpr std::uint8_t kStatusMaskV3 = 0xA0;
constexpr std::uint8_t kStatusMaskV4 = 0x50;
constexpr std::uint8_t kFormatMaskAll = 0xFF;
constexpr std::uint8_t kFormatMaskUnsync = 0xFD;

class TextFrameReader final : public FrameVisitor {
public:
    TextFrameReader(CFile& file, CTrackInfo& info, std::uint8_t level, std::uint8_t formatMask, CTagWalk& walk)
        : m_file(file), m_info(info), m_level(level), m_formatMask(formatMask), m_walk(walk) {}

    bool OnFrame(const WalkedFrame& frame) override {
        const std::uint8_t statusMask = m_info.GetTagVersion() == 3 ? kStatusMaskV3 : kStatusMaskV4;
        if ((frame.header.status & statusMask) || (frame.header.format & m_formatMask)) m_info.SetProtectedFrames(1);
        const TextFrame* row = FindTextFrame(frame.header.id, m_level);
        if (!row) return true;
        // The body as stored in the file: where an unsynchronised 2.3 tag is
        // walked decoded, the stored body is longer by its inserted zeros,
        // which ReadFrameText takes out again.
        TagBytes& bytes = m_walk.Bytes();
        const std::uint64_t start = bytes.FileOffset(frame.bodyPos);
        const std::uint64_t stored = bytes.FileOffset(frame.bodyPos + frame.bodySize) - start;
        m_file.Seek(static_cast<std::int64_t>(start), CFile::begin);
        (m_info.*row->store)(ReadFrameText(m_file, row->layout, static_cast<std::uint32_t>(stored), m_info));
        return true;
    }

private:
    CFile& m_file;
    CTrackInfo& m_info;
    std::uint8_t m_level;
    std::uint8_t m_formatMask;
    CTagWalk& m_walk;
};

enum class StartResult { Walk, Done };

// What both readers do first: no tag, nothing changes; a tag, m_bHasV2; only
// versions 3 and 4 have frames this reader knows (2.2 frames have 3-letter
// identifiers).
StartResult CommonStart(CTrackInfo& info) {
    if (info.GetTagSize() == 0) return StartResult::Done;
    info.SetHasV2(1);
    if (info.GetTagVersion() <= 2) return StartResult::Done;
    return StartResult::Walk;
}

// The walk and the decoder agree on whether the tag is unsynchronised: both
// follow the record's flag.
bool TagIsUnsynchronised(const CTrackInfo& info) { return info.GetUnsync() == 1; }

// Both readers: the common start, the walk, the texts. Where the tag is taken
// whole into memory (an unsynchronised 2.3 tag) and that memory cannot be
// had, the tag is unreadable; so too where its read fails, when the caller
// asks for that. A tag whose extended header does not fit holds no frames to
// read, but the ID3v1 tag behind the audio is still worth reading: kLoadOk.
std::uint8_t ReadTextFrames(CFile& file, CTrackInfo& info, std::uint8_t level, std::uint8_t formatMask,
                            bool tagReadErrorIsUnreadable) {
    if (CommonStart(info) == StartResult::Done) return kLoadOk;
    CTagWalk walk;
    bool opened = false;
    try {
        opened = walk.Open(file, info.GetTagVersion(), TagIsUnsynchronised(info), info.GetTagSize());
    } catch (const std::bad_alloc&) {
        return kLoadUnreadable;
    } catch (const CFileException&) {
        if (!tagReadErrorIsUnreadable) throw;
        return kLoadUnreadable;
    }
    if (!opened) return kLoadOk;
    TextFrameReader reader(file, info, level, formatMask, walk);
    walk.Walk(&reader);
    return kLoadOk;
}

}  // namespace

std::uint8_t ReadId3v2Frames(CFile& file, CTrackInfo& info, std::uint8_t level) {
    return ReadTextFrames(file, info, level, kFormatMaskAll, false);
}

// Opening the walk reads the whole stored tag, where it is decoded (2.3); a
// file error there gives kLoadUnreadable rather than passing on.
std::uint8_t ReadId3v2FramesUnsync(CFile& file, CTrackInfo& info, std::uint8_t level) {
    return ReadTextFrames(file, info, level, kFormatMaskUnsync, true);
}
