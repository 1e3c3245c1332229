// Replays the kept findings of the fuzz targets (fuzz/regressions/, one file
// per fault, named after it) through both targets' checks, so that the
// ordinary build and its sanitizer pass keep every fault fixed, clang or not.
// The fuzzers also stop at any single allocation far beyond the input's
// size; here the counting operator new of AllocationCount.cpp records the
// largest one for that.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "AllocationCount.h"
#include "fuzz/FuzzChecks.h"
#include "support/TestSupport.h"

namespace {

std::vector<std::string> Findings() {
    std::vector<std::string> names;
    const std::filesystem::path dir = std::filesystem::path(TAGFIX_SOURCE_DIR) / "fuzz" / "regressions";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file() && entry.path().extension() != ".md") names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class FuzzFinding : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzFinding, PassesBothTargetsChecks) {
    const Bytes input = ReadFile(std::string(TAGFIX_SOURCE_DIR) + "/fuzz/regressions/" + GetParam());
    TempDir dir;
    const std::string path = dir / "finding.mp3";
    WriteFile(path, input);
    ResetLargestAllocation();
    EXPECT_EQ(fuzzcheck::CheckLoad(path), "");
    EXPECT_EQ(fuzzcheck::CheckRepair(path, input.data(), input.size()), "");
    // Buffers of a few times the input are what a load and a repair can
    // justify; a header field claiming more than the file holds must not
    // size a buffer.
    EXPECT_LE(LargestAllocation(), kAllocationAllowance + 8 * input.size());
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(0, info.param.rfind('.'));
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzFinding, ::testing::ValuesIn(Findings()), TestName);

// A replay that finds nothing to replay (a moved folder, a changed suffix)
// would otherwise pass without checking anything.
TEST(FuzzFindings, AreKept) { EXPECT_GE(Findings().size(), 4u) << "no kept findings in fuzz/regressions"; }
