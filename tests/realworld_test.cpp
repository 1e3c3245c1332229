// Other tagging projects' test files (the shared real-world samples, see
// their NOTICE.md) read back as mutagen reads them. Skipped where the
// samples or mutagen are absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/JsonRead.h"
#include "support/Mutagen.h"
#include "support/TestSupport.h"

namespace {

// The texts of the record's fields as mutagen reads the ID3v2 tag (not
// upgraded, no ID3v1 merged in): the last frame of each kind, its first
// value; one JSON object a file, files mutagen cannot read left out.
const char kMutagenTexts[] = R"(import json, sys
import mutagen.id3 as id3
fields = {'title': 'TIT2', 'artist': 'TPE1', 'album': 'TALB', 'genre': 'TCON', 'track': 'TRCK',
          'composer': 'TCOM', 'orig_artist': 'TOPE', 'copyright': 'TCOP', 'encoded_by': 'TENC'}
def first(frame):
    if not frame.text: return ''
    v = frame.text[0]
    return v.text if isinstance(v, id3.ID3TimeStamp) else str(v)
for path in sys.argv[1:]:
    try:
        t = id3.ID3(path, translate=False, load_v1=False)
    except Exception:
        continue
    out = {'path': path}
    for key, fid in list(fields.items()) + [('year', 'TYER'), ('year', 'TDRC'), ('comment', 'COMM')]:
        frames = t.getall(fid)
        if frames: out[key] = first(frames[-1])
    urls = t.getall('WXXX')
    if urls: out['url'] = urls[-1].url
    print(json.dumps(out, ensure_ascii=False))
)";

// Where the record and mutagen differ on purpose.
const std::map<std::string, std::set<std::string>> kKnownDifferences = {
    // A TDRC that is no timestamp ("Oct 3, 1995"): mutagen drops its text,
    // the record keeps it as it stands.
    {"beets/unparseable.mp3", {"year"}},
    // mutagen writes a timestamp's "T" as a space; the record keeps the text.
    {"beets/space_time.mp3", {"year"}},
    // Two TPE1 frames: the later one stands in the record; mutagen joins
    // them into one frame with two values.
    {"mutagen/silence-44-s.mp3", {"artist"}},
    // The tag header announces an extended header that is not there; mutagen
    // drops the flag where a frame identifier follows. The walks (the
    // repair's too) take the flag at its word: no extended header fits, so
    // no frame is read.
    {"mutagen/issue_21.id3.mp3", {"title", "artist", "album", "genre", "track", "year"}},
};

}  // namespace

TEST(RealWorldSamples, TextsAgreeWithMutagen) {
    const std::string root = std::string(TAGFIX_SHARED_TESTDATA) + "/realworld";
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << root << " is absent";
    const std::string python = MutagenPython();
    if (python.empty()) GTEST_SKIP() << "mutagen is not installed (scripts/install-deps fixtures)";
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.path().extension() == ".mp3") paths.push_back(e.path().string());
    ASSERT_FALSE(paths.empty());

    std::map<std::string, std::map<std::string, std::string>> ours;
    std::string command = "LC_ALL=C.UTF-8 " + Cli("inspect --json");
    for (const std::string& p : paths) command += " " + ShellQuote(p);
    std::istringstream inspected(RunCommand(command).out);
    for (std::string line; std::getline(inspected, line);) {
        std::map<std::string, std::string> json;
        ASSERT_TRUE(JsonReader::ParseObject(line, json)) << line;
        ours[json["path"]] = json;
    }
    ASSERT_EQ(ours.size(), paths.size());

    std::istringstream theirs(RunPython(python, kMutagenTexts, paths));
    std::size_t compared = 0;
    for (std::string line; std::getline(theirs, line);) {
        std::map<std::string, std::string> want;
        ASSERT_TRUE(JsonReader::ParseObject(line, want)) << line;
        const std::string path = want["path"];
        const std::string name = std::filesystem::relative(path, root).string();
        SCOPED_TRACE(name);
        const std::map<std::string, std::string>& got = ours[path];
        // A tag in front of no audio is never read (load result 2): such
        // files hold a tag alone.
        if (got.at("tag_version") == "0" || got.at("result") != "0") continue;
        const auto known = kKnownDifferences.find(name);
        for (const auto& [key, value] : want) {
            if (key == "path" || (known != kKnownDifferences.end() && known->second.count(key))) continue;
            EXPECT_EQ(got.at(key), value) << key;
        }
        ++compared;
    }
    EXPECT_GT(compared, 40u) << "most samples hold an ID3v2 tag that both read";
}

namespace {

// Where the play time and ffprobe's differ, and why.
const std::set<std::string> kKnownDurationDifferences = {
    // An Info header in a frame behind junk: ffprobe reads no header there
    // and estimates; mutagen reads the frame count as the record does.
    "taglib/garbage.mp3",
    // Tags behind the audio: ffprobe's time runs past the frame count's
    // (mutagen agrees with the count, less the encoder's delay).
    "mutagen/audacious-trailing-id32-apev2.mp3",
    // A Xing header whose frame count is 0 tells nothing: the estimate.
    "mutagen/bad-xing.mp3",
    // A short constant-bit-rate stream: the estimate leaves out the ID3v1
    // tag behind the audio, which ffprobe and mutagen count (7 ms here).
    "mutagen/id3v1v2-combined.mp3",
};

}  // namespace

