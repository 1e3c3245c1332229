// Real encoder output: streams that Debian's `lame` encodes during the test
// run from tones written here, loaded and checked against what the encoder
// was asked for. Skipped when lame is not installed (install-deps fixtures).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "support/InspectJson.h"
#include "support/JsonRead.h"
#include "support/Mutagen.h"
#include "support/TestSupport.h"
#include "trackinfo/TrackInfo.h"

namespace {

// A 16-bit PCM WAV file of two tones (440 Hz left, 660 Hz right).
void WriteWav(const std::string& path, std::uint32_t rate, std::uint16_t channels, std::uint32_t samples) {
    Bytes data;
    data.reserve(static_cast<std::size_t>(samples) * channels * 2);
    for (std::uint32_t i = 0; i < samples; ++i) {
        for (std::uint16_t ch = 0; ch < channels; ++ch) {
            const double f = ch == 0 ? 440.0 : 660.0;
            const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * f * i / rate));
            data.push_back(static_cast<std::uint8_t>(v & 0xFF));
            data.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
    }
    auto le32 = [](std::uint32_t v) { return B({int(v & 0xFF), int(v >> 8) & 0xFF, int(v >> 16) & 0xFF, int(v >> 24)}); };
    auto le16 = [](std::uint32_t v) { return B({int(v & 0xFF), int(v >> 8) & 0xFF}); };
    const std::uint32_t blockAlign = channels * 2u;
    const Bytes wav = Text("RIFF") + le32(36 + static_cast<std::uint32_t>(data.size())) + Text("WAVEfmt ") +
                      le32(16) + le16(1) + le16(channels) + le32(rate) + le32(rate * blockAlign) +
                      le16(blockAlign) + le16(16) + Text("data") + le32(static_cast<std::uint32_t>(data.size())) +
                      data;
    WriteFile(path, wav);
}

// 20.1 seconds of sound. The record holds whole seconds; the encoder adds
// its delay and padding (under 0.3 s, a few frames) and an Info frame may
// count as audio, so every stream must play for 20 seconds: a wrong number
// of samples per frame doubles or halves that, and a tag counted as audio
// adds to it.
constexpr double kSeconds = 20.1;
constexpr std::uint16_t kWholeSeconds = 20;

struct Stream {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    const char* lameArgs;
    // What the first frame must say.
    std::uint8_t version;
    std::uint8_t mode;
    std::uint16_t bitrate;  // 999: timed from a variable-rate (Xing) frame count
    std::uint8_t infoTag;
    std::uint8_t copyright;
    std::uint8_t original;
};

const Stream kStreams[] = {
    {"mpeg1-cbr128-joint", 44100, 2, "-b 128 -m j", 1, 1, 128, 0, 0, 1},
    {"mpeg1-cbr320-stereo", 48000, 2, "-b 320 -m s", 1, 0, 320, 1, 0, 1},
    {"mpeg1-cbr192-no-lame-tag", 44100, 2, "-b 192 -m j -t", 1, 1, 192, 0, 0, 1},
    {"mpeg1-vbr-joint", 44100, 2, "-V 2 -m j", 1, 1, 999, 0, 0, 1},
    {"mpeg1-vbr-mono-crc", 32000, 1, "-V 4 -m m -p", 1, 3, 999, 0, 0, 1},
    {"mpeg1-cbr96-copyright-copy", 44100, 1, "-b 96 -m m -c -o", 1, 3, 96, 0, 1, 0},
    {"mpeg2-vbr-joint", 22050, 2, "-V 6 -m j", 2, 1, 999, 0, 0, 1},
    {"mpeg2-cbr64-mono-crc", 24000, 1, "-b 64 -m m -p", 2, 3, 64, 0, 0, 1},
    {"mpeg2-vbr-mono", 16000, 1, "-V 7 -m m", 2, 3, 999, 0, 0, 1},
    {"mpeg2-cbr160-stereo-crc", 22050, 2, "-b 160 -m s -p", 2, 0, 160, 0, 0, 1},
    {"mpeg25-vbr-mono", 8000, 1, "-V 8 -m m", 3, 3, 999, 0, 0, 1},
    {"mpeg25-cbr32-joint", 11025, 2, "-b 32 -m j", 3, 1, 32, 0, 0, 1},
    {"mpeg25-vbr-stereo-crc", 12000, 2, "-V 6 -m s -p", 3, 0, 999, 0, 0, 1},
    // Too small a frame for LAME's Info header: the estimate.
    {"mpeg25-cbr16-mono-crc", 8000, 1, "-b 16 -m m -p", 3, 3, 16, 0, 0, 1},
    // 100,000 bytes of tag padding would add 16 s at 48 kbit/s if the tag
    // were counted as audio (no Info frame, -t: the play time is the estimate).
    {"cbr-behind-padded-id3v2", 22050, 1, "-b 48 -m m -t --id3v2-only --pad-id3v2-size 100000 --tt Padded", 2, 3,
     48, 0, 0, 1},
    {"vbr-id3v1", 44100, 2,
     "-V 5 -m j --id3v1-only --tt Title --ta Artist --tl Album --ty 2004 --tc Note --tn 7 --tg Rock", 1, 1, 999, 0,
     0, 1},
};

