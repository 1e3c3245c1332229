// No buffer is sized by a header field beyond what the file can deliver:
// small files whose tag, frame, extended-header and text sizes claim up to
// 256 MiB are loaded at every level and repaired, and the largest single
// allocation stays within what the file's own size justifies. The counting
// operator new lives in replay_test.cpp, in this binary only.
#include <gtest/gtest.h>

#include "AllocationCount.h"
#include "fuzz/FuzzChecks.h"
#include "support/TestSupport.h"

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
