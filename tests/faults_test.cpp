// Faults met on real trees, end to end: files that vanish or cannot be read,
// read-only files and folders, locks held by another process, writes that
// fail, link loops, links out of the tree, dangling links, names that are not
// UTF-8, very deep and very wide folders. For each, what the user sees (the
// log lines, the message, the exit status) and that no byte of any file
// changes that should not.
//
// Permissions do not bind root, and the tests run as root in CI: where a case
// needs them, tagfix-cli runs as the user "nobody" (setpriv) on a tree given
// to that user, so that the case means what it says.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/File.h"
#include "platform/FileException.h"
#include "repair/Repair.h"
#include "support/RecordingOwner.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const Bytes kFixable =
    Tag(3, Frame("TIT2", B({0}) + Text("Title")) + Frame("TDRC", B({0}) + Text("2004")), 10) + AudioFrames(2);
constexpr std::size_t kTdrcAt = 10 + 16;  // behind the 16-byte TIT2 frame
const Bytes kVersion24 = Tag(4, Frame("TDRC", B({0}) + Text("2004"), SizeForm::Syncsafe), 10) + AudioFrames(2);

Bytes Fixed(Bytes b) {
    if (b.size() >= kTdrcAt + 4) std::memcpy(b.data() + kTdrcAt, "TYER", 4);
    return b;
}

const char kDone[] = "tagfix-cli: Editing is complete\n";
constexpr unsigned kNobody = 65534;  // uid and gid of "nobody" on Debian

// Every regular file below root, links not followed, with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& root) {
    std::map<std::string, Bytes> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files[it->path().string()] = ReadFile(it->path().string());
    }
    return files;
}

// The snapshot after a run: the files named changed read "TYER" where
// "TDRC" stood, everything else is as it was.
void ExpectTree(const std::map<std::string, Bytes>& before, const std::map<std::string, Bytes>& after,
                const std::vector<std::string>& changed) {
    std::map<std::string, Bytes> expected = before;
    for (const std::string& path : changed) {
        ASSERT_TRUE(expected.count(path)) << path;
        expected[path] = Fixed(expected[path]);
    }
    for (const auto& [path, bytes] : expected) {
        const auto it = after.find(path);
        if (it == after.end()) ADD_FAILURE() << path << " is gone";
        else EXPECT_TRUE(it->second == bytes) << path << (bytes == before.at(path) ? " changed" : " not repaired");
    }
}


std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

std::string PassedOver(const char* reason, const std::string& path) {
    return std::string("passed over (") + reason + "): " + path;
}

bool IsRoot() { return ::geteuid() == 0; }

// The command prefix that runs tagfix-cli as an ordinary user: empty when
// the tests already run as one; "nobody" through setpriv when they run as
// root, the tree handed to that user first. False when that cannot be had.
bool Unprivileged(const std::string& tree, std::string& prefix) {
    prefix.clear();
    if (!IsRoot()) return true;
    if (RunCommand("command -v setpriv").status != 0) return false;
    // The user must reach the tree: its temporary folder and every folder below.
    const std::string id = std::to_string(kNobody);
    if (std::system(("chown -R -h " + id + ":" + id + " " + ShellQuote(tree) + " && chmod 0755 " + ShellQuote(tree)).c_str()) != 0)
        return false;
    prefix = "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups -- ";
    return true;
}

void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }
void Link(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// Gives the injected write failure back however the test ends.
struct WriteFailureGuard {
    ~WriteFailureGuard() { CFile::InjectWriteFailure(0); }
};

}  // namespace

TEST(Faults, FilesAndFoldersThatVanishBetweenTheListingAndTheLoad) {
    TempDir dir;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "sub/d.mp3", "sub2/e.mp3"}) {
        MakeDirs(fs::path(dir / name).parent_path().string());
        WriteFile(dir / name, kFixable);
    }
    const auto before = Snapshot(dir.path());
    RecordingOwner owner;
    // The folder has been listed when the walk enters it; take b.mp3 and
    // sub2 away before any entry is handled.
    owner.onFolder = [&](const std::string& folder) {
        if (folder != dir.path()) return;
        ::unlink((dir / "b.mp3").c_str());
        fs::remove_all(dir / "sub2");
    };
    EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 1), RunOutcome::Done);
    EXPECT_EQ(owner.lines, (std::vector<std::string>{dir / "a.mp3", dir / "c.mp3", dir / "sub/d.mp3"}));
    EXPECT_EQ(owner.decided[dir / "b.mp3"], FileDecision::CannotOpen) << DecisionName(owner.decided[dir / "b.mp3"]);
    auto expected = before;
    expected.erase(dir / "b.mp3");
    expected.erase(dir / "sub2/e.mp3");
    ExpectTree(expected, Snapshot(dir.path()), {dir / "a.mp3", dir / "c.mp3", dir / "sub/d.mp3"});
}

// A folder that cannot be listed is passed over silently, as a file that
// cannot be read is; the run goes on and ends as done.
TEST(Faults, FoldersAndFilesThatCannotBeRead) {
    TempDir dir;
    const std::string top = dir / "music";
    for (const char* name : {"a.mp3", "closed/x.mp3", "listonly/y.mp3", "z.mp3", "unreadable.mp3"}) {
        MakeDirs(fs::path(top + "/" + name).parent_path().string());
        WriteFile(top + "/" + name, kFixable);
    }
    std::string as;
    if (!Unprivileged(dir.path(), as)) GTEST_SKIP() << "running as root without setpriv: permissions do not bind";
    const auto before = Snapshot(dir.path());
    Chmod(top + "/closed", 0);             // neither listed nor entered
    Chmod(top + "/listonly", 0444);        // listed, but its entries cannot be reached
    Chmod(top + "/unreadable.mp3", 0200);  // may be written, not read

    // Each skip is said on standard error with the system's reason, also
    // without --verbose, and the status tells the run was not complete.
    const std::string denied = std::strerror(EACCES);
    RunResult r = RunCommand(as + Cli("repair --recursive --verbose " + ShellQuote(top)));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{top + "/a.mp3",
                                                       PassedOver(("could not be opened: " + denied).c_str(), top + "/listonly/y.mp3"),
                                                       PassedOver(("could not be opened: " + denied).c_str(), top + "/unreadable.mp3"),
                                                       top + "/z.mp3"}));
    for (const std::string& line : {top + "/closed: folder not read: " + denied,
                                    top + "/listonly/y.mp3: not changed: could not be opened: " + denied,
                                    top + "/unreadable.mp3: not changed: could not be opened: " + denied})
        EXPECT_NE(r.err.find("tagfix-cli: " + line + "\n"), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find("  folders not read: 1\n"), std::string::npos) << r.err;
    EXPECT_EQ(LastLine(r.err), kDone) << r.err;
    Chmod(top + "/closed", 0755);
    Chmod(top + "/listonly", 0755);
    ExpectTree(before, Snapshot(dir.path()), {top + "/a.mp3", top + "/z.mp3"});

    // A top folder that cannot be listed exists all the same, but nothing in it was looked at.
    Chmod(top, 0311);
    r = RunCommand(as + Cli("repair --recursive " + ShellQuote(top)));
    Chmod(top, 0755);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("tagfix-cli: " + top + ": folder not read: " + denied + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(LastLine(r.err), kDone);
}