std::string RateInKhz(std::uint32_t rate) {
    std::ostringstream s;
    s << rate / 1000.0;
    return s.str();
}

class Encoded : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (RunCommand("command -v lame").status != 0) return;
        s_dir = std::make_unique<TempDir>();
        for (const Stream& s : kStreams) {
            const std::string wav = *s_dir / (std::string(s.name) + ".wav");
            WriteWav(wav, s.rate, s.channels, Samples(s));
            // --resample to the input's own rate: lame would otherwise pick a
            // lower rate for low bit rates by itself.
            const RunResult r = RunCommand("lame --quiet --resample " + RateInKhz(s.rate) + " " + s.lameArgs + " " +
                                           ShellQuote(wav) + " " + ShellQuote(Path(s)));
            if (r.status != 0) ADD_FAILURE() << s.name << ": lame failed: " << r.err;
            std::remove(wav.c_str());
        }
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    void SetUp() override {
        if (!s_dir) GTEST_SKIP() << "lame is not installed (scripts/install-deps fixtures)";
    }

    static std::uint32_t Samples(const Stream& s) { return static_cast<std::uint32_t>(std::lround(s.rate * kSeconds)); }
    static std::string Path(const Stream& s) { return *s_dir / (std::string(s.name) + ".mp3"); }

    static std::unique_ptr<TempDir> s_dir;
};

std::unique_ptr<TempDir> Encoded::s_dir;

}  // namespace

TEST_F(Encoded, RecordsWhatTheEncoderWasAskedFor) {
    for (const Stream& s : kStreams) {
        SCOPED_TRACE(s.name);
        CTrackInfo info;
        info.SetPath(Path(s).c_str());
        ASSERT_EQ(CTrackInfo::Load(info, 1), kLoadOk);
        EXPECT_EQ(info.GetMpegVersion(), s.version);
        EXPECT_EQ(info.GetSampleRate(), s.rate);
        EXPECT_EQ(info.GetChannelMode(), s.mode);
        EXPECT_EQ(info.GetBitrate(), s.bitrate);
        EXPECT_EQ(info.GetInfoTag(), s.infoTag);
        EXPECT_EQ(info.GetCopyrightBit(), s.copyright);
        EXPECT_EQ(info.GetOriginalBit(), s.original);
        EXPECT_EQ(info.GetFileSize(), ReadFile(Path(s)).size());
        ASSERT_EQ(Samples(s) / s.rate, kWholeSeconds);
        EXPECT_EQ(info.GetDuration(), kWholeSeconds);
    }
}

// Older ffmpeg releases wrote the Info frame at a lower bit rate than the
// stream's (64 kbit/s ahead of 128 kbit/s audio). Such a stream is made here
// from LAME's: its Info frame's header re-encoded at 64 kbit/s and the frame
// cut to the 208 bytes that rate gives (209 with the padding bit), which
// still hold the Info and LAME headers. The bit rate is the stream's, taken
// from the frame behind, and the play time is the frame count's, not twice
// it, as the first frame's rate would have it.
TEST_F(Encoded, InfoFrameBelowTheStreamsBitRate) {
    const Bytes lame = ReadFile(Path(kStreams[0]));  // MPEG-1, 128 kbit/s, 44.1 kHz
    ASSERT_GT(lame.size(), 1000u);
    ASSERT_EQ(lame[2] >> 4, 9);  // 128 kbit/s
    const std::size_t padding = (lame[2] >> 1) & 1;
    Bytes info(lame.begin(), lame.begin() + static_cast<std::ptrdiff_t>(208 + padding));
    info[2] = static_cast<std::uint8_t>((5 << 4) | (lame[2] & 0x0F));  // index 5: 64 kbit/s
    const Bytes stream = info + Bytes(lame.begin() + static_cast<std::ptrdiff_t>(417 + padding), lame.end());
    TempDir dir;
    WriteFile(dir / "ffmpeg-style.mp3", stream);
    CTrackInfo t;
    t.SetPath((dir / "ffmpeg-style.mp3").c_str());
    ASSERT_EQ(CTrackInfo::Load(t, 1), kLoadOk);
    EXPECT_EQ(t.GetBitrate(), 128);
    EXPECT_EQ(t.GetDuration(), kWholeSeconds);
    // The encoder's delay and padding aside, within a few frames of 20.1 s.
    EXPECT_NEAR(static_cast<double>(t.GetDurationMs()), kSeconds * 1000, 200);
}

