// The checks that the fuzz targets run on each input, shared with the core
// test that replays their findings (fuzz/regressions/). Each check runs the
// core on one file and returns what went wrong, or "" when every outcome was
// a documented one: a load result code, a repair decision, a CFileException.
// Any other exception is not caught here: it escapes and is a finding too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/FileException.h"
#include "repair/Repair.h"
#include "trackinfo/Syncsafe.h"
#include "trackinfo/TrackInfo.h"
#include "trackinfo/Unsync.h"

namespace fuzzcheck {

using Bytes = std::vector<std::uint8_t>;

inline bool WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
    }
    return ::close(fd) == 0 && done == size;
}

inline Bytes ReadBack(const std::string& path) {
    Bytes out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    std::uint8_t buf[16384];
    for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + got);
    ::close(fd);
    return out;
}

// The lowest free descriptor: a load that leaves a file open moves it.
inline int LowestFreeDescriptor() {
    const int fd = ::dup(0);
    if (fd >= 0) ::close(fd);
    return fd;
}

// Loads the file at levels 0, 1 and 2. Every result is a code of 0 to 2, the
// record keeps the invariants of its fields, no text holds a zero byte, no
// descriptor stays open, and
// the facts of the tag header and the first audio frame do not depend on the
// level (a deeper level only reads more).
inline std::string CheckLoadAtEachLevel(const std::string& path) {
    const int freeBefore = LowestFreeDescriptor();
    std::uint8_t results[3] = {};
    CTrackInfo records[3];
    for (std::uint8_t level = 0; level < 3; ++level) {
        CTrackInfo& info = records[level];
        info.SetPath(path);
        results[level] = CTrackInfo::Load(info, level);
        const std::string at = " at level " + std::to_string(level);
        if (results[level] > kLoadUnreadable) return "load result " + std::to_string(results[level]) + at;
        const std::uint8_t v = info.GetTagVersion();
        if (v != 0 && v != 2 && v != 3 && v != 4) return "tag version " + std::to_string(v) + at;
        const std::uint32_t size = info.GetTagSize();
        if (size != 0 && (size < 10 || size > 268435465u)) return "tag size " + std::to_string(size) + at;
        if (v == 0 && size != 0) return "a tag size without a tag" + at;
        if (info.GetMpegVersion() > 3) return "MPEG version " + std::to_string(info.GetMpegVersion()) + at;
        if (info.GetChannelMode() > 3) return "channel mode " + std::to_string(info.GetChannelMode()) + at;
        if (info.GetUnsync() > 1 || info.GetInfoTag() > 1 || info.GetProtectedFrames() > 1 ||
            info.GetHasV1() > 1 || info.GetHasV2() > 1)
            return "a flag that is neither 0 nor 1" + at;
        if (LowestFreeDescriptor() != freeBefore) return "a descriptor left open" + at;
        // Texts end at their terminator, as the zero-terminated strings of
        // the dialog and the command line take them.
        for (const CString& text : {info.GetTitle(), info.GetArtist(), info.GetAlbum(), info.GetYear(),
                                    info.GetGenre(), info.GetComment(), info.GetTrack(), info.GetComposer(),
                                    info.GetOrigArtist(), info.GetCopyright(), info.GetUrl(), info.GetEncodedBy(),
                                    info.GetV1Title(), info.GetV1Artist(), info.GetV1Album(), info.GetV1Year(),
                                    info.GetV1Comment()})
            if (text.str().find('\0') != std::string::npos) return "a text holding a zero byte" + at;
        // Every text is in the system's code page once the load is over: no
        // single bytes are left whose code page nobody decided.
        for (std::size_t i = 0; i < kTextFieldCount; ++i) {
            const TextField field = static_cast<TextField>(i);
            if (info.GetTextNote(field).source == TextSource::SingleByte) return "an undecided text" + at;
            if (!IsValidIn(info.GetText(field).str(), GetSystemCodePage().c_str()))
                return "a text not in the system's code page" + at;
        }
    }
    for (int level = 1; level < 3; ++level) {
        const CTrackInfo& a = records[0];
        const CTrackInfo& b = records[level];
        const std::string at = " differs between level 0 and level " + std::to_string(level);
        if (a.GetTagVersion() != b.GetTagVersion() || a.GetTagSize() != b.GetTagSize() ||
            a.GetUnsync() != b.GetUnsync())
            return "the tag header" + at;
        if (a.GetMpegVersion() != b.GetMpegVersion() || a.GetBitrate() != b.GetBitrate() ||
            a.GetSampleRate() != b.GetSampleRate() || a.GetChannelMode() != b.GetChannelMode() ||
            a.GetDuration() != b.GetDuration() || a.GetFileSize() != b.GetFileSize())
            return "the audio facts" + at;
        // The audio stage runs alike at every level; only the readers after it differ.
        if (results[0] != kLoadOk && results[level] != results[0]) return "the result" + at;
    }
    return "";
}