// Read-only files are passed over, for root too; a read-only folder is no
// reason to pass its files over: their bytes are written in place.
void BuildReadOnlyTree(const std::string& top) {
    for (const char* name : {"a.mp3", "ro.mp3", "none.mp3", "rofolder/in.mp3"}) {
        MakeDirs(fs::path(top + "/" + name).parent_path().string());
        WriteFile(top + "/" + name, kFixable);
    }
    Chmod(top + "/ro.mp3", 0444);
    Chmod(top + "/none.mp3", 0);
    Chmod(top + "/rofolder", 0555);
}

TEST(Faults, ReadOnlyFilesAndFolders) {
    {
        SCOPED_TRACE("in the process, as " + std::string(IsRoot() ? "root" : "the test's user"));
        TempDir dir;
        const std::string top = dir / "music";
        BuildReadOnlyTree(top);
        RecordingOwner owner;
        EXPECT_EQ(RunRepair(owner, top.c_str(), 1), RunOutcome::Done);
        EXPECT_EQ(owner.lines, (std::vector<std::string>{top + "/a.mp3", top + "/rofolder/in.mp3"}));
        EXPECT_EQ(owner.decided[top + "/ro.mp3"], FileDecision::ReadOnly);
        // Root reads a file without any permission bit; no one else does.
        EXPECT_EQ(owner.decided[top + "/none.mp3"], IsRoot() ? FileDecision::ReadOnly : FileDecision::CannotOpen);
        EXPECT_EQ(ReadFile(top + "/ro.mp3"), kFixable);
        EXPECT_EQ(ReadFile(top + "/rofolder/in.mp3"), Fixed(kFixable));
        Chmod(top + "/none.mp3", 0644);
        EXPECT_EQ(ReadFile(top + "/none.mp3"), kFixable);
    }
    TempDir dir;
    const std::string top = dir / "music";
    BuildReadOnlyTree(top);
    std::string as;
    if (!Unprivileged(dir.path(), as)) GTEST_SKIP() << "running as root without setpriv: permissions do not bind";
    SCOPED_TRACE("tagfix-cli as an ordinary user");
    const RunResult r = RunCommand(as + Cli("repair -r -v " + ShellQuote(top)));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{top + "/a.mp3",
                                                       PassedOver("could not be opened: Permission denied", top + "/none.mp3"),
                                                       PassedOver("read-only", top + "/ro.mp3"),
                                                       top + "/rofolder/in.mp3"}));
    EXPECT_EQ(LastLine(r.err), kDone) << r.err;
    Chmod(top + "/none.mp3", 0644);
    for (const char* name : {"ro.mp3", "none.mp3"}) EXPECT_EQ(ReadFile(top + "/" + name), kFixable) << name;
    for (const char* name : {"a.mp3", "rofolder/in.mp3"}) EXPECT_EQ(ReadFile(top + "/" + name), Fixed(kFixable)) << name;
}

// A file that another process holds locked is passed over; the run goes on.
TEST(Faults, AFileLockedByAnotherProcess) {
    TempDir dir;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) WriteFile(dir / name, kFixable);
    const auto before = Snapshot(dir.path());

    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open((dir / "b.mp3").c_str(), O_RDONLY);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char ok = 'n';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    RecordingOwner owner;
    EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 0), RunOutcome::Done);
    EXPECT_EQ(owner.lines, (std::vector<std::string>{dir / "a.mp3", dir / "c.mp3"}));
    EXPECT_EQ(owner.decided[dir / "b.mp3"], FileDecision::Locked);
    ExpectTree(before, Snapshot(dir.path()), {dir / "a.mp3", dir / "c.mp3"});

    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

    // Once the lock is gone, a second run repairs it.
    RecordingOwner again;
    RunRepair(again, dir.path().c_str(), 0);
    EXPECT_EQ(again.lines, std::vector<std::string>{dir / "b.mp3"});

    // The same through tagfix-cli, with flock(1) holding the lock.
    if (RunCommand("command -v flock").status != 0) GTEST_SKIP() << "flock(1) is not installed";
    WriteFile(dir / "d.mp3", kFixable);
    WriteFile(dir / "e.mp3", kFixable);
    const RunResult r = RunCommand("flock -o " + ShellQuote(dir / "e.mp3") + " " + Cli("repair -v " + ShellQuote(dir.path())));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{PassedOver("TYER comes first", dir / "a.mp3"),
                                        PassedOver("TYER comes first", dir / "b.mp3"),
                                        PassedOver("TYER comes first", dir / "c.mp3"), dir / "d.mp3",
                                        PassedOver("locked", dir / "e.mp3")}));
    EXPECT_EQ(LastLine(r.err), kDone) << r.err;
    EXPECT_EQ(ReadFile(dir / "e.mp3"), kFixable);
}

// A write that fails ends the run where it happens: the lines logged so far
// stay, the file whose write failed is not listed, and no later file is touched.
TEST(Faults, AWriteThatFailsEndsTheRun) {
    WriteFailureGuard guard;
    TempDir dir;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) WriteFile(dir / name, kFixable);
    const auto before = Snapshot(dir.path());
    RecordingOwner owner;
    owner.onLog = [](const std::string&) { CFile::InjectWriteFailure(EIO); };  // from the second file on
    try {
        RunRepair(owner, dir.path().c_str(), 0);
        ADD_FAILURE() << "the run ended as done";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.GetFileName().str(), dir / "b.mp3");
        EXPECT_EQ(e.GetErrno(), EIO);
        EXPECT_EQ(e.GetReason(), std::strerror(EIO));
    }
    EXPECT_EQ(owner.lines, std::vector<std::string>{dir / "a.mp3"});
    ExpectTree(before, Snapshot(dir.path()), {dir / "a.mp3"});
}

