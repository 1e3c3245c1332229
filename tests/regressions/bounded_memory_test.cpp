// No buffer is sized by a header field beyond what the file can deliver:
// small files whose tag, frame, extended-header and text sizes claim up to
// 256 MiB are loaded at every level and repaired, and the largest single
// allocation stays within what the file's own size justifies. The counting
// operator new lives in replay_test.cpp, in this binary only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "AllocationCount.h"
#include "fuzz/FuzzChecks.h"
#include "platform/File.h"
#include "repair/Repair.h"
#include "support/TestSupport.h"
#include "trackinfo/Syncsafe.h"
#include "trackinfo/TrackInfo.h"

namespace {

const Bytes kHuge = B({0x7F, 0x7F, 0x7F, 0x7F});       // 268435455, syncsafe
const Bytes kHugePlain = B({0x0F, 0xFF, 0xFF, 0xFF});  // 268435455, plain

// A tag header with the given version and flags whose size claims 256 MiB.
Bytes ClaimingHeader(int major, int flags) { return Text("ID3") + B({major, 0, flags}) + kHuge; }

}  // namespace

TEST(BoundedMemory, HeaderFieldsThatClaimMoreThanTheFileHolds) {
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"2.3 tag size", ClaimingHeader(3, 0) + Frame("TIT2", B({0}) + Text("T")) + Frame("TDRC", kYear)},
        {"2.3 unsynchronised tag size", ClaimingHeader(3, 0x80) + Frame("TIT2", B({0, 0xFF, 0})) + Frame("TDRC", kYear)},
        {"2.3 CRC over frames the file lacks",
         ClaimingHeader(3, 0x40) + B({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 1, 2, 3, 4}) + Frame("TDRC", kYear)},
        {"2.3 extended header size", ClaimingHeader(3, 0x40) + kHugePlain + B({0x80, 0, 0, 0, 0, 0}) + Frame("TDRC", kYear)},
        {"2.4 extended header size", ClaimingHeader(4, 0x40) + kHuge + B({1, 0}) + Frame("TDRC", kYear, SizeForm::Syncsafe)},
        {"text frame size", ClaimingHeader(3, 0) + RawFrame("TIT2", kHugePlain, B({0}) + Text("Title"))},
        {"UTF-16 comment size", ClaimingHeader(3, 0) + RawFrame("COMM", kHugePlain, B({1}) + Text("eng") +
                                                                                       B({0xFF, 0xFE, 'A', 0, 0, 0}))},
        {"UTF-8 URL size, level 2", ClaimingHeader(4, 0) + RawFrame("WXXX", kHuge, B({3}) + Text("d") + B({0}) + Text("u"))},
        {"unsynchronised text frame size", ClaimingHeader(3, 0x80) + RawFrame("TIT2", kHugePlain, B({1, 0xFF, 0, 0xFE}))},
        {"Xing frame count", Tag(3, Frame("TDRC", kYear)) + B({0xFF, 0xFB, 0x90, 0x64}) + Bytes(32, 0) + Text("Xing") +
                                 B({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "claims.mp3";
        WriteFile(path, c.file);
        ResetLargestAllocation();
        EXPECT_EQ(fuzzcheck::CheckLoad(path), "");
        EXPECT_EQ(fuzzcheck::CheckRepair(path, c.file.data(), c.file.size()), "");
        EXPECT_LE(LargestAllocation(), kAllocationAllowance + 8 * c.file.size());
    }
}

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A file of the tag's full claimed size, sparse: head is written at byte 0,
// the rest reads as zeros without taking room on the disk.
void WriteSparse(const std::string& path, const Bytes& head, std::uint64_t length) {
    WriteFile(path, head);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(length)), 0);
}

// The CRC-32 of bytes followed by zeros up to length bytes in all.
std::uint32_t CrcWithZeros(const Bytes& bytes, std::uint64_t length) {
    std::uint32_t crc = Crc32(bytes.data(), bytes.size());
    const Bytes zeros(kMiB, 0);
    for (std::uint64_t left = length - bytes.size(); left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        crc = Crc32(zeros.data(), n, crc);
        left -= n;
    }
    return crc;
}