// The same under the two system code pages the texts are converted to: UTF-8
// and the Japanese Windows code page, CP932.
inline std::string CheckLoad(const std::string& path) {
    std::string violation;
    for (const char* codePage : {"UTF-8", "CP932"}) {
        SetSystemCodePage(codePage);
        violation = CheckLoadAtEachLevel(path);
        if (!violation.empty()) {
            violation += std::string(" (code page ") + codePage + ")";
            break;
        }
    }
    SetSystemCodePage("");
    return violation;
}

// The first length bytes of an unsynchronised 2.3 tag as its frames are
// read: the tag header as it is, the rest decoded as one stream.
inline Bytes DecodedTag(const Bytes& file, std::size_t length) {
    Bytes tag(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    if (tag.size() > 10) tag.resize(10 + DecodeUnsyncInPlace(tag.data() + 10, tag.size() - 10));
    return tag;
}

// Whether the CRC-32 that a version 2.3 extended header carries (2.3 section
// 3.2: flag 0x8000, over the frames between the extended header and the
// padding, as they are before unsynchronisation) matches the frames; nothing
// where the file has no such CRC or does not hold the whole tag.
inline std::optional<bool> CrcHolds(const Bytes& file) {
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) return std::nullopt;
    const std::uint8_t major = file[3], revision = file[4], flags = file[5];
    if (major == 2 || major == 4 || revision == 1 || !(flags & 0x40)) return std::nullopt;
    const std::uint64_t tagEnd = 10 + static_cast<std::uint64_t>(DecodeSyncsafe(file.data() + 6));
    if (tagEnd > file.size()) return std::nullopt;
    // The tag as its frames are read: an unsynchronised one decoded.
    Bytes tag(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(tagEnd));
    if (flags & 0x80) tag = DecodedTag(file, tagEnd);
    if (tag.size() < 24) return std::nullopt;
    const std::uint32_t extSize = DecodeBigEndian32(tag.data() + 10);
    if (!(tag[14] & 0x80) || extSize < 10) return std::nullopt;
    const std::uint32_t padding = DecodeBigEndian32(tag.data() + 16);
    const std::uint64_t start = 14 + static_cast<std::uint64_t>(extSize);
    if (padding > tag.size() || tag.size() - padding < start) return std::nullopt;
    const std::size_t end = tag.size() - padding;
    return Crc32(tag.data() + start, end - start) == DecodeBigEndian32(tag.data() + 20);
}