TEST_F(Encoded, TagsFromTheEncoder) {
    CTrackInfo padded;
    padded.SetPath(Path(kStreams[14]).c_str());
    ASSERT_EQ(CTrackInfo::Load(padded, 1), kLoadOk);
    EXPECT_EQ(padded.GetTagVersion(), 3);  // lame writes ID3v2.3
    EXPECT_GT(padded.GetTagSize(), 100000u);
    EXPECT_EQ(padded.GetHasV1(), 0);

    CTrackInfo v1;
    v1.SetPath(Path(kStreams[15]).c_str());
    ASSERT_EQ(CTrackInfo::Load(v1, 1), kLoadOk);
    EXPECT_EQ(v1.GetTagVersion(), 0);
    EXPECT_EQ(v1.GetHasV1(), 1);
    EXPECT_EQ(v1.GetV1Title().str(), "Title");
    EXPECT_EQ(v1.GetV1Artist().str(), "Artist");
    EXPECT_EQ(v1.GetV1Album().str(), "Album");
    EXPECT_EQ(v1.GetV1Year().str(), "2004");
    EXPECT_EQ(v1.GetV1Comment().str(), "Note");
    EXPECT_EQ(v1.GetV1Track(), 7);
    EXPECT_EQ(v1.GetV1Genre(), 17);  // "Rock" in the ID3v1 genre list
}

TEST_F(Encoded, InspectJsonAgreesWithTheRecord) {
    const Stream* picked[] = {&kStreams[1], &kStreams[4], &kStreams[10], &kStreams[14], &kStreams[15]};
    std::string command = "LC_ALL=C.UTF-8 " + ShellQuote(TAGFIX_CLI) + " inspect --json";
    for (const Stream* s : picked) command += " " + ShellQuote(Path(*s));
    const RunResult r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    for (const Stream* s : picked) {
        SCOPED_TRACE(s->name);
        ASSERT_TRUE(std::getline(lines, line));
        std::map<std::string, std::string> json;
        ASSERT_TRUE(JsonReader::ParseObject(line, json)) << line;
        CTrackInfo info;
        info.SetPath(Path(*s).c_str());
        const std::uint8_t result = CTrackInfo::Load(info, 2);
        ExpectJsonMatchesRecord(json, info, result);
        // And with what the encoder was asked for.
        EXPECT_EQ(json["mpeg_version"], std::to_string(s->version));
        EXPECT_EQ(json["sample_rate"], std::to_string(s->rate));
        EXPECT_EQ(json["channel_mode"], std::to_string(s->mode));
        EXPECT_EQ(json["bitrate"], std::to_string(s->bitrate));
        EXPECT_EQ(json["duration"], std::to_string(kWholeSeconds));
    }
    EXPECT_FALSE(std::getline(lines, line)) << "one line per file";
}


TEST_F(Encoded, AgreesWithMutagen) {
    const std::string python = MutagenPython();
    if (python.empty()) GTEST_SKIP() << "mutagen is not installed (scripts/install-deps fixtures)";
    std::vector<std::string> paths;
    for (const Stream& s : kStreams) paths.push_back(Path(s));
    const std::string sample = std::string(TAGFIX_SHARED_TESTDATA) + "/id3v22-test.mp3";
    if (ReadFile(sample).empty()) {
        std::printf("note: %s is absent; only the encoded streams are compared\n", sample.c_str());
    } else {
        paths.push_back(sample);
    }
    // One line a file: version, sampling rate, channel mode, exact length in
    // seconds (mutagen takes the encoder's delay and padding off), tag size.
    const std::string out = RunPython(python,
                                      "import sys, mutagen.mp3\n"
                                      "for p in sys.argv[1:]:\n"
                                      "    f = mutagen.mp3.MP3(p)\n"
                                      "    v = {1: 1, 2: 2, 2.5: 3}[f.info.version]\n"
                                      "    size = f.tags.size if f.tags is not None else 0\n"
                                      "    print(v, f.info.sample_rate, f.info.mode, f.info.length, size)\n",
                                      paths);
    std::istringstream lines(out);
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        unsigned version = 0, rate = 0, mode = 0, tagSize = 0;
        double length = 0;
        ASSERT_TRUE(lines >> version >> rate >> mode >> length >> tagSize);
        CTrackInfo info;
        info.SetPath(path.c_str());
        ASSERT_EQ(CTrackInfo::Load(info, 1), kLoadOk);
        EXPECT_EQ(info.GetMpegVersion(), version);
        EXPECT_EQ(info.GetSampleRate(), rate);
        EXPECT_EQ(info.GetChannelMode(), mode);
        EXPECT_EQ(info.GetDuration(), static_cast<std::uint16_t>(length));
        // mutagen reads ID3v1-only files as tagged; the ID3v2 size is ours.
        if (info.GetTagVersion() != 0) {
            EXPECT_EQ(info.GetTagSize(), tagSize);
        }
    }
}