// The same through tagfix-cli, with a write the kernel itself refuses: under
// a file size limit below the identifier's offset, pwrite fails with EFBIG
// (SIGXFSZ ignored), though the file would not grow. The user sees the paths
// changed so far, then the file and the system's reason; status 1; no done.
TEST(Faults, AWriteTheSystemRefusesEndsTheRunWithTheFileAndTheReason) {
    TempDir dir;
    const Bytes far = Tag(3, Frame("PRIV", Bytes(2000, 0x20)) + Frame("TDRC", B({0}) + Text("2004")), 10) +
                      AudioFrames(2);  // the identifier at 2020, past a limit of 512 or 1024 bytes
    WriteFile(dir / "a.mp3", kFixable);
    WriteFile(dir / "b.mp3", far);
    WriteFile(dir / "c.mp3", kFixable);
    const auto before = Snapshot(dir.path());
    const RunResult r = RunCommand("sh -c " + ShellQuote("trap '' XFSZ; ulimit -f 1 && exec \"$0\" repair \"$1\"") +
                                   " " + ShellQuote(TAGFIX_CLI) + " " + ShellQuote(dir.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir / "a.mp3" + "\n");
    EXPECT_EQ(LastLine(r.err), "tagfix-cli: " + dir / "b.mp3" + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_EQ(r.err.find(kDone), std::string::npos) << r.err;
    ExpectTree(before, Snapshot(dir.path()), {dir / "a.mp3"});
}

// A journal at a device, or at a link, is refused before the run begins:
// the journal is appended to only where it is a regular file of its own,
// so that --journal cannot be made to write into whatever a path points
// at. No file is changed, none is listed.
TEST(Faults, AJournalThatIsNoRegularFileIsRefused) {
    TempDir dir;
    WriteFile(dir / "a.mp3", kFixable);
    WriteFile(dir / "target", Text("kept\n"));
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    struct Case {
        std::string journal;
        std::string reason;
    } cases[] = {
        {"/dev/full", "not a regular file"},
        {dir.path(), std::strerror(EISDIR)},
        {dir / "link", "a symbolic link, not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.journal);
        const RunResult r = RunCommand(Cli("repair --journal " + ShellQuote(c.journal) + " " + ShellQuote(dir.path())));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.journal + ": cannot open the journal: " + c.reason), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(dir / "a.mp3"), kFixable);
        EXPECT_EQ(ReadFile(dir / "target"), Text("kept\n"));
    }
}

// Real file systems where a mount can be had (a private mount namespace, so
// nothing leaks out of the test): a full tmpfs takes the repair all the same,
// since it writes four bytes in place and never grows a file, but refuses a
// journal; a read-only bind mount refuses the open for writing.
TEST(Faults, FullAndReadOnlyFileSystems) {
    TempDir dir;
    const std::string mnt = dir / "mnt", src = dir / "src";
    MakeDirs(mnt);
    MakeDirs(src);
    if (RunCommand("unshare -m sh -c " + ShellQuote("mount -t tmpfs -o size=64k tmpfs " + ShellQuote(mnt))).status != 0)
        GTEST_SKIP() << "no mount namespace or no mount permitted here: the real devices are not tested";
    WriteFile(src + "/a.mp3", kFixable);
    // Mounts a 64 KiB tmpfs, copies the track in, fills the rest, runs
    // tagfix-cli with the given arguments and copies the track back out.
    const auto onFullTmpfs = [&](const std::string& args) {
        const std::string script =
            "set -e; mount -t tmpfs -o size=64k tmpfs \"$1\"; cp \"$2\"/a.mp3 \"$1\"/; "
            "dd if=/dev/zero of=\"$1\"/fill bs=4096 2>/dev/null || true; s=0; " +
            Cli(args) + " || s=$?; cp \"$1\"/a.mp3 \"$2\"/after.mp3; exit $s";
        return RunCommand("unshare -m sh -c " + ShellQuote(script) + " sh " + ShellQuote(mnt) + " " + ShellQuote(src));
    };
    {
        SCOPED_TRACE("full tmpfs");
        const RunResult r = onFullTmpfs("repair \"$1\"");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, mnt + "/a.mp3\n");
        EXPECT_EQ(ReadFile(src + "/after.mp3"), Fixed(kFixable));
    }
    {
        SCOPED_TRACE("journal on the full tmpfs");
        const RunResult r = onFullTmpfs("repair --journal \"$1\"/journal \"$1\"");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(LastLine(r.err), "tagfix-cli: " + mnt + "/journal: " + std::strerror(ENOSPC) + "\n");
        EXPECT_EQ(r.err.find(kDone), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(src + "/after.mp3"), kFixable);
        ::unlink((src + "/after.mp3").c_str());
    }
    {
        SCOPED_TRACE("read-only bind mount");
        const std::string script = "set -e; mount --bind \"$2\" \"$1\"; mount -o remount,ro,bind \"$1\"; " +
                                   Cli("repair -v \"$1\"");
        const RunResult r =
            RunCommand("unshare -m sh -c " + ShellQuote(script) + " sh " + ShellQuote(mnt) + " " + ShellQuote(src));
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(Lines(r.out), std::vector<std::string>{
                                    PassedOver((std::string("could not be opened: ") + std::strerror(EROFS)).c_str(),
                                               mnt + "/a.mp3")});
        EXPECT_EQ(ReadFile(src + "/a.mp3"), kFixable);
    }
}

