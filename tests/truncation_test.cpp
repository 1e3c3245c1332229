// Every prefix of every fixture track (the fuzzers' seed tracks and the real
// samples of the shared test data) is loaded at each level, walked, and
// repaired: no crash, no read outside a buffer (the sanitizer pass watches),
// and no write but the one the repair may make (fuzz/FuzzChecks.h). A cut
// file is a damaged file: a frame header that the cut reaches ends the walk.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/FuzzChecks.h"
#include "fuzz/SeedTracks.h"
#include "support/CachedFile.h"
#include "support/TestSupport.h"
#include "trackinfo/FrameWalk.h"
#include "trackinfo/TagHeaderProbe.h"

namespace {

struct Fixture {
    std::string name;
    Bytes bytes;
};
void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name << " (" << f.bytes.size() << " bytes)"; }

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> out;
    for (auto& [name, bytes] : seeds::SeedTracks()) out.push_back({name, bytes});
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(TAGFIX_SHARED_TESTDATA, ec)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".mp3" || ext == ".id3"))
            out.push_back({"sample-" + entry.path().stem().string(), ReadFile(entry.path().string())});
    }
    return out;
}

// Checks that each frame the walk reaches lies inside the tag.
class InsideTheTag final : public FrameVisitor {
public:
    explicit InsideTheTag(const TagLayout& layout) : m_layout(layout) {}
    bool OnFrame(const WalkedFrame& f) override {
        if (f.pos < m_layout.framesStart || f.bodyPos != f.pos + kFrameHeaderSize || f.bodyPos > m_layout.end ||
            f.bodySize > m_layout.end - f.bodyPos)
            ++outside;
        return true;
    }
    int outside = 0;

private:
    const TagLayout& m_layout;
};

// The frame walk on its own, as the repair and the readers start it.
void WalkTag(const std::string& path) {
    CTrackInfo info;
    info.SetPath(path);
    CTrackInfo::Load(info, 0);
    if (info.GetTagVersion() != 3 && info.GetTagVersion() != 4) return;
    CachedFile file(path);
    ASSERT_TRUE(file.IsOpen());
    CTagWalk walk;
    if (!walk.Open(file.Cache(), TagHeaderOf(info))) return;
    InsideTheTag visitor(walk.Layout());
    const WalkResult result = walk.Walk(&visitor);
    EXPECT_EQ(visitor.outside, 0);
    EXPECT_LE(result.at, walk.Layout().end + kFrameHeaderSize);
}

class EveryPrefix : public ::testing::TestWithParam<Fixture> {};

TEST_P(EveryPrefix, LoadsWalksAndRepairsCleanly) {
    const Bytes& whole = GetParam().bytes;
    TempDir dir;
    const std::string path = dir / "cut.mp3";
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        WriteFile(path, prefix);
        ASSERT_EQ(fuzzcheck::CheckLoad(path), "");
        ASSERT_NO_FATAL_FAILURE(WalkTag(path));
        ASSERT_EQ(ReadFile(path), prefix);  // loads and walks only read
        ASSERT_EQ(fuzzcheck::CheckRepair(path, prefix.data(), prefix.size()), "");
    }
}

std::string FixtureName(const ::testing::TestParamInfo<Fixture>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryPrefix, ::testing::ValuesIn(Fixtures()), FixtureName);

// The shared samples join the fixtures above only where the checkout has
// them beside it; their absence shows here rather than as fewer cases.
TEST(EveryPrefix, SharedSamplesArePresent) {
    std::error_code ec;
    if (!std::filesystem::is_directory(TAGFIX_SHARED_TESTDATA, ec))
        GTEST_SKIP() << TAGFIX_SHARED_TESTDATA << " is absent: only the built-in fixtures are cut";
    SUCCEED();
}