TEST_F(Encoded, StreamsTaggedByMutagen) {
    const std::string python = MutagenPython();
    if (python.empty()) GTEST_SKIP() << "mutagen is not installed (scripts/install-deps fixtures)";
    // MPEG-1, 192 kbit/s, no Info frame: the play time is the estimate.
    const Stream& cbr = kStreams[2];
    struct Case {
        int version;
        int padding;
    } cases[] = {{3, 50000}, {4, 50000}, {3, 0}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        SCOPED_TRACE(c.padding);
        const std::string path = dir / "tagged.mp3";
        WriteFile(path, ReadFile(Path(cbr)));
        const std::string out = RunPython(python,
                                          "import sys, mutagen.id3 as i\n"
                                          "t = i.ID3()\n"
                                          "t.add(i.TIT2(encoding=3, text='Song'))\n"
                                          "t.add(i.TPE1(encoding=3, text='Artist'))\n"
                                          "t.save(sys.argv[1], v1=2, v2_version=int(sys.argv[2]),\n"
                                          "       padding=lambda info: int(sys.argv[3]))\n"
                                          "print(i.ID3(sys.argv[1]).size)\n",
                                          {path, std::to_string(c.version), std::to_string(c.padding)});
        CTrackInfo info;
        info.SetPath(path.c_str());
        ASSERT_EQ(CTrackInfo::Load(info, 1), kLoadOk);
        EXPECT_EQ(info.GetTagVersion(), c.version);
        EXPECT_EQ(std::to_string(info.GetTagSize()) + "\n", out);
        EXPECT_EQ(info.GetMpegVersion(), 1);
        EXPECT_EQ(info.GetBitrate(), 192);
        // The tag and its padding in front, the ID3v1 tag behind: not audio.
        EXPECT_EQ(info.GetDuration(), kWholeSeconds);
        EXPECT_EQ(info.GetHasV1(), 1);
        EXPECT_EQ(info.GetV1Title().str(), "Song");
        EXPECT_EQ(info.GetV1Artist().str(), "Artist");
        EXPECT_EQ(info.GetTitle().str(), "Song");
    }
}

// The repair loads every file fully (audio, texts, ID3v1) before it decides,
// and decides on the tag header alone: real streams behind the tags change
// nothing in which files are changed, or in what.
TEST_F(Encoded, RepairChangesExactlyTheVersion23TagsInFrontOfRealStreams) {
    TempDir dir;
    const Bytes vbr = ReadFile(Path(kStreams[6]));    // MPEG-2 VBR with a Xing header
    const Bytes v1 = ReadFile(Path(kStreams[15]));    // MPEG-1 VBR with an ID3v1 tag
    const Bytes tdrc = Frame("TIT2", B({0}) + Text("Song")) + Frame("TDRC", B({0}) + Text("2004"));
    const Bytes fixable = Tag(3, tdrc, 100) + vbr;
    WriteFile(dir / "a.mp3", fixable);
    WriteFile(dir / "b.mp3", Tag(4, tdrc, 100) + v1);
    WriteFile(dir / "c.mp3", Tag(3, tdrc, 100) + v1);
    WriteFile(dir / "d.mp3", vbr);
    const RunResult r = RunCommand(ShellQuote(TAGFIX_CLI) + " repair " + ShellQuote(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir / "a.mp3" + "\n" + dir / "c.mp3" + "\n");
    Bytes want = fixable;
    const std::size_t at = 10 + 10 + 5;  // the second frame's identifier
    std::copy_n("TYER", 4, want.begin() + at);
    EXPECT_EQ(ReadFile(dir / "a.mp3"), want);
    EXPECT_EQ(ReadFile(dir / "b.mp3"), Tag(4, tdrc, 100) + v1);
    EXPECT_EQ(ReadFile(dir / "d.mp3"), vbr);
}