// Links inside the tree are passed over unless -L asks for them; followed,
// every folder and file is visited once, so loops end and each file is
// listed once, by the first path that reaches it.
TEST(Faults, SymlinkLoops) {
    TempDir dir;
    const std::string top = dir / "music";
    for (const char* name : {"a.mp3", "sub/b.mp3", "A/c.mp3", "B/d.mp3"}) {
        MakeDirs(fs::path(top + "/" + name).parent_path().string());
        WriteFile(top + "/" + name, kFixable);
    }
    Link(".", top + "/self");
    Link("..", top + "/sub/up");
    Link("../B", top + "/A/toB");  // A and B lead to each other
    Link("../A", top + "/B/toA");
    Link("loop.mp3", top + "/loop.mp3");
    Link("y.mp3", top + "/x.mp3");
    Link("x.mp3", top + "/y.mp3");
    const char* link = "a symbolic link, not followed";
    const std::string loops = std::string("could not be opened: ") + std::strerror(ELOOP);
    const struct {
        const char* options;
        int status;
        std::vector<std::string> out;
    } cases[] = {
        {"-r -v", 0,
         {top + "/A/c.mp3", PassedOver(link, top + "/A/toB"), top + "/B/d.mp3", PassedOver(link, top + "/B/toA"),
          top + "/a.mp3", PassedOver(link, top + "/loop.mp3"), PassedOver(link, top + "/self"), top + "/sub/b.mp3",
          PassedOver(link, top + "/sub/up"), PassedOver(link, top + "/x.mp3"), PassedOver(link, top + "/y.mp3")}},
        {"-r -v -L", 3,
         {top + "/A/c.mp3",
          top + "/A/toB/d.mp3",  // B, reached through A first, is not walked again
          top + "/a.mp3", PassedOver(loops.c_str(), top + "/loop.mp3"), top + "/sub/b.mp3",
          PassedOver(loops.c_str(), top + "/x.mp3"), PassedOver(loops.c_str(), top + "/y.mp3")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        for (const char* name : {"a.mp3", "sub/b.mp3", "A/c.mp3", "B/d.mp3"}) WriteFile(top + "/" + name, kFixable);
        const auto before = Snapshot(dir.path());
        const RunResult r = RunCommand(Cli(std::string("repair ") + c.options + " " + ShellQuote(top)));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(Lines(r.out), c.out);
        EXPECT_EQ(LastLine(r.err), kDone) << r.err;
        ExpectTree(before, Snapshot(dir.path()), {top + "/a.mp3", top + "/sub/b.mp3", top + "/A/c.mp3", top + "/B/d.mp3"});
    }
}

// By default no link in the tree is followed: a link to a file or a folder
// outside stays outside. With -L a link's target is written only where it
// passes every test a file in the tree must pass; the link stays a link. A
// dangling link followed is a file that cannot be opened.
TEST(Faults, LinksOutOfTheTreeAndDanglingLinks) {
    TempDir dir;
    const std::string top = dir / "music", out = dir / "elsewhere", outFolder = dir / "folder";
    MakeDirs(top);
    MakeDirs(out);
    MakeDirs(outFolder);
    Link(out + "/real.mp3", top + "/link.mp3");
    Link(out + "/ro.mp3", top + "/ro.mp3");
    Link(out + "/v24.mp3", top + "/v24.mp3");
    Link(out + "/other.mp3", top + "/other.txt");  // the name of the link is what counts
    Link(outFolder, top + "/linked");
    Link(dir / "missing.mp3", top + "/gone.mp3");
    Link(dir / "missing", top + "/gonefolder");
    const char* link = "a symbolic link, not followed";
    const std::string gone = std::string("could not be opened: ") + std::strerror(ENOENT);
    const struct {
        const char* options;
        int status;
        std::vector<std::string> out;
        std::vector<std::string> changed;
    } cases[] = {
        {"-r -v", 0,
         {top + "/a.mp3", PassedOver(link, top + "/gone.mp3"), PassedOver(link, top + "/link.mp3"),
          PassedOver(link, top + "/linked"), PassedOver(link, top + "/ro.mp3"), PassedOver(link, top + "/v24.mp3")},
         {top + "/a.mp3"}},
        {"-r -v --follow-symlinks", 3,
         {top + "/a.mp3", PassedOver(gone.c_str(), top + "/gone.mp3"), top + "/link.mp3", top + "/linked/deep.mp3",
          PassedOver("read-only", top + "/ro.mp3"), PassedOver("not version 2.3", top + "/v24.mp3")},
         {top + "/a.mp3", out + "/real.mp3", outFolder + "/deep.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        WriteFile(out + "/real.mp3", kFixable);
        WriteFile(out + "/ro.mp3", kFixable);
        WriteFile(out + "/v24.mp3", kVersion24);
        WriteFile(out + "/other.mp3", kFixable);
        WriteFile(outFolder + "/deep.mp3", kFixable);
        WriteFile(top + "/a.mp3", kFixable);
        Chmod(out + "/ro.mp3", 0444);
        const auto before = Snapshot(dir.path());
        const RunResult r = RunCommand(Cli(std::string("repair ") + c.options + " " + ShellQuote(top)));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(Lines(r.out), c.out);
        EXPECT_EQ(LastLine(r.err), kDone) << r.err;
        ExpectTree(before, Snapshot(dir.path()), c.changed);
        struct stat st {};
        ASSERT_EQ(::lstat((top + "/link.mp3").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        Chmod(out + "/ro.mp3", 0644);
    }
}

// Things named like tracks that are not files: a FIFO no one writes to, an
// endless device, a folder met without --recursive. None may hang the run or
// be read; each is passed over.
TEST(Faults, SpecialFilesNamedLikeTracks) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.mp3").c_str(), 0644), 0);
    Link("/dev/zero", dir / "zero.mp3");
    MakeDirs(dir / "folder.mp3");
    WriteFile(dir / "folder.mp3/inner.mp3", kFixable);
    WriteFile(dir / "z.mp3", kFixable);
    for (const char* options : {"-v", "-v -L"}) {
        SCOPED_TRACE(options);
        WriteFile(dir / "z.mp3", kFixable);
        const RunResult r = RunCommand(Cli(std::string("repair ") + options + " " + ShellQuote(dir.path())));
        EXPECT_EQ(r.status, 0) << r.err;
        const bool follow = std::strstr(options, "-L") != nullptr;
        EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                    PassedOver("not a regular file", dir / "fifo.mp3"),
                                    PassedOver("not a regular file", dir / "folder.mp3"), dir / "z.mp3",
                                    PassedOver(follow ? "not a regular file" : "a symbolic link, not followed",
                                               dir / "zero.mp3")}));
        EXPECT_EQ(ReadFile(dir / "folder.mp3/inner.mp3"), kFixable);
        // Only the one track was looked into; the others are counted apart.
        EXPECT_NE(r.err.find(" 1 .mp3 files inspected"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("  passed over: 0\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("  other entries named like tracks, not inspected: 3\n"), std::string::npos) << r.err;
    }
}

// Names are bytes: Shift_JIS and Latin-1 names are walked, repaired and
// logged exactly as they stand, without any conversion.
TEST(Faults, NamesThatAreNotUtf8) {
    TempDir dir;
    const std::string sjisFile = "\x83\x65\x83\x58\x83\x67.mp3";  // テスト.mp3
    const std::string sjisFolder = "\x89\xb9\x8a\x79";             // 音楽
    const std::string sjisTrack = "\x8b\xc8\x82\x50.MP3";          // 曲１.MP3
    const std::string latin1 = "caf\xe9.mp3";
    MakeDirs(dir / sjisFolder);
    WriteFile(dir / sjisFile, kFixable);
    WriteFile(dir / sjisFolder + "/" + sjisTrack, kFixable);
    WriteFile(dir / latin1, kFixable);
    const auto before = Snapshot(dir.path());
    const std::vector<std::string> changed = {dir / latin1, dir / sjisFile, dir / sjisFolder + "/" + sjisTrack};

    const RunResult r = RunCommand(Cli("repair -r " + ShellQuote(dir.path())));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), changed);  // in byte order: 'c' < 0x83 < 0x89
    EXPECT_EQ(LastLine(r.err), kDone);
    ExpectTree(before, Snapshot(dir.path()), changed);

    // The walk hands the owner the same bytes.
    RecordingOwner owner;
    for (const std::string& path : changed) WriteFile(path, kFixable);
    RunRepair(owner, dir.path().c_str(), 1);
    EXPECT_EQ(owner.lines, changed);
}

TEST(Faults, ATreeAHundredLevelsDeep) {
    TempDir dir;
    std::string level = dir.path();
    std::vector<std::string> expected;
    for (int depth = 1; depth <= 100; ++depth) {
        level += "/d";
        MakeDirs(level);
        if (depth == 1 || depth == 50 || depth == 100) {
            WriteFile(level + "/t.mp3", kFixable);
            expected.insert(expected.begin(), level + "/t.mp3");  // the deepest is met first
        }
    }
    WriteFile(dir / "z.mp3", kFixable);
    const auto before = Snapshot(dir.path());

    RunResult r = RunCommand(Cli("repair " + ShellQuote(dir.path())));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{dir / "z.mp3"});
    r = RunCommand(Cli("repair --recursive " + ShellQuote(dir.path())));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Lines(r.out), expected);  // z.mp3 was repaired by the first run
    EXPECT_EQ(LastLine(r.err), kDone);
    expected.push_back(dir / "z.mp3");
    ExpectTree(before, Snapshot(dir.path()), expected);
}

// Past the system's path limit (PATH_MAX, 4096 bytes) a folder could not be
// named to the user or to an undo: the walk passes it over like any folder
// it cannot read, says so, and the run ends as done with status 3.
TEST(Faults, ATreeDeeperThanThePathLimit) {
    TempDir dir;
    const std::string name(60, 'n');
    // remove_all cannot reach this deep by path; rm can, however the test ends.
    struct RemoveDeep {
        std::string path;
        ~RemoveDeep() { RunCommand("rm -rf " + ShellQuote(path)); }
    } removeDeep{dir / name};
    std::string level = dir.path();
    std::string shallow;
    // Built relative to each folder's descriptor: the full paths are too long.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int depth = 1; depth <= 100; ++depth) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        level += "/" + name;
        if (depth == 10 || depth == 100) {
            const int track = ::openat(fd, "t.mp3", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(track, 0);
            ASSERT_EQ(::write(track, kFixable.data(), kFixable.size()), static_cast<ssize_t>(kFixable.size()));
            ::close(track);
            if (depth == 10) shallow = level + "/t.mp3";
        }
    }
    ::close(fd);
    const RunResult r = RunCommand(Cli("repair --recursive " + ShellQuote(dir.path())));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{shallow});
    EXPECT_NE(r.err.find(std::string(": folder not read: ") + std::strerror(ENAMETOOLONG) + "\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(LastLine(r.err), kDone);
    // The deepest file is as it was, read through each folder's descriptor.
    fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (int depth = 1; depth <= 100 && fd >= 0; ++depth) {
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const int track = ::openat(fd, "t.mp3", O_RDONLY);
    ::close(fd);
    ASSERT_GE(track, 0);
    Bytes deep(kFixable.size() + 1);
    deep.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(track, deep.data(), deep.size()))));
    ::close(track);
    EXPECT_EQ(deep, kFixable);
}