// In a tag of version class 3 with the unsynchronisation flag, the number of
// bytes the tag decodes to and of the false syncs (FF followed by E0 or more,
// which unsynchronisation exists to prevent) in its stored bytes; nothing for
// other files.
struct UnsyncShape {
    std::size_t decodedSize;
    std::size_t falseSyncs;
};
inline std::optional<UnsyncShape> ShapeOfUnsynchronisedTag(const Bytes& file) {
    if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) return std::nullopt;
    if (file[3] == 2 || file[3] == 4 || file[4] == 1 || !(file[5] & 0x80)) return std::nullopt;
    const std::uint64_t tagEnd = 10 + static_cast<std::uint64_t>(DecodeSyncsafe(file.data() + 6));
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(tagEnd, file.size()));
    UnsyncShape shape{DecodedTag(file, end).size(), 0};
    for (std::size_t i = 10; i + 1 < end; ++i)
        if (file[i] == 0xFF && file[i + 1] >= 0xE0) ++shape.falseSyncs;
    return shape;
}

// The one write a repair may make, judged from the bytes alone: nothing, or
// "TDRC" turned into "TYER" where a frame header fits inside a version 2.3
// tag, plus, where the tag has an extended header, up to four CRC bytes in
// front of the frames. The length never changes, a CRC that matched the
// frames before matches them after, and an unsynchronised tag decodes to as
// many bytes as before and holds no new false sync. With the repair's report,
// the write must also be the one it reports, and a CRC it rewrote in a tag
// without unsynchronisation must be the CRC-32 of the frames as they now are
// (ID3v2.3 section 3.2), where the old one was right for the frames before.
inline std::string RepairWriteViolation(const Bytes& before, const Bytes& after, const FileRepairResult* report) {
    if (after.size() != before.size())
        return "the length changed from " + std::to_string(before.size()) + " to " + std::to_string(after.size());
    std::vector<std::size_t> diffs;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) diffs.push_back(i);
    const bool reportedChange = report && report->decision == FileDecision::Changed;
    if (diffs.empty()) return reportedChange ? "reported as changed, but nothing was written" : "";
    if (report && !reportedChange)
        return std::string("bytes written, but reported as \"") + DecisionName(report->decision) + "\"";

    // The tag: "ID3", a version of class 3 (major 3, 0, 1 or 5 and up, not
    // revision 1), and the syncsafe tag size behind the 10-byte header.
    if (before.size() < 10 || std::memcmp(before.data(), "ID3", 3) != 0) return "written in a file without a tag";
    const std::uint8_t major = before[3], revision = before[4], flags = before[5];
    if (major == 2 || major == 4 || revision == 1) return "written in a tag that is not version 2.3";
    const std::uint64_t tagEnd = 10 + static_cast<std::uint64_t>(DecodeSyncsafe(before.data() + 6));

    // The identifier comes behind every other byte that may change.
    const std::size_t p = diffs.back() - 3;
    if (diffs.back() < 3 || std::memcmp(&before[p], "TDRC", 4) != 0 || std::memcmp(&after[p], "TYER", 4) != 0)
        return "the last change at " + std::to_string(diffs.back()) + " is not TDRC turned into TYER";
    if (p < 10 || p + 10 > tagEnd || p + 10 > before.size())
        return "TYER written at " + std::to_string(p) + ", where no frame header fits inside the tag";
    if (report && report->idOffset != p)
        return "TYER written at " + std::to_string(p) + ", reported at " + std::to_string(report->idOffset);

    if (const std::optional<UnsyncShape> shape = ShapeOfUnsynchronisedTag(before)) {
        const std::optional<UnsyncShape> now = ShapeOfUnsynchronisedTag(after);
        if (!now || now->decodedSize != shape->decodedSize)
            return "the unsynchronised tag no longer decodes to as many bytes";
        if (now->falseSyncs > shape->falseSyncs) return "a false sync written into an unsynchronised tag";
    }
    const std::optional<bool> crcBefore = CrcHolds(before);
    if (crcBefore && *crcBefore && CrcHolds(after) != std::optional<bool>(true))
        return "the extended header's CRC matched the frames before the repair, and not after";

    std::vector<std::size_t> others;
    for (std::size_t d : diffs)
        if (d < p) others.push_back(d);
    if (others.empty()) return report && report->crcUpdated ? "a CRC update reported, but none written" : "";
    if (!(flags & 0x40)) return "bytes other than the identifier changed in a tag without an extended header";
    const bool unsync = (flags & 0x80) != 0;
    // Without unsynchronisation the CRC stands right behind the extended
    // header's size, flags and padding size: bytes 20 to 23.
    const std::size_t crcLo = unsync ? 10 : 20;
    if (others.front() < crcLo || others.back() >= others.front() + 4)
        return "bytes " + std::to_string(others.front()) + " to " + std::to_string(others.back()) +
               " changed outside the CRC";
    if (!report) return "";
    if (!report->crcUpdated) return "CRC bytes changed, but no CRC update reported";
    const std::size_t c = report->crcOffset;
    if (others.front() < c || others.back() >= c + 4 || c + 4 > p)
        return "CRC bytes changed outside the reported CRC at " + std::to_string(c);
    if (std::memcmp(&after[c], report->newCrc, 4) != 0) return "the CRC written is not the one reported";
    if (!unsync) {
        const std::uint32_t extSize = DecodeBigEndian32(before.data() + 10);
        const std::uint32_t padding = DecodeBigEndian32(before.data() + 16);
        const std::uint64_t start = 14 + static_cast<std::uint64_t>(extSize);
        if (c != 20 || tagEnd < padding || tagEnd - padding > before.size() || tagEnd - padding < start)
            return "a CRC rewritten where the extended header cannot hold it";
        const std::size_t end = static_cast<std::size_t>(tagEnd - padding);
        const std::uint32_t oldCrc = Crc32(before.data() + start, end - start);
        const std::uint32_t newCrc = Crc32(after.data() + start, end - start);
        if (DecodeBigEndian32(&before[c]) != oldCrc) return "a CRC rewritten that was wrong before";
        if (DecodeBigEndian32(&after[c]) != newCrc) return "the CRC written is not that of the frames";
    }
    return "";
}

