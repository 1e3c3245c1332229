// The ID3v2 text frames: the texts of a fixed set of frames into the record.
//
// Both readers walk the frames with CTagWalk, the walk the repair uses, so
// the size reading, the end of the frames and the extended header are decided
// in one place; frames that walk reached cleanly are read, and so is a last
// frame that runs past the tag's end, with its size (as far as the file goes
// and a load reads a frame): the repair still never writes there. Each body
// is taken from the walk's bytes (decoded already where the whole tag is
// unsynchronised), at most kShownBodyBytes of it, its format flags undone
// (FrameBody.h) and its text decoded by ReadFrameText; the single-byte texts
// are left as stored for the load's decision on the file's code page.
// Neither reader writes to the file. File errors pass to the caller.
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
#include "platform/ReadCache.h"
#include "platform/FileException.h"

namespace {

struct TextFrame {
    char id[5];
    char idV22[4];      // the same frame's 2.2 name (ID3v2.2 section 4), "" for none
    bool extendedOnly;  // read at level 2 alone
    std::uint8_t layout;
    TextField field;
};

// TYER (2.3) and TDRC (2.4) fill the same field: the later frame wins. 2.4
// has no 2.2 name of its own.
constexpr TextFrame kTextFrames[] = {
    {"TIT2", "TT2", false, kLayoutText, TextField::Title},
    {"TPE1", "TP1", false, kLayoutText, TextField::Artist},
    {"TALB", "TAL", false, kLayoutText, TextField::Album},
    {"TYER", "TYE", false, kLayoutText, TextField::Year},
    {"TDRC", "", false, kLayoutText, TextField::Year},
    {"COMM", "COM", false, kLayoutComment, TextField::Comment},
    {"TRCK", "TRK", false, kLayoutText, TextField::Track},
    {"TCON", "TCO", true, kLayoutText, TextField::Genre},
    {"TCOM", "TCM", true, kLayoutText, TextField::Composer},
    {"TOPE", "TOA", true, kLayoutText, TextField::OrigArtist},
    {"TCOP", "TCR", true, kLayoutText, TextField::Copyright},
    {"WXXX", "WXX", true, kLayoutUserUrl, TextField::Url},
    {"TENC", "TEN", true, kLayoutText, TextField::EncodedBy},
};

constexpr std::uint8_t kLevelExtended = 2;

// The identifier of a 2.2 frame: three characters and a zero byte.
const TextFrame* FindTextFrame(const std::uint8_t* id, std::uint8_t version, std::uint8_t level) {
    if (level == 0) return nullptr;
    for (const TextFrame& row : kTextFrames) {
        const char* name = version == 2 ? row.idV22 : row.id;
        if (*name == 0 || std::memcmp(name, id, 4) != 0) continue;
        return (!row.extendedOnly || level == kLevelExtended) ? &row : nullptr;
    }
    return nullptr;
}

// The beginning of the frame's stored bytes as the walk has them (past the
// tag's end too), no more than want of them and no more than the file
// holds, read in steps so that a frame that claims more than the file holds
// costs no more memory than the file gives.
std::vector<std::uint8_t> ReadStoredBody(CTagWalk& walk, const WalkedFrame& frame, std::size_t want) {
    constexpr std::size_t kStep = 64 * 1024;
    std::vector<std::uint8_t> body;
    const std::size_t total = std::min<std::size_t>(want, frame.bodySize);
    std::size_t done = 0;
    while (done < total) {
        const std::size_t step = std::min(kStep, total - done);
        body.resize(done + step);
        const std::size_t got = walk.ReadThrough(static_cast<std::uint32_t>(frame.bodyPos + done), body.data() + done, step);
        done += got;
        if (got < step) break;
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
// The unsynchronised reader leaves 0x02 out whatever the tag's version: in
// 2.4 it is the frame's own unsynchronisation, which an unsynchronised tag
// may set on every frame and which asks no care of a tagger; in 2.3 the bit
// is unused. That it is left out of 2.3 tags too, and there only when the
// tag header sets the unsynchronisation flag, is the rule the record has
// always followed; kept on purpose, so that the flag means what it meant.
constexpr std::uint8_t kFormatMaskUnsync = 0xFD;

class TextFrameReader final : public FrameVisitor {
public:
    TextFrameReader(CTrackInfo& info, std::uint8_t level, std::uint8_t formatMask, CTagWalk& walk)
        : m_info(info), m_level(level), m_formatMask(formatMask), m_walk(walk) {}

    bool OnFrame(const WalkedFrame& frame) override {
        Read(frame);
        return true;
    }

    // The header at pos, which the walk found running past the tag's end
    // (the header itself or its body): read as any other frame, with its
    // size, where the whole header is there and names a frame.
    void ReadRunningPast(std::uint32_t pos) {
        const bool v22 = m_walk.Layout().version == 2;
        const std::size_t headerSize = v22 ? kFrameHeaderSizeV22 : kFrameHeaderSize;
        std::uint8_t raw[kFrameHeaderSize] = {};
        if (m_walk.ReadThrough(pos, raw, headerSize) < headerSize) return;
        if (IsEndOfFrames(raw) || !IsValidFrameId(raw, v22 ? 3 : 4)) return;
        WalkedFrame frame{};
        frame.pos = pos;
        frame.header = v22 ? DecodeFrameHeaderV22(raw) : DecodeFrameHeader(raw, m_walk.Reading());
        frame.bodyPos = pos + static_cast<std::uint32_t>(headerSize);
        frame.bodySize = frame.header.size;
        if (frame.bodySize != 0) Read(frame);
    }

private:
    void Read(const WalkedFrame& frame) {
        const std::uint8_t version = m_walk.Layout().version;
        const std::uint8_t statusMask = version == 3 ? kStatusMaskV3 : kStatusMaskV4;
        // 2.2 frames carry no flags.
        if (version != 2 && ((frame.header.status & statusMask) || (frame.header.format & m_formatMask)))
            m_info.SetProtectedFrames(1);
        const TextFrame* row = FindTextFrame(frame.header.id, version, m_level);
        if (!row) return;
        CString text;
        // An encrypted or unreadable frame stands as an empty text, as the
        // later frame of a kind does whatever it holds.
        TextNote note{TextSource::System, false};
        try {
            const bool tagUnsync = m_walk.Layout().unsync;
            const std::size_t want = StoredBytesShown(version, frame.header.format, tagUnsync);
            std::vector<std::uint8_t> stored = ReadStoredBody(m_walk, frame, want);
            const bool storedCut = stored.size() < frame.bodySize;
            const FrameBody body =
                UnpackFrameBody(std::move(stored), version, frame.header.format, tagUnsync, storedCut);
            if (body.state == BodyState::Plain) {
                FrameText decoded = ReadFrameText(body.bytes.data(), body.bytes.size(), row->layout, body.cut);
                if (decoded.encoding) m_info.SetTextEncoding(*decoded.encoding);
                text = std::move(decoded.text);
                note = TextNote{decoded.singleByte ? TextSource::SingleByte : TextSource::Unicode, body.cut};
            }
        } catch (const std::bad_alloc&) {
            text = kFrameTextLoadError;
        }
        m_info.SetText(row->field, std::move(text));
        m_info.SetTextNote(row->field, note);
    }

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
std::uint8_t ReadTextFrames(CReadCache& file, CTrackInfo& info, std::uint8_t level, std::uint8_t formatMask) {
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
    const WalkResult walked = walk.Walk(&reader);
    if (walked.end == WalkEnd::RunsPast) reader.ReadRunningPast(walked.at);
    return kLoadOk;
}

}  // namespace

std::uint8_t ReadId3v2Frames(CReadCache& file, CTrackInfo& info, std::uint8_t level) {
    return ReadTextFrames(file, info, level, kFormatMaskAll);
}

std::uint8_t ReadId3v2FramesUnsync(CReadCache& file, CTrackInfo& info, std::uint8_t level) {
    return ReadTextFrames(file, info, level, kFormatMaskUnsync);
}
