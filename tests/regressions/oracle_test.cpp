// The fuzzers' judge of a repair's write must catch every write but the one
// the repair may make: a table of writes, each against the same input.
#include <gtest/gtest.h>

#include <cstring>

#include "fuzz/FuzzChecks.h"
#include "support/TestSupport.h"

namespace {

// Layout: tag header at 0 to 9, TIT2 at 10 to 25 (10 header bytes and 6 of body), TDRC at 26 to
// 40, padding at 41 to 50, audio from 51. The offsets in the table below rely on it.
const Bytes kPlain = Tag(3, Frame("TIT2", B({0}) + Text("Title")) + Frame("TDRC", kYear), 10) + AudioFrames(1);
constexpr std::size_t kAt = 26;  // "TDRC" in kPlain

// Overwrites in a copy and never lengthens it. EXPECT_LE only records a failure, so the second
// check is what keeps memcpy inside the buffer. The length comes from strlen, so text cannot carry
// a zero byte.
Bytes With(Bytes b, std::size_t at, const char* text) {
    EXPECT_LE(at + std::strlen(text), b.size());
    if (at + std::strlen(text) > b.size()) return b;
    std::memcpy(b.data() + at, text, std::strlen(text));
    return b;
}

// Sets only the decision and the offset; a case that also reports a CRC fills in those fields
// itself.
FileRepairResult Changed(std::size_t at) {
    FileRepairResult r;
    r.decision = FileDecision::Changed;
    r.idOffset = at;
    return r;
}

}  // namespace

TEST(RepairJudge, CatchesEveryWriteButTheIdentifier) {
    const FileRepairResult passed = [] {
        FileRepairResult r;
        r.decision = FileDecision::NoTdrc;
        return r;
    }();
    // Each row pairs a write with the report that claims it, and sound says whether the judge must
    // accept both together. Offsets 3 and 4 hold the tag's major version and revision, kAt + 11 is
    // the second byte of the TDRC body, and 20 is where a CRC would stand if the tag had an
    // extended header.
    struct Case {
        const char* name;
        Bytes before, after;
        FileRepairResult report;
        bool sound;
    } cases[] = {
        {"the identifier, reported", kPlain, With(kPlain, kAt, "TYER"), Changed(kAt), true},
        {"nothing, nothing reported", kPlain, kPlain, passed, true},
        {"nothing, but reported changed", kPlain, kPlain, Changed(kAt), false},
        {"the identifier, reported elsewhere", kPlain, With(kPlain, kAt, "TYER"), Changed(kAt + 1), false},
        {"the identifier, reported as passed over", kPlain, With(kPlain, kAt, "TYER"), passed, false},
        {"a byte of the body as well", kPlain, With(With(kPlain, kAt, "TYER"), kAt + 11, "X"), Changed(kAt), false},
        {"a byte of the audio instead", kPlain, With(kPlain, 200, "X"), passed, false},
        {"TYER over TIT2", kPlain, With(kPlain, 10, "TYER"), Changed(10), false},
        {"the file grew", kPlain, With(kPlain, kAt, "TYER") + B({0}), Changed(kAt), false},
        {"the file shrank", kPlain, Bytes(kPlain.begin(), kPlain.end() - 1), passed, false},
        {"TDRC beyond the tag", kPlain + Text("TDRC") + Bytes(10, 0),
         With(kPlain + Text("TDRC") + Bytes(10, 0), kPlain.size(), "TYER"), Changed(kPlain.size()), false},
        {"in a 2.4 tag", With(kPlain, 3, "\x04"), With(With(kPlain, 3, "\x04"), kAt, "TYER"), Changed(kAt), false},
        {"in a 3.1 tag", With(kPlain, 4, "\x01"), With(With(kPlain, 4, "\x01"), kAt, "TYER"), Changed(kAt), false},
        {"a header byte with no extended header", kPlain, With(With(kPlain, kAt, "TYER"), 20, "X"), Changed(kAt),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string violation = fuzzcheck::RepairWriteViolation(c.before, c.after, &c.report);
        // An empty string is the judge's acceptance, so one comparison covers sound and unsound
        // rows.
        EXPECT_EQ(violation.empty(), c.sound) << violation;
    }
}

TEST(RepairJudge, TheCrcOfAnExtendedHeaderMustMatchTheFrames) {
    const Bytes frames = Frame("TIT2", B({0}) + Text("Title")) + Frame("TDRC", kYear);
    Bytes fixedFrames = frames;
    std::memcpy(fixedFrames.data() + 16, "TYER", 4);
    // The extended header takes 14 bytes: a size of 10 that leaves out its own 4 bytes, the CRC
    // flag, the padding length 8 and the CRC. Frames therefore start at 10 + 14 = 24, and the CRC
    // at 20.
    const auto tag = [](const Bytes& f, std::uint32_t crc) {
        return Tag(3, B({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 8, int(crc >> 24) & 0xFF, int(crc >> 16) & 0xFF,
                         int(crc >> 8) & 0xFF, int(crc) & 0xFF}) + f, 8, 0x40);
    };
    const std::uint32_t oldCrc = Crc32(frames.data(), frames.size());
    const std::uint32_t newCrc = Crc32(fixedFrames.data(), fixedFrames.size());
    const Bytes before = tag(frames, oldCrc);
    const auto report = [](std::uint32_t crc) {
        FileRepairResult r;
        r.decision = FileDecision::Changed;
        r.idOffset = 24 + 16;
        r.crcUpdated = true;
        r.crcOffset = 20;
        // Most significant byte first, as the tag stores it: the shifts are 24, 16, 8 and 0.
        for (int i = 0; i < 4; ++i) r.newCrc[i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        return r;
    };
    const FileRepairResult right = report(newCrc), wrong = report(newCrc ^ 1);
    EXPECT_EQ(fuzzcheck::RepairWriteViolation(before, tag(fixedFrames, newCrc), &right), "");
    // File and report agree on the same wrong CRC, so comparing them is not enough: the judge has
    // to compute the CRC over the frames.
    EXPECT_NE(fuzzcheck::RepairWriteViolation(before, tag(fixedFrames, newCrc ^ 1), &wrong), "");
    // A CRC that was wrong before is not to be rewritten.
    const Bytes stale = tag(frames, oldCrc ^ 1);
    // The result is the same file and report accepted above; only the CRC before the repair
    // differs, by one bit, and that alone must make the write a violation.
    EXPECT_NE(fuzzcheck::RepairWriteViolation(stale, tag(fixedFrames, newCrc), &right), "");
}
