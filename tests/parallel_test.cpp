// Runs with several jobs against runs with one, on the same trees: the fixture
// tracks, trees of faults (links, hard links, special files, locked and
// read-only files, a tag larger than any read of the load), and a tree of a
// few thousand tracks. Everything the owner is told, in its order (folders,
// decisions with all their facts, log lines, the journal hook's calls), and
// every byte of the tree afterwards must be the same; so must a run that is
// stopped in the middle. Then the command line: the same standard output,
// summary and journal for -j 1, -j 8 and the default, and -j errors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fuzz/SeedTracks.h"
#include "platform/File.h"
#include "repair/Repair.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const Bytes kFixable = Tag(3, Frame("TIT2", kTitle) + Frame("TDRC", kYear), 10) + AudioFrames(2);
constexpr std::size_t kTdrcAt = 10 + 16;  // behind the 16-byte TIT2 frame
constexpr struct timespec kBuilt = {1700000000, 500000000};

// Everything the walk tells its owner, in order, as text.
class EventLog final : public IRepairOwner {
public:
    void AppendLog(const CString& path) override { events.push_back("log " + path.str()); }
    void Refresh() override { events.push_back("refresh"); }
    void OnFileDecided(const FileRepairResult& r) override {
        ++decided;
        events.push_back("decided " + Describe(r));
    }
    void OnFolder(const CString& folder) override {
        events.push_back("folder " + folder.str());
        if (onFolder) onFolder();
    }
    void OnFolderUnreadable(const CString& folder, const std::string& reason) override {
        events.push_back("unreadable " + folder.str() + " " + reason);
    }
    bool StopRequested() override { return stopAfter >= 0 && decided >= stopAfter; }

    static std::string Describe(const FileRepairResult& r) {
        char crc[64];
        std::snprintf(crc, sizeof crc, "%d %llu %02x%02x%02x%02x>%02x%02x%02x%02x", r.crcUpdated ? 1 : 0,
                      static_cast<unsigned long long>(r.crcOffset), r.oldCrc[0], r.oldCrc[1], r.oldCrc[2],
                      r.oldCrc[3], r.newCrc[0], r.newCrc[1], r.newCrc[2], r.newCrc[3]);
        return r.path.str() + " [" + DecisionName(r.decision) + "] id@" + std::to_string(r.idOffset) + " walk " +
               WalkEndName(r.walk.end) + "@" + std::to_string(r.walk.at) + " crc " + crc + " size " +
               std::to_string(r.fileSize) + "/" + std::to_string(r.sizeAfter) + " before " +
               std::to_string(r.modifiedBefore.tv_sec) + "." + std::to_string(r.modifiedBefore.tv_nsec) +
               " keep " + std::to_string(r.keepTimeError) + " why " + r.systemReason;
    }

    std::vector<std::string> events;
    int decided = 0;
    int stopAfter = -1;
    std::function<void()> onFolder;  // on the walk's thread, as each folder is told
};

// Every regular file below root, links not followed, with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) files[entry.path().string()] = ReadFile(entry.path().string());
    }
    return files;
}

// Gives every regular file below root the same modification time, so that
// trees built anew for each run describe themselves alike.
void Settle(const std::string& root) {
    const struct timespec times[2] = {kBuilt, kBuilt};
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << entry.path();
        }
    }
}

struct Outcome {
    RunOutcome outcome;
    std::vector<std::string> events;
    std::map<std::string, Bytes> before, after;
};

using Builder = std::function<void(const std::string& root)>;

// Builds the tree anew at root and runs the repair over it with the jobs.
// batched: the change lines are committed (commitBeforeWrites), so tracks
// are taken in batches.
Outcome RunOn(const std::string& root, const Builder& build, unsigned jobs, bool followLinks, int stopAfter = -1,
          const std::function<void()>& during = {}, bool batched = false,
          const std::function<void()>& onFolder = {}) {
    fs::remove_all(root);
    MakeDirs(root);
    build(root);
    Settle(root);
    Outcome run;
    run.before = Snapshot(root);
    EventLog owner;
    owner.stopAfter = stopAfter;
    owner.onFolder = onFolder;
    RepairOptions options;
    options.jobs = jobs;
    options.followLinks = followLinks;
    options.beforeWrite = [&owner](const FileRepairResult& r) { owner.events.push_back("journal " + r.path.str()); };
    options.afterWrite = [&owner](const FileRepairResult& r) {
        owner.events.push_back("written " + r.path.str() + " " + std::to_string(r.sizeAfter));
    };
    if (batched) options.commitBeforeWrites = [&owner] { owner.events.push_back("commit"); };
    if (during) during();
    run.outcome = RunRepair(owner, CString(root), 1, options);
    run.events = owner.events;
    run.after = Snapshot(root);
    return run;
}