TEST(Faults, AFolderOfFiftyThousandEntries) {
    TempDir dir;
    std::vector<std::string> expected;
    for (int i = 0; i < 50000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "n%05d%s", i, i % 5000 == 0 ? ".mp3" : "");
        const std::string path = dir / name;
        if (i % 10000 == 0) {
            WriteFile(path, kFixable);
            expected.push_back(path);
        } else {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0) << path;
            ::close(fd);
        }
    }
    RunResult r = RunCommand(Cli("repair -v " + ShellQuote(dir.path())));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out), changed, passed;
    for (const std::string& line : lines) (line.rfind("passed over", 0) == 0 ? passed : changed).push_back(line);
    EXPECT_EQ(changed, expected);
    EXPECT_EQ(passed.size(), 5u);  // the empty .mp3 files
    for (const std::string& path : expected) EXPECT_EQ(ReadFile(path), Fixed(kFixable));
}

namespace {

// Exchanges two names in a loop (rename-exchange, as an attacker who owns
// the folder would) until killed.
pid_t StartSwapper(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            for (const auto& [a, b] : pairs) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    return child;
}

void StopChild(pid_t child) {
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace

// A user who owns a folder swaps each track for a link (or a hard link) to a
// file root alone may write, in a loop, while root repairs the folder: no
// byte of those files may change, and a track is only ever changed as its
// repair would change it. Bounded in rounds, not in time.
TEST(Faults, AFileSwappedForALinkDuringTheRunIsNeverWritten) {
    TempDir dir;
    const std::string victims = dir / "root-only";
    MakeDirs(victims);
    const Bytes noTag = Text("DB01") + Frame("TDRC", B({0}) + Text("2004")) + AudioFrames(2);
    WriteFile(victims + "/v24.mp3", kVersion24);
    WriteFile(victims + "/none.mp3", noTag);
    Chmod(victims + "/v24.mp3", 0600);
    Chmod(victims + "/none.mp3", 0600);
    {
        const std::string probe = dir / "p", other = dir / "q";
        WriteFile(probe, {});
        WriteFile(other, {});
        if (::renameat2(AT_FDCWD, probe.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
            GTEST_SKIP() << "no rename-exchange on this file system: " << std::strerror(errno);
    }
    constexpr int kTracks = 8;
    for (const char* kind : {"symbolic link", "hard link"}) {
        SCOPED_TRACE(kind);
        for (int round = 0; round < 40; ++round) {
            const std::string top = dir / (std::string(kind).substr(0, 4) + "-" + std::to_string(round));
            MakeDirs(top);
            std::vector<std::pair<std::string, std::string>> pairs;
            for (int i = 0; i < kTracks; ++i) {
                const std::string track = top + "/" + std::to_string(i) + ".mp3", swap = top + "/swap" + std::to_string(i);
                WriteFile(track, kFixable);
                const std::string victim = victims + (i % 2 ? "/v24.mp3" : "/none.mp3");
                if (std::string(kind) == "hard link") ASSERT_EQ(::link(victim.c_str(), swap.c_str()), 0);
                else Link(victim, swap);
                pairs.emplace_back(track, swap);
            }
            const pid_t swapper = StartSwapper(pairs);
            ASSERT_GT(swapper, 0);
            RecordingOwner owner;
            RunRepair(owner, top.c_str(), 0);
            StopChild(swapper);
            EXPECT_EQ(ReadFile(victims + "/v24.mp3"), kVersion24);
            EXPECT_EQ(ReadFile(victims + "/none.mp3"), noTag);
            // Whichever name the track ended under, it is as it was or repaired.
            for (const auto& [track, swap] : pairs) {
                for (const std::string& name : {track, swap}) {
                    struct stat st {};
                    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
                    if (S_ISLNK(st.st_mode) || st.st_nlink > 1) continue;  // the victim's names
                    const Bytes now = ReadFile(name);
                    EXPECT_TRUE(now == kFixable || now == Fixed(kFixable)) << name;
                }
            }
            for (const auto& [path, decision] : owner.decided) {
                if (decision == FileDecision::Changed) {
                    EXPECT_NE(std::find(owner.lines.begin(), owner.lines.end(), path), owner.lines.end()) << path;
                }
            }
        }
    }
}

// Links that a run could follow for ever, or out of the tree: a chain of
// folders each holding two links to the next (the paths double with every
// level), and a link to "/", which only -L follows. Each run ends at once,
// each file is listed once.
TEST(Faults, LinkChainsAndALinkToTheRootEnd) {
    TempDir dir;
    const std::string top = dir / "music";
    constexpr int kLevels = 32;
    for (int i = 0; i <= kLevels; ++i) {
        const std::string level = top + "/d" + std::to_string(i);
        MakeDirs(level);
        WriteFile(level + "/t.mp3", kFixable);
        if (i < kLevels) {
            Link("../d" + std::to_string(i + 1), level + "/a");
            Link("../d" + std::to_string(i + 1), level + "/b");
        }
    }
    for (const char* options : {"-r", "-r -L"}) {
        SCOPED_TRACE(options);
        for (int i = 0; i <= kLevels; ++i) WriteFile(top + "/d" + std::to_string(i) + "/t.mp3", kFixable);
        // timeout(1) turns a walk that does not end into a failure, not a hang.
        const std::string args = std::string("repair -n ") + options + " " + ShellQuote(top);
        const RunResult r = RunCommand("timeout 60 " + Cli(args));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = Lines(r.out);
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(kLevels + 1)) << r.out;
        for (const std::string& line : lines) EXPECT_EQ(line.rfind(top + "/d", 0), 0u) << line;
    }
    // The default, which the dialog uses, in the process: "/" is not walked.
    Link("/", top + "/root");
    RecordingOwner owner;
    EXPECT_EQ(RunRepair(owner, CString(top), 1), RunOutcome::Done);
    EXPECT_EQ(owner.lines.size(), static_cast<std::size_t>(kLevels + 1));
    EXPECT_EQ(owner.decided[top + "/root"], FileDecision::SymbolicLink);
    for (const auto& [path, decision] : owner.decided)
        EXPECT_TRUE(path.rfind(top + "/d", 0) == 0 || path == top + "/root") << path;
}

// On a tree with links and hard links a dry run lists exactly what the real
// run changes, with and without -L; each file (inode) is changed once.
TEST(Faults, ADryRunListsWhatTheRealRunChangesOnATreeWithLinks) {
    TempDir dir;
    const std::string top = dir / "music";
    for (const char* options : {"-r", "-r -L"}) {
        SCOPED_TRACE(options);
        RunCommand("rm -rf " + ShellQuote(top));
        MakeDirs(top + "/sub");
        WriteFile(top + "/a.mp3", kFixable);
        WriteFile(top + "/sub/b.mp3", kFixable);
        WriteFile(top + "/sub/c.mp3", kFixable);
        ASSERT_EQ(::link((top + "/a.mp3").c_str(), (top + "/sub/hard-a.mp3").c_str()), 0);
        ASSERT_EQ(::link((top + "/sub/b.mp3").c_str(), (top + "/0-hard-b.mp3").c_str()), 0);
        Link("sub", top + "/linked");
        Link("a.mp3", top + "/soft-a.mp3");
        Link("../a.mp3", top + "/sub/up-a.mp3");
        const RunResult dry = RunCommand(Cli(std::string("repair -n ") + options + " " + ShellQuote(top)));
        const RunResult real = RunCommand(Cli(std::string("repair ") + options + " " + ShellQuote(top)));
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(real.status, 0) << real.err;
        EXPECT_EQ(dry.out, real.out);
        // a.mp3 (and its hard link), b.mp3 (first met as 0-hard-b.mp3) and
        // c.mp3, through the link to its folder where links are followed.
        const bool follow = std::strstr(options, "-L") != nullptr;
        EXPECT_EQ(Lines(real.out), (std::vector<std::string>{top + "/0-hard-b.mp3", top + "/a.mp3",
                                                              top + (follow ? "/linked/c.mp3" : "/sub/c.mp3")}));
        for (const char* name : {"a.mp3", "sub/b.mp3", "sub/c.mp3"})
            EXPECT_EQ(ReadFile(top + "/" + name), Fixed(kFixable)) << name;
    }
}

// SIGINT (and SIGTERM) end the run between files: the file in hand is
// finished, the summary printed, and the status is 130.
TEST(Faults, ASignalEndsTheRunBetweenFiles) {
    TempDir dir;
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) WriteFile(dir / ("t" + std::to_string(10000 + i) + ".mp3"), kFixable);
    const auto countFixed = [&] {
        std::size_t fixed = 0;
        for (const auto& [path, bytes] : Snapshot(dir.path())) {
            if (bytes == Fixed(kFixable)) ++fixed;
            else EXPECT_EQ(bytes, kFixable) << path;
        }
        return fixed;
    };
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::size_t fixedBefore = countFixed();
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(err), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::execl(TAGFIX_CLI, TAGFIX_CLI, "repair", dir.path().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The first changed path shows the run under way; then the signal.
        std::string printed;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') printed += c;
        ::kill(child, signal);
        std::string rest, errText;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) errText.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(out[0]);
        ::close(err[0]);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        EXPECT_EQ(WEXITSTATUS(status), 130) << errText;
        EXPECT_NE(errText.find(".mp3 files inspected"), std::string::npos) << errText;
        EXPECT_EQ(errText.find(kDone), std::string::npos) << errText;
        const std::vector<std::string> changed = Lines(printed + "\n" + rest);
        EXPECT_LT(changed.size(), static_cast<std::size_t>(kFiles));
        // Every listed file was written whole; every other one is untouched.
        EXPECT_EQ(countFixed(), fixedBefore + changed.size());
    }
}

namespace {

struct timespec ModifiedTimeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Puts a file's modification time back, as taggers that "keep the file's
// time" do, and sets it again until the change time has moved past the
// one given: the system stamps change times from a coarse clock, and the
// case is only what it says once the two differ.
void SetTimeBack(const std::string& path, const struct timespec& modified, const struct timespec& changedBefore) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    for (;;) {
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        if (!SameTime(st.st_ctim, changedBefore)) return;
    }
}

// Writes bytes over the file in place (no truncation, the same inode).
void Overwrite(const std::string& path, const Bytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

}  // namespace

// Between the load and the lock another program changes the file. Whatever
// it leaves, the write goes only where the file is the one the load saw,
// as it saw it; else the file is passed over as changed during the run. A
// dry run, which asks the load's own descriptor, decides the same.
TEST(Faults, AFileChangedBetweenTheLoadAndTheLockIsNeverWritten) {
    // The same size and tag header, "TDRC" at the same offset, but now inside
    // a title grown over where the year frame stood: a write there would make
    // the title read "TitleTYER...".
    const std::size_t framesAndPadding = kFixable.size() - 10 - AudioFrames(2).size();
    const Bytes grownTitle = B({0}) + Text("TitleTDRC") + Bytes(framesAndPadding - 10 - 10, 'x');
    const Bytes sameSizeOtherBytes = Tag(3, Frame("TIT2", grownTitle), 0) + AudioFrames(2);
    ASSERT_EQ(sameSizeOtherBytes.size(), kFixable.size());
    ASSERT_TRUE(std::equal(kFixable.begin(), kFixable.begin() + 10, sameSizeOtherBytes.begin()));
    ASSERT_EQ(std::string(sameSizeOtherBytes.begin() + kTdrcAt, sameSizeOtherBytes.begin() + kTdrcAt + 4), "TDRC");

    struct Case {
        const char* name;
        // What the other program does, given the path and what the load saw.
        std::function<void(const std::string&, const FileRepairResult&)> change;
        Bytes left;  // what the file then holds, and keeps
    } cases[] = {
        {"nothing: the file is written", [](const std::string&, const FileRepairResult&) {}, Fixed(kFixable)},
        {"other bytes of the same size, the time set back",
         [&](const std::string& path, const FileRepairResult& seen) {
             const struct timespec modified = ModifiedTimeOf(path);
             Overwrite(path, sameSizeOtherBytes);
             SetTimeBack(path, modified, seen.changedBefore);
         },
         sameSizeOtherBytes},
        {"a byte appended, the time set back",
         [](const std::string& path, const FileRepairResult& seen) {
             const struct timespec modified = ModifiedTimeOf(path);
             WriteFile(path, kFixable + B({0}));
             SetTimeBack(path, modified, seen.changedBefore);
         },
         kFixable + B({0})},
        {"a copy renamed over it",
         [](const std::string& path, const FileRepairResult&) {
             WriteFile(path + ".new", kFixable);
             ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
         },
         kFixable},
    };
    for (const bool dryRun : {false, true}) {
        for (unsigned jobs : {1u, 4u}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs) + (dryRun ? ", dry run" : ""));
                TempDir dir;
                const std::string path = dir / "a.mp3";
                WriteFile(path, kFixable);
                RepairOptions options;
                options.jobs = jobs;
                options.dryRun = dryRun;
                int calls = 0;
                options.beforeWriteOpen = [&](const FileRepairResult& seen) {
                    ++calls;
                    EXPECT_EQ(seen.path.str(), path);
                    c.change(path, seen);
                };
                RecordingOwner owner;
                EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 0, options), RunOutcome::Done);
                EXPECT_EQ(calls, 1);
                const bool written = c.left == Fixed(kFixable);
                EXPECT_EQ(owner.decided[path], written ? FileDecision::Changed : FileDecision::ChangedDuringRun)
                    << DecisionName(owner.decided[path]);
                EXPECT_EQ(owner.lines.size(), written ? 1u : 0u);
                EXPECT_TRUE(ReadFile(path) == (dryRun && written ? kFixable : c.left));
            }
        }
    }
}

