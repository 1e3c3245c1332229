// The ID3v2 text frames: the texts of a fixed set of frames into the record.
//
// Both readers walk the frames with CTagWalk, the walk the repair uses, so
// the size reading, the end of the frames and the extended header are decided
// in one place; only frames that walk reached cleanly are read. Each body is
// taken from the walk's bytes (decoded already where the whole tag is
// unsynchronised), its format flags undone (FrameBody.h) and its text decoded
// by ReadFrameText.
// Neither reader writes to the file. File errors pass to the caller, except
// the unsynchronised reader's read of the whole tag, which gives kLoadUnreadable.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "FrameBody.h"
#include "FrameText.h"
#include "FrameWalk.h"
#include "Load.h"
#include "TagHeaderProbe.h"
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

// The same frames by their 2.2 names (ID3v2.2 section 4), three characters.
constexpr TextFrame kTextFramesV22[] = {
    {"TT2", false, kLayoutText, &CTrackInfo::SetTitle},
    {"TP1", false, kLayoutText, &CTrackInfo::SetArtist},
    {"TAL", false, kLayoutText, &CTrackInfo::SetAlbum},
    {"TYE", false, kLayoutText, &CTrackInfo::SetYear},
    {"COM", false, kLayoutComment, &CTrackInfo::SetComment},
    {"TRK", false, kLayoutText, &CTrackInfo::SetTrack},
    {"TCO", true, kLayoutText, &CTrackInfo::SetGenre},
    {"TCM", true, kLayoutText, &CTrackInfo::SetComposer},
    {"TOA", true, kLayoutText, &CTrackInfo::SetOrigArtist},
    {"TCR", true, kLayoutText, &CTrackInfo::SetCopyright},
    {"WXX", true, kLayoutUserUrl, &CTrackInfo::SetUrl},
    {"TEN", true, kLayoutText, &CTrackInfo::SetEncodedBy},
};

constexpr std::uint8_t kLevelExtended = 2;

// The identifier of a 2.2 frame ends in a zero byte, as the table's names do.
const TextFrame* FindTextFrame(const std::uint8_t* id, std::uint8_t version, std::uint8_t level) {
    if (level == 0) return nullptr;
    const TextFrame* const begin = version == 2 ? std::begin(kTextFramesV22) : std::begin(kTextFrames);
    const TextFrame* const end = version == 2 ? std::end(kTextFramesV22) : std::end(kTextFrames);
    for (const TextFrame* row = begin; row != end; ++row) {
        if (std::memcmp(row->id, id, 4) != 0) continue;
        return (!row->extendedOnly || level == kLevelExtended) ? row : nullptr;
    }
    return nullptr;
}

// The frame's bytes as the walk has them, in steps, so that a frame that
// claims more than the file holds costs no more memory than the file gives.
std::vector<std::uint8_t> ReadStoredBody(TagBytes& bytes, const WalkedFrame& frame) {
    constexpr std::size_t kStep = 64 * 1024;
    std::vector<std::uint8_t> body;
    std::size_t done = 0;
    while (done < frame.bodySize) {
        const std::size_t want = std::min<std::size_t>(kStep, frame.bodySize - done);
        body.resize(done + want);
        const std::size_t got = bytes.Read(static_cast<std::uint32_t>(frame.bodyPos + done), body.data() + done, want);
        done += got;
        if (got < want) break;
    }
    body.resize(done);
    return body;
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
    TextFrameReader(CTrackInfo& info, std::uint8_t level, std::uint8_t formatMask, CTagWalk& walk)
        : m_info(info), m_level(level), m_formatMask(formatMask), m_walk(walk) {}

    bool OnFrame(const WalkedFrame& frame) override {
        const std::uint8_t version = m_walk.Layout().version;
        const std::uint8_t statusMask = version == 3 ? kStatusMaskV3 : kStatusMaskV4;
        // 2.2 frames carry no flags.
        if (version != 2 && ((frame.header.status & statusMask) || (frame.header.format & m_formatMask)))
            m_info.SetProtectedFrames(1);
        const TextFrame* row = FindTextFrame(frame.header.id, version, m_level);
        if (!row) return true;
        CString text;
        try {
            const std::vector<std::uint8_t> stored = ReadStoredBody(m_walk.Bytes(), frame);
            const FrameBody body =
                UnpackFrameBody(stored.data(), stored.size(), version, frame.header.format, m_walk.Layout().unsync);
            // An encrypted or unreadable frame stands as an empty text, as
            // the later frame of a kind does whatever it holds.
            if (body.state == BodyState::Plain) {
                FrameText decoded = ReadFrameText(body.bytes.data(), body.bytes.size(), row->layout);
                if (decoded.encoding) m_info.SetTextEncoding(*decoded.encoding);
                text = std::move(decoded.text);
            }
        } catch (const std::bad_alloc&) {
            text = kFrameTextLoadError;
        }
        (m_info.*row->store)(std::move(text));
        return true;
    }

private:
    CTrackInfo& m_info;
    std::uint8_t m_level;
    std::uint8_t m_formatMask;
    CTagWalk& m_walk;
};

enum class StartResult { Walk, Done };

// What both readers do first: no tag, nothing changes; a tag, m_bHasV2.
StartResult CommonStart(CTrackInfo& info) {
    if (info.GetTagSize() == 0) return StartResult::Done;
    info.SetHasV2(1);
    return StartResult::Walk;
}

// Both readers: the common start, the walk, the texts. Where the memory for
// the walk cannot be had, the tag is unreadable; a failing read passes on as
// CFileException, which the load turns into the same result. A tag whose
// extended header does not fit holds no frames to read, but the ID3v1 tag
// behind the audio is still worth reading: kLoadOk.
std::uint8_t ReadTextFrames(CFile& file, CTrackInfo& info, std::uint8_t level, std::uint8_t formatMask) {
    if (CommonStart(info) == StartResult::Done) return kLoadOk;
    CTagWalk walk;
    bool opened = false;
    try {
        opened = walk.Open(file, TagHeaderOf(info));
    } catch (const std::bad_alloc&) {
        return kLoadUnreadable;
    }
    if (!opened) return kLoadOk;
    TextFrameReader reader(info, level, formatMask, walk);
    walk.Walk(&reader);
    return kLoadOk;
}

}  // namespace

std::uint8_t ReadId3v2Frames(CFile& file, CTrackInfo& info, std::uint8_t level) {
    return ReadTextFrames(file, info, level, kFormatMaskAll);
}

std::uint8_t ReadId3v2FramesUnsync(CFile& file, CTrackInfo& info, std::uint8_t level) {
    return ReadTextFrames(file, info, level, kFormatMaskUnsync);
}
