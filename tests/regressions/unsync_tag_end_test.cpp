// An unsynchronised 2.3 tag is walked in its decoded copy, whose end once lay
// ten bytes behind the tag (the tag header counted twice): a tag without
// padding walked into nothing and ended unclean, and the CRC of an extended
// header was never checked, so the repair left it stale
// (fuzz/regressions/unsync-tag-end-ten-bytes-late-crc-left-stale.mp3).
#include <gtest/gtest.h>

#include "support/CachedFile.h"
#include "support/TestSupport.h"
#include "trackinfo/FrameWalk.h"

TEST(UnsynchronisedTagEnd, IsTheDecodedTagsEnd) {
    const Bytes frames = Frame("TIT2", B({0, 0xFF, 0xE0, 'A'})) + Frame("TPE1", B({0, 0xFF, 0x00, 'B'}));
    const Bytes file = Tag(3, Unsynchronise(frames), 0, 0x80) + AudioFrames(1);
    TempDir dir;
    WriteFile(dir / "u.mp3", file);
    CachedFile f(dir / "u.mp3");
    ASSERT_TRUE(f.IsOpen());
    CTagWalk walk;
    ASSERT_TRUE(walk.Open(f.Cache(), TagHeader{3, kTagFlagUnsync, static_cast<std::uint32_t>(file.size() - AudioFrames(1).size())}));
    EXPECT_EQ(walk.Layout().end, kTagHeaderSize + frames.size());
    const WalkResult result = walk.Walk(nullptr);
    EXPECT_EQ(result.end, WalkEnd::TagEnd) << WalkEndName(result.end);
    EXPECT_EQ(result.at, kTagHeaderSize + frames.size());
}