// What the run tells the journal after a write is what the file is then,
// from the system: here another program cuts the file to 5 bytes while it is
// locked, and the write of four bytes at 26 leaves 30 bytes with a hole.
TEST(Faults, TheStateAfterAWriteIsTheFilesNotTheHandles) {
    TempDir dir;
    const std::string path = dir / "a.mp3";
    WriteFile(path, kFixable);
    struct stat loaded {};
    ASSERT_EQ(::stat(path.c_str(), &loaded), 0);
    RepairOptions options;
    std::vector<std::string> events;
    options.beforeWrite = [&](const FileRepairResult& r) {
        events.push_back("before");
        EXPECT_EQ(r.device, static_cast<std::uint64_t>(loaded.st_dev));
        EXPECT_EQ(r.inode, static_cast<std::uint64_t>(loaded.st_ino));
        EXPECT_TRUE(SameTime(r.changedBefore, loaded.st_ctim));
        EXPECT_TRUE(SameTime(r.modifiedBefore, loaded.st_mtim));
    };
    options.commitBeforeWrites = [&] {
        events.push_back("commit");
        ASSERT_EQ(::truncate(path.c_str(), 5), 0);
    };
    FileRepairResult after;
    options.afterWrite = [&](const FileRepairResult& r) {
        events.push_back("after");
        after = r;
    };
    RecordingOwner owner;
    EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 0, options), RunOutcome::Done);
    EXPECT_EQ(events, (std::vector<std::string>{"before", "commit", "after"}));
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_EQ(now.st_size, static_cast<off_t>(kTdrcAt + 4));
    EXPECT_EQ(after.sizeAfter, static_cast<std::uint64_t>(now.st_size));
    EXPECT_TRUE(SameTime(after.modifiedAfter, now.st_mtim));
    EXPECT_TRUE(SameTime(after.changedAfter, now.st_ctim));
    EXPECT_EQ(after.fileSize, kFixable.size());  // as the locked descriptor found it
}