// Writes the input to path, repairs it, and checks the write against the
// input. A dry run first writes nothing and decides as the real run then
// does; a file that was changed is repaired once more: that changes nothing.
inline std::string CheckRepair(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const Bytes before(data, data + size);
    if (!WriteInput(path, data, size)) return "cannot write " + path;
    const int freeBefore = LowestFreeDescriptor();
    RepairOptions dryRun;
    dryRun.dryRun = true;
    FileRepairResult dry;
    bool dryThrew = false;
    try {
        dry = RepairFile(CString(path), dryRun);
    } catch (const CFileException&) {
        dryThrew = true;
    }
    if (ReadBack(path) != before) return "a dry run wrote";
    FileRepairResult report;
    bool threw = false;
    try {
        report = RepairFile(CString(path));
    } catch (const CFileException&) {
        threw = true;  // a documented outcome; the bytes must still be sound
    }
    if (LowestFreeDescriptor() != freeBefore) return "a descriptor left open by the repair";
    const Bytes after = ReadBack(path);
    const std::string violation = RepairWriteViolation(before, after, threw ? nullptr : &report);
    if (!violation.empty()) return violation;
    if (!dryThrew && !threw && (dry.decision != report.decision || dry.idOffset != report.idOffset))
        return std::string("the dry run decided \"") + DecisionName(dry.decision) + "\", the real run \"" +
               DecisionName(report.decision) + "\"";
    if (threw || report.decision != FileDecision::Changed) return "";
    FileRepairResult again;
    try {
        again = RepairFile(CString(path));
    } catch (const CFileException&) {
        return "";
    }
    if (ReadBack(path) != after) return "a second repair changed the file again";
    if (again.decision != FileDecision::TyerFirst)
        return std::string("a second repair decided \"") + DecisionName(again.decision) + "\", not TYER first";
    return "";
}

}  // namespace fuzzcheck