// Sends every track the way a cold disk (each read would wait) or a share
// (no way to tell) would, for one scope; warm files are read by the walk.
struct HeadCacheScope {
    explicit HeadCacheScope(CFile::HeadCache answer) { CFile::InjectHeadCache(answer); }
    ~HeadCacheScope() { CFile::InjectHeadCache(CFile::HeadCache::Read); }
};

void ExpectSameRuns(const Outcome& one, const Outcome& many) {
    EXPECT_EQ(one.outcome, many.outcome);
    ASSERT_EQ(one.events.size(), many.events.size());
    for (std::size_t i = 0; i < one.events.size(); ++i) ASSERT_EQ(one.events[i], many.events[i]) << "event " << i;
    EXPECT_TRUE(one.after == many.after) << "the trees differ afterwards";
}

std::size_t Count(const Outcome& run, const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& e : run.events) n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// The fuzzers' seed tracks, each at the top, in a folder and in a sub-folder.
void FixtureTree(const std::string& root) {
    MakeDirs(root + "/album/disc 2");
    for (const auto& [name, bytes] : seeds::SeedTracks()) {
        WriteFile(root + "/" + name + ".mp3", bytes);
        WriteFile(root + "/album/" + name + ".MP3", bytes);
        WriteFile(root + "/album/disc 2/" + name + ".mp3", bytes);
    }
}

// Links, hard links, special files, a read-only file, a tag larger than the
// most a load reads ahead (decided by a walk on the write descriptor).
void FaultTree(const std::string& root) {
    MakeDirs(root + "/a/b");
    MakeDirs(root + "/outside");
    MakeDirs(root + "/folder.mp3");
    WriteFile(root + "/a/fix.mp3", kFixable);
    WriteFile(root + "/a/b/fix.mp3", kFixable);
    WriteFile(root + "/outside/elsewhere.mp3", kFixable);
    WriteFile(root + "/a/v24.mp3", Tag(4, Frame("TDRC", kYear, SizeForm::Syncsafe), 10) + AudioFrames(2));
    WriteFile(root + "/a/plain.mp3", AudioFrames(3));
    WriteFile(root + "/a/readonly.mp3", kFixable);
    ::chmod((root + "/a/readonly.mp3").c_str(), 0444);
    const Bytes picture = B({0}) + Text("image/png") + B({0, 3, 0}) + Bytes(1300 * 1024, 0x41);
    WriteFile(root + "/a/huge.mp3", Tag(3, Frame("APIC", picture) + Frame("TDRC", kYear), 64) + AudioFrames(2));
    ::link((root + "/a/fix.mp3").c_str(), (root + "/a/hard.mp3").c_str());
    ::symlink("fix.mp3", (root + "/a/link.mp3").c_str());
    ::symlink("gone.mp3", (root + "/a/dangling.mp3").c_str());
    ::symlink("..", (root + "/a/b/up").c_str());
    ::symlink("../outside", (root + "/a/out").c_str());
    ::mkfifo((root + "/a/fifo.mp3").c_str(), 0644);
}

// A few thousand tracks of several kinds in nested folders, with empty ones.
void LargeTree(const std::string& root) {
    const Bytes kinds[] = {
        kFixable,
        Tag(3, Frame("TYER", kYear) + Frame("TDRC", kYear), 10) + AudioFrames(1),
        Tag(4, Frame("TDRC", kYear, SizeForm::Syncsafe), 10) + AudioFrames(1),
        AudioFrames(2),
        Tag(3, Frame("APIC", Bytes(70 * 1024, 7)) + Frame("TDRC", kYear)) + AudioFrames(1),
        Tag(3, Unsynchronise(Frame("PRIV", B({0xFF, 0xE0, 0xFF, 0})) + Frame("TDRC", kYear)), 0, 0x80) +
            AudioFrames(1),
    };
    int n = 0;
    for (int artist = 0; artist < 40; ++artist)
        for (int album = 0; album < 3; ++album) {
            const std::string folder = root + "/artist " + std::to_string(artist) + "/album " + std::to_string(album);
            // Empty folders too: what the owner is told of them queues
            // behind the tracks still being read.
            for (int empty = 0; empty < 12; ++empty) MakeDirs(folder + "/empty " + std::to_string(empty));
            for (int track = 0; track < 21; ++track, ++n)
                WriteFile(folder + "/" + std::to_string(track) + (track % 9 == 8 ? ".txt" : ".mp3"),
                          kinds[(n * 7 + artist) % 6]);
        }
}

struct TreeCase {
    const char* name;
    Builder build;
    bool followLinks;
    const char* seen;  // an event that must be among the run's, or ""
    bool batched = false;
};