// A file marked append-only or immutable refuses the write open even to
// root; a dry run must say so as the real run does, not list it as to be
// changed, nor as in use where another program also holds a lock on it
// (the write open is refused before any lock is asked for).
TEST(Faults, AppendOnlyAndImmutableFilesAgreeInADryRun) {
    TempDir dir;
    const struct {
        const char* mark;
        bool locked;  // another process holds a lock on it as well
    } cases[] = {{"+a", false}, {"+i", false}, {"+a", true}, {"+i", true}};
    for (const auto& c : cases) {
        const char* mark = c.mark;
        SCOPED_TRACE(std::string(mark) + (c.locked ? ", locked" : ""));
        const std::string path = dir / "marked.mp3";
        WriteFile(path, kFixable);
        if (RunCommand("chattr " + std::string(mark) + " " + ShellQuote(path)).status != 0)
            GTEST_SKIP() << "chattr " << mark << " is refused here (needs root and a file system that keeps it)";
        const int holder = c.locked ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (c.locked) {
            EXPECT_EQ(::flock(holder, LOCK_EX), 0);
        }
        const RunResult dry = RunCommand(Cli("repair -nv " + ShellQuote(dir.path())));
        const RunResult real = RunCommand(Cli("repair -v " + ShellQuote(dir.path())));
        if (holder >= 0) ::close(holder);
        RunCommand("chattr " + std::string(mark[0] == '+' ? "-" : "+") + (mark + 1) + " " + ShellQuote(path));
        EXPECT_EQ(real.out, PassedOver("could not be opened: Operation not permitted", path) + "\n");
        EXPECT_EQ(dry.out, real.out);
        EXPECT_EQ(dry.status, 3) << dry.err;
        EXPECT_EQ(real.status, 3) << real.err;
        EXPECT_TRUE(ReadFile(path) == kFixable);
    }
}