Bytes ReadAt(const std::string& path, std::uint64_t offset, std::size_t n) {
    Bytes bytes(n);
    CFile file;
    if (!file.Open(CString(path), CFile::modeRead)) return {};
    file.Seek(static_cast<std::int64_t>(offset), CFile::begin);
    bytes.resize(file.Read(bytes.data(), static_cast<unsigned>(n)));
    return bytes;
}

}  // namespace

// Files that hold all they claim: a sparse file as large as its tag header
// says (256 MiB), whose frames the CRC of the extended header covers, or
// whose whole tag is unsynchronised, is loaded and repaired with the tag
// streamed through a few windows: the memory for one file stays a few MiB,
// never near the tag's size.
TEST(BoundedMemory, TagsAsLargeAsTheyClaim) {
    const std::uint64_t tagEnd = kTagHeaderSize + DecodeSyncsafe(kHuge.data());
    const Bytes frames = Frame("TIT2", B({0}) + Text("T")) + Frame("TDRC", kYear);
    const Bytes unsyncFrames = Unsynchronise(Frame("TIT2", B({0, 0xFF, 0xE0, 'T', 0xFF})) + Frame("TDRC", kYear));
    // Extended header: size 10, the CRC flag, no padding, then the CRC.
    const Bytes ext = B({0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0});
    const std::uint64_t crcFramesLength = tagEnd - kTagHeaderSize - ext.size() - 4;
    const std::uint32_t crc = CrcWithZeros(frames, crcFramesLength);
    Bytes tyerFrames = frames;
    std::copy_n(Text("TYER").begin(), 4, tyerFrames.end() - static_cast<std::ptrdiff_t>(kYear.size() + 10));
    const std::uint32_t crcAfter = CrcWithZeros(tyerFrames, crcFramesLength);
    const auto crcBytes = [](std::uint32_t v) {
        return B({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>(v & 0xFF)});
    };
    struct Case {
        const char* name;
        Bytes head;
        std::uint64_t tdrcAt;
        bool crcUpdated;
    } cases[] = {
        {"2.3 CRC over the frames", ClaimingHeader(3, 0x40) + ext + crcBytes(crc) + frames,
         kTagHeaderSize + ext.size() + 4 + frames.size() - kYear.size() - 10, true},
        {"2.3 unsynchronised", ClaimingHeader(3, 0x80) + unsyncFrames,
         kTagHeaderSize + unsyncFrames.size() - kYear.size() - 10, false},
        {"2.3 unsynchronised, a CRC that does not match",
         ClaimingHeader(3, 0xC0) + ext + B({1, 2, 3, 4}) + unsyncFrames,
         kTagHeaderSize + ext.size() + 4 + unsyncFrames.size() - kYear.size() - 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "claims.mp3";
        WriteSparse(path, c.head, tagEnd);
        ResetLargestAllocation();
        for (std::uint8_t level : {1, 2}) {
            CTrackInfo info;
            info.SetPath(CString(path));
            CTrackInfo::Load(info, level);
            EXPECT_EQ(info.GetTagSize(), tagEnd);
        }
        const FileRepairResult result = RepairFile(CString(path));
        const std::size_t largest = LargestAllocation(), held = PeakHeldSinceReset();
        // The largest is the file's read-ahead, which a tag larger than the
        // read buffer grows to its most.
        EXPECT_LE(largest, CReadCache::kMaxWindow);
        EXPECT_LT(held, 4 * kMiB);
        ASSERT_EQ(result.decision, FileDecision::Changed) << DecisionName(result.decision);
        EXPECT_EQ(result.idOffset, c.tdrcAt);
        EXPECT_EQ(ReadAt(path, c.tdrcAt, 4), Text("TYER"));
        EXPECT_EQ(result.crcUpdated, c.crcUpdated);
        if (c.crcUpdated) {
            EXPECT_EQ(ReadAt(path, kTagHeaderSize + ext.size(), 4), crcBytes(crcAfter));
        }
    }
}