TEST(Parallel, ManyJobsTellAndWriteExactlyWhatOneDoes) {
    const TempDir dir;
    const TreeCase cases[] = {
        {"fixtures", FixtureTree, false, ""},
        {"faults", FaultTree, false, "/a/hard.mp3 [already visited by another path]"},
        {"faults, links followed", FaultTree, true, "/a/link.mp3 [already visited by another path]"},
        {"a few thousand tracks", LargeTree, false, ""},
        {"faults, change lines committed in batches", FaultTree, true, "commit", true},
        {"a few thousand tracks, change lines committed in batches", LargeTree, false, "commit", true},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = dir / "tree";
        const Outcome one = RunOn(root, c.build, 1, c.followLinks, -1, {}, c.batched);
        EXPECT_GT(Count(one, "log "), 0u);
        EXPECT_EQ(Count(one, "log "), Count(one, "journal "));
        // Each file is written only after a commit that followed its change
        // line, and a commit serves more than one file.
        if (c.batched) {
            EXPECT_LT(Count(one, "commit"), Count(one, "journal ")) << "no batch held two files";
            std::set<std::string> uncommitted, committed;
            for (const std::string& e : one.events) {
                if (e.rfind("journal ", 0) == 0) uncommitted.insert(e.substr(8));
                if (e == "commit") committed.merge(uncommitted);
                if (e.rfind("written ", 0) == 0) {
                    EXPECT_TRUE(committed.count(e.substr(8, e.rfind(' ') - 8))) << e << " before its commit";
                }
            }
        }
        bool seen = false;
        for (const std::string& e : one.events) seen |= e.find(c.seen) != std::string::npos;
        EXPECT_TRUE(seen) << c.seen;
        // Tracks read by the walk where they are cached, by the pool where
        // a read would wait or none can tell.
        const struct {
            unsigned jobs;
            CFile::HeadCache cache;
        } hands[] = {{2, CFile::HeadCache::Read},
                     {8, CFile::HeadCache::NotCached},
                     {8, CFile::HeadCache::CannotTell},
                     {kMaxRepairJobs, CFile::HeadCache::Read}};
        for (const auto& hand : hands) {
            SCOPED_TRACE(std::to_string(hand.jobs) + " jobs, cache answer " + std::to_string(int(hand.cache)));
            HeadCacheScope scope(hand.cache);
            ExpectSameRuns(one, RunOn(root, c.build, hand.jobs, c.followLinks, -1, {}, c.batched));
        }
        // Some folders warm and some cold: tracks the walk read itself wait
        // behind those still on the pool, and are taken at once where none is.
        SCOPED_TRACE("8 jobs, folders warm and cold in turn");
        HeadCacheScope scope(CFile::HeadCache::NotCached);
        int folders = 0;
        const auto turn = [&folders] {
            CFile::InjectHeadCache(++folders % 3 ? CFile::HeadCache::Read : CFile::HeadCache::NotCached);
        };
        ExpectSameRuns(one, RunOn(root, c.build, 8, c.followLinks, -1, {}, c.batched, turn));
    }
}