// -x keeps the walk on the named folder's file system: a mounted file
// system below it, or one a followed link leads to, is not entered, and
// --verbose says so; without -x both are walked.
TEST(Faults, OneFileSystemDoesNotEnterOtherFileSystems) {
    TempDir dir;
    const std::string tree = dir / "tree";
    MakeDirs(tree + "/mounted");
    WriteFile(tree + "/a.mp3", kFixable);
    WriteFile(dir / "b.mp3", kFixable);
    struct stat treeStat {}, shmStat {};
    ASSERT_EQ(::stat(tree.c_str(), &treeStat), 0);
    // A folder on another file system for the link: /dev/shm where it is one.
    char shm[] = "/dev/shm/tagfix-XXXXXX";
    const bool haveShm = ::stat("/dev/shm", &shmStat) == 0 && shmStat.st_dev != treeStat.st_dev && ::mkdtemp(shm);
    if (haveShm) {
        WriteFile(std::string(shm) + "/b.mp3", kFixable);
        Link(shm, tree + "/linked");
    }
    // The mount lives in a mount namespace of the run's own, gone with it.
    const bool canMount = RunCommand("unshare -m sh -c " +
                                     ShellQuote("mount -t tmpfs none " + ShellQuote(tree + "/mounted"))).status == 0;
    if (!canMount && !haveShm) GTEST_SKIP() << "no other file system can be had here (no unshare -m, no /dev/shm)";
    for (const char* options : {"-rvL", "-rvLx"}) {
        SCOPED_TRACE(options);
        WriteFile(tree + "/a.mp3", kFixable);
        if (haveShm) WriteFile(std::string(shm) + "/b.mp3", kFixable);
        const std::string run = Cli(std::string("repair ") + options + " " + ShellQuote(tree));
        const RunResult r =
            canMount ? RunCommand("unshare -m sh -c " +
                                  ShellQuote("mount -t tmpfs none " + ShellQuote(tree + "/mounted") + " && cp " +
                                             ShellQuote(dir / "b.mp3") + " " + ShellQuote(tree + "/mounted/") +
                                             " && " + run))
                     : RunCommand(run);
        const bool stay = std::strchr(options, 'x') != nullptr;
        std::vector<std::string> expected = {tree + "/a.mp3"};
        if (haveShm) expected.push_back(stay ? PassedOver("on another file system", tree + "/linked") : tree + "/linked/b.mp3");
        if (canMount) expected.push_back(stay ? PassedOver("on another file system", tree + "/mounted") : tree + "/mounted/b.mp3");
        EXPECT_EQ(Lines(r.out), expected) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        if (haveShm) {
            EXPECT_EQ(ReadFile(std::string(shm) + "/b.mp3"), stay ? kFixable : Fixed(kFixable));
        }
        EXPECT_EQ(r.err.find("folders on another file system, not entered: ") != std::string::npos, stay) << r.err;
    }
    if (haveShm) fs::remove_all(shm);
}

namespace {
// Bytes this process has read through system calls so far (rchar).
std::uint64_t BytesReadSoFar() {
    const std::string io = Slurp("/proc/self/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}
}  // namespace

// A file reached by many names (hard links, or links where they are
// followed) is loaded once: the names met after the first are known by
// their device and inode before anything is read, whatever the jobs.
TEST(Faults, AFileWithManyNamesIsLoadedOnce) {
    if (Slurp("/proc/self/io").find("rchar: ") == std::string::npos) GTEST_SKIP() << "no /proc/self/io here";
    TempDir dir;
    // A tag larger than one read, so that a load is plain in the count.
    const Bytes big = Tag(3, Frame("APIC", Bytes(900 * 1024, 0x41)) + Frame("TDRC", kYear), 10) + AudioFrames(2);
    constexpr int kNames = 24;
    WriteFile(dir / "name00.mp3", big);
    for (int i = 1; i < kNames; ++i)
        ASSERT_EQ(::link((dir / "name00.mp3").c_str(), (dir / ("name" + std::to_string(10 + i) + ".mp3")).c_str()), 0);
    for (unsigned jobs : {1u, 8u}) {
        SCOPED_TRACE(jobs);
        RepairOptions options;
        options.jobs = jobs;
        options.dryRun = true;
        RecordingOwner owner;
        const std::uint64_t before = BytesReadSoFar();
        EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 0, options), RunOutcome::Done);
        const std::uint64_t read = BytesReadSoFar() - before;
        EXPECT_EQ(owner.lines, std::vector<std::string>{dir / "name00.mp3"});
        EXPECT_EQ(std::count(owner.decisions.begin(), owner.decisions.end(), FileDecision::AlreadyVisited), kNames - 1);
        // One load, and in the worst case one more per job that began before
        // the first name was claimed; far from one per name.
        EXPECT_LT(read, (jobs + 1) * big.size()) << read << " bytes read";
    }
}

// With jobs, a later track's write open and lock come early, while an
// earlier track is still being told; a writer that ignores the lock may
// change it meanwhile. Just before its write the walk sees that, and the
// file is passed over as it would be with one job.
TEST(Faults, AFileChangedAfterItsEarlyLockIsNeverWritten) {
    const std::size_t framesAndPadding = kFixable.size() - 10 - AudioFrames(2).size();
    const Bytes sameSizeOtherBytes =
        Tag(3, Frame("TIT2", B({0}) + Text("TitleTDRC") + Bytes(framesAndPadding - 20, 'x')), 0) + AudioFrames(2);
    for (unsigned jobs : {1u, 8u}) {
        SCOPED_TRACE(jobs);
        TempDir dir;
        WriteFile(dir / "a.mp3", kFixable);
        WriteFile(dir / "b.mp3", kFixable);
        RecordingOwner owner;
        owner.onLog = [&](const std::string& path) {
            if (path != dir / "a.mp3") return;
            struct stat seen {};
            ASSERT_EQ(::stat((dir / "b.mp3").c_str(), &seen), 0);
            Overwrite(dir / "b.mp3", sameSizeOtherBytes);
            SetTimeBack(dir / "b.mp3", seen.st_mtim, seen.st_ctim);
        };
        RepairOptions options;
        options.jobs = jobs;
        EXPECT_EQ(RunRepair(owner, dir.path().c_str(), 0, options), RunOutcome::Done);
        EXPECT_EQ(owner.lines, std::vector<std::string>{dir / "a.mp3"});
        EXPECT_NE(owner.decided[dir / "b.mp3"], FileDecision::Changed);
        EXPECT_TRUE(ReadFile(dir / "b.mp3") == sameSizeOtherBytes);
    }
}