// With a variable-rate encoder's frame count (Xing, VBRI: the record's bit
// rate reads 999) within one frame of ffprobe's time, else within 2 %.
TEST(RealWorldSamples, PlayTimesAgreeWithFfprobe) {
    const std::string root = std::string(TAGFIX_SHARED_TESTDATA) + "/realworld";
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << root << " is absent";
    if (RunCommand("command -v ffprobe").status != 0) GTEST_SKIP() << "ffprobe (Debian's ffmpeg) is not installed";
    std::size_t compared = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().extension() != ".mp3") continue;
        const std::string name = std::filesystem::relative(e.path(), root).string();
        SCOPED_TRACE(name);
        const RunResult probe = RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                           ShellQuote(e.path().string()));
        if (probe.status != 0 || probe.out.empty() || probe.out.find("N/A") != std::string::npos) continue;
        const double theirs = std::stod(probe.out);
        std::map<std::string, std::string> json;
        ASSERT_TRUE(JsonReader::ParseObject(RunCommand(Cli("inspect --json " + ShellQuote(e.path().string()))).out,
                                            json));
        if (json["result"] != "0" || kKnownDurationDifferences.count(name)) continue;
        const double ours = std::stod(json["duration_ms"]) / 1000;
        const double frame = (json["mpeg_version"] == "1" ? 1152.0 : 576.0) / std::stod(json["sample_rate"]);
        if (json["bitrate"] == "999") {
            EXPECT_NEAR(ours, theirs, frame + 0.001);
        } else {
            EXPECT_NEAR(ours, theirs, theirs * 0.02);
        }
        ++compared;
    }
    EXPECT_GT(compared, 40u);
}

namespace {

// The stream's bit rate of every constant-rate sample, in kbit/s, as ffprobe
// (Debian 12's ffmpeg 5.1) and MediaInfo 23.04 both give it; mutagen gives
// the same, rounded down from its own average where an Info header counts
// the frames. Most of these carry LAME's or ffmpeg's Info header.
const std::map<std::string, int> kConstantBitRates = {
    {"beets/bpm.mp3", 80},
    {"beets/date.mp3", 80},
    {"beets/empty.mp3", 64},
    {"beets/full.mp3", 80},
    {"beets/image-jpeg.mp3", 64},
    {"beets/image.mp3", 64},
    {"beets/image_unknown_type.mp3", 64},
    {"beets/min.mp3", 80},
    {"beets/partial.mp3", 80},
    {"beets/space_time.mp3", 80},
    {"beets/unicode’d.mp3", 80},
    {"beets/unparseable.mp3", 64},
    {"beets/whitenoise.mp3", 64},
    {"mediafile/cbr.mp3", 80},
    {"mp3agic/v23tagwithchapters.mp3", 48},
    {"mutagen/97-unknown-23-update.mp3", 32},
    {"mutagen/apev2-lyricsv2.mp3", 192},
    {"mutagen/audacious-trailing-id32-id31.mp3", 32},
    {"mutagen/bad-TYER-frame.mp3", 320},
    {"mutagen/id3v1v2-combined.mp3", 160},
    {"mutagen/id3v22-test.mp3", 160},
    {"mutagen/issue_21.id3.mp3", 256},
    {"mutagen/lame-peak.mp3", 128},
    {"mutagen/silence-44-s-v1.mp3", 32},
    {"mutagen/silence-44-s.mp3", 32},
    {"mutagen/too-short.mp3", 160},
    {"mutagen/xing.mp3", 32},
    {"picard/test-id3-rename-tags.mp3", 128},
    {"picard/test.mp3", 128},
    {"taglib/ape-id3v1.mp3", 32},
    {"taglib/ape-id3v2.mp3", 32},
    {"taglib/ape.mp3", 32},
    {"taglib/bladeenc.mp3", 64},
    {"taglib/duplicate_id3v2.mp3", 128},
    {"taglib/garbage.mp3", 64},
    {"taglib/id3v22-tda.mp3", 32},
    {"taglib/invalid-frames1.mp3", 160},
    {"taglib/invalid-frames2.mp3", 192},
    {"taglib/invalid-frames3.mp3", 320},
    {"taglib/itunes10.mp3", 192},
    {"taglib/lame_cbr.mp3", 64},
    {"taglib/toc_many_children.mp3", 192},
};

}  // namespace

TEST(RealWorldSamples, ConstantRateFilesShowTheStreamsBitRate) {
    const std::string root = std::string(TAGFIX_SHARED_TESTDATA) + "/realworld";
    if (!std::filesystem::is_directory(root)) GTEST_SKIP() << root << " is absent";
    std::vector<std::string> names;
    std::string command = "LC_ALL=C.UTF-8 " + Cli("inspect --json --level 0");
    for (const auto& [name, rate] : kConstantBitRates) {
        if (!std::filesystem::exists(root + "/" + name)) continue;
        names.push_back(name);
        command += " " + ShellQuote(root + "/" + name);
    }
    if (names.empty()) GTEST_SKIP() << "none of the constant-rate samples is in " << root;
    std::istringstream inspected(RunCommand(command).out);
    std::size_t i = 0;
    for (std::string line; std::getline(inspected, line); ++i) {
        ASSERT_LT(i, names.size());
        SCOPED_TRACE(names[i]);
        std::map<std::string, std::string> json;
        ASSERT_TRUE(JsonReader::ParseObject(line, json)) << line;
        EXPECT_EQ(json["result"], "0");
        EXPECT_EQ(json["bitrate"], std::to_string(kConstantBitRates.at(names[i])));
    }
    EXPECT_EQ(i, names.size());
}