// A lock held by another open file description binds within this process
// too: the locked track is passed over, exactly as with one job.
TEST(Parallel, ALockedTrackIsPassedOverAsWithOneJob) {
    const TempDir dir;
    const std::string root = dir / "tree";
    int fd = -1;
    const auto lock = [&] {
        fd = ::open((root + "/a/fix.mp3").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    };
    const Outcome one = RunOn(root, FaultTree, 1, false, -1, lock);
    ::close(fd);
    const Outcome many = RunOn(root, FaultTree, 8, false, -1, lock);
    ::close(fd);
    ExpectSameRuns(one, many);
    bool locked = false;
    for (const std::string& e : many.events) locked |= e.find("fix.mp3 [locked]") != std::string::npos;
    EXPECT_TRUE(locked);
}

// Stopped after some files were decided, with files still being read: the
// run ends where one job's would, each file untouched or repaired, and the
// journal hook was called for exactly the files written. Where change lines
// are committed in batches, the stop still falls between two files: the
// rest of the batch has its change lines but is not written.
TEST(Parallel, AStopInTheMiddleLeavesEachFileWholeAndTheJournalComplete) {
    const TempDir dir;
    const std::string root = dir / "tree";
    const Builder fixables = [](const std::string& r) {
        for (int folder = 0; folder < 8; ++folder) {
            MakeDirs(r + "/" + std::to_string(folder));
            for (int i = 0; i < 50; ++i) WriteFile(r + "/" + std::to_string(folder) + "/" + std::to_string(i) + ".mp3", kFixable);
        }
    };
    for (bool batched : {false, true}) {
        for (int stopAfter : {0, 1, 37, 120, 399}) {
            SCOPED_TRACE(std::to_string(stopAfter) + (batched ? ", batched" : ""));
            const Outcome one = RunOn(root, fixables, 1, false, stopAfter, {}, batched);
            // Every track on the pool, still being read when the stop comes.
            HeadCacheScope scope(CFile::HeadCache::NotCached);
            const Outcome many = RunOn(root, fixables, 8, false, stopAfter, {}, batched);
            ExpectSameRuns(one, many);
            EXPECT_EQ(many.outcome, RunOutcome::Stopped);
            EXPECT_EQ(Count(many, "log "), static_cast<std::size_t>(stopAfter));
            std::vector<std::string> journal, written;
            for (const std::string& e : many.events) {
                if (e.rfind("journal ", 0) == 0) journal.push_back(e.substr(8));
                if (e.rfind("log ", 0) == 0) written.push_back(e.substr(4));
            }
            if (batched) {
                ASSERT_GE(journal.size(), written.size());
                EXPECT_TRUE(std::equal(written.begin(), written.end(), journal.begin()));
            } else {
                EXPECT_EQ(journal, written);
            }
            std::size_t changed = 0;
            for (const auto& [path, bytes] : many.after) {
                Bytes fixed = many.before.at(path);
                std::memcpy(fixed.data() + kTdrcAt, "TYER", 4);
                const bool repaired = bytes == fixed;
                EXPECT_TRUE(repaired || bytes == many.before.at(path)) << path;
                changed += repaired;
                EXPECT_EQ(repaired, std::find(written.begin(), written.end(), path) != written.end()) << path;
            }
            EXPECT_EQ(changed, written.size());
        }
    }
}

std::string WithoutTimes(std::string text) {
    text = std::regex_replace(text, std::regex(R"(inspected in [0-9.]+ s)"), "inspected in S s");
    // Each run writes a copy of the tree: its own inodes, its own change times.
    text = std::regex_replace(text, std::regex(R"( dev=\d+ ino=\d+)"), " dev=D ino=I");
    text = std::regex_replace(text, std::regex(R"( ctime=\d+\.\d+)"), " ctime=C");
    return std::regex_replace(text, std::regex(R"(repair \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "repair TIME");
}

TEST(Parallel, TheCommandLinePrintsAndJournalsTheSameForAnyJobs) {
    const TempDir dir;
    const std::string root = dir / "tree";
    const std::string journal = dir / "journal";
    struct Output {
        RunResult run;
        std::string journal;
        std::map<std::string, Bytes> after;
    };
    const auto run = [&](const std::string& jobs) {
        fs::remove_all(root);
        std::remove(journal.c_str());
        MakeDirs(root);
        LargeTree(root);
        FaultTree(root + "/faults");
        Settle(root);
        Output out;
        out.run = RunCommand(Cli("repair -rv --keep-mtime " + jobs + " --journal " + ShellQuote(journal) + " " +
                                 ShellQuote(root)));
        const Bytes j = ReadFile(journal);
        out.journal = WithoutTimes(std::string(j.begin(), j.end()));
        out.after = Snapshot(root);
        return out;
    };
    const Output one = run("-j 1");
    EXPECT_NE(one.run.out.find("\n"), std::string::npos);
    for (const char* jobs : {"-j 8", "--jobs=3", "-j64", ""}) {
        SCOPED_TRACE(jobs);
        const Output many = run(jobs);
        EXPECT_EQ(many.run.status, one.run.status);
        EXPECT_EQ(many.run.out, one.run.out);
        EXPECT_EQ(WithoutTimes(many.run.err), WithoutTimes(one.run.err));
        EXPECT_EQ(many.journal, one.journal);
        EXPECT_TRUE(many.after == one.after);
    }
}

TEST(Parallel, JobsOutsideOneToTheMostAreUsageErrors) {
    const TempDir dir;
    WriteFile(dir / "a.mp3", kFixable);
    for (const char* jobs : {"-j 0", "-j -1", "--jobs=-8", "-j 65", "-j 99999999999999999999", "-j 4x", "-j ''",
                             "--jobs= 2", "-j"}) {
        SCOPED_TRACE(jobs);
        const RunResult r = RunCommand(Cli(std::string("repair ") + ShellQuote(dir.path()) + " " + jobs));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("tagfix-cli repair: "), std::string::npos) << r.err;
        EXPECT_TRUE(ReadFile(dir / "a.mp3") == kFixable);
    }
    const RunResult most = RunCommand(Cli("repair -j 64 " + ShellQuote(dir.path())));
    EXPECT_EQ(most.status, 0) << most.err;
    EXPECT_EQ(most.out, dir / "a.mp3" + "\n");
}

}  // namespace
