#!/usr/bin/python3
"""The repair benchmark: tagfix-cli and the dialog against the floor and the general taggers.

1. Generates the synthetic library (make_library.py; kept between runs for
   the same size and seed).
2. Times, interleaved and in a rotating order, each contender on a fresh
   copy of the library (copied, synced, so the page cache is warm and no
   write-back is pending): the floor (bench_floor), `tagfix-cli repair
   --recursive`, and where installed a mutagen script, eyeD3 and kid3-cli
   (those on the first --tagger-files tracks of the same library: they are
   too slow for all of it), and the dialog (bench_dialog: the real dialog
   under Qt's offscreen platform, the folder typed, the box ticked, OK
   clicked, timed from the click to the box), once with an empty log and
   once behind --dialog-log-lines lines of earlier runs. Read-only:
   `tagfix-cli inspect --json` against `bench_floor --read-only`.
3. Checks every result against the manifest: exactly the files that must
   change changed; ours and the floor's changed exactly the four bytes of
   the identifier, which now read "TYER"; the files that must not change
   keep their size and modification time to the nanosecond.
   The same, floor and repair only, on a second library shape (more files to
   change, large pictures ahead of the year: make_library.py --shape).
   Cold: the library's pages evicted before each run (as root the whole
   page cache is dropped, /proc/sys/vm/drop_caches; else, or with --evict
   fadvise, each file is evicted with posix_fadvise(POSIX_FADV_DONTNEED),
   which leaves the folders and inodes cached), the floor's reads on one
   thread and on --floor-threads threads against a dry run of the repair
   (--cold-writes: real runs on fresh copies).
   The share (--share): the same dry runs and the floor's reads on a library
   behind bench_share, a FUSE pass-through that waits --share-delay-us before
   answering each request, with its kernel caching off, as a network share
   would; each run's requests counted by the file system.
4. Counts system calls per file with `strace -c -f` on small libraries.
5. Measures peak resident memory of a --rss-files run against smaller ones.

Speed is given as files per second and as the ratio of each contender's
time to the floor's time in the same repetition: the machine may be shared
and noisy, ratios within one repetition much less so.
"""

import argparse
import json
import os
import platform
import re
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"


def log(msg):
    print(msg, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- library

def read_manifest(lib):
    entries = []
    with open(lib + ".manifest.tsv", encoding="utf-8") as f:
        for line in f:
            path, kind, off, tag, size = line.rstrip("\n").split("\t")
            entries.append({"path": path, "kind": kind, "change": int(off), "tag": int(tag), "size": int(size)})
    return entries


def is_track(path):
    return path.lower().endswith(".mp3")


def ensure_library(lib, files, seed, only=None, sparse=False, without=(), shape="mixed"):
    stamp = lib + ".params"
    want = "files=%d seed=%d only=%s sparse=%s without=%s v4" % (files, seed, only, sparse, ",".join(without))
    if shape != "mixed":
        want += " shape=" + shape
    if os.path.exists(stamp) and open(stamp).read() == want and os.path.isdir(lib):
        return
    log("generating %d files into %s ..." % (files, lib))
    cmd = [PY, os.path.join(HERE, "make_library.py"), "--files", str(files), "--seed", str(seed)]
    if only:
        cmd += ["--only", only]
    if sparse:
        cmd += ["--sparse"]
    for kind in without:
        cmd += ["--without", kind]
    cmd += ["--shape", shape]
    subprocess.run(cmd + [lib], check=True)
    with open(stamp, "w") as f:
        f.write(want)


def fresh_copy(src, dst):
    """A copy with the same holes; synced, so that its pages are in the
    cache and clean, with no write-back pending while a contender runs."""
    if os.path.exists(dst):
        shutil.rmtree(dst)
    subprocess.run(["cp", "-a", src, dst], check=True)
    os.sync()


def remove(path):
    if os.path.exists(path):
        shutil.rmtree(path)


# ---------------------------------------------------------------- checks

def walk_v23(tag):
    """Frame identifiers of a 2.3 tag (plain sizes, unsynchronisation and
    extended header as ID3v2.3 sections 3.2 and 5 define them)."""
    if len(tag) < 10 or tag[:3] != b"ID3" or tag[3] != 3:
        return None
    size = (tag[6] & 0x7F) << 21 | (tag[7] & 0x7F) << 14 | (tag[8] & 0x7F) << 7 | tag[9]
    body = tag[10:10 + size]
    if tag[5] & 0x80:
        body = body.replace(b"\xff\x00", b"\xff")
    pos = 0
    if tag[5] & 0x40:
        pos = 4 + int.from_bytes(body[:4], "big")
    ids = []
    while pos + 10 <= len(body) and body[pos] != 0:
        n = int.from_bytes(body[pos + 4:pos + 8], "big")
        ids.append(body[pos:pos + 4])
        pos += 10 + n
    return ids


def tag_length(data):
    if data[:3] != b"ID3":
        return 0
    return 10 + ((data[6] & 0x7F) << 21 | (data[7] & 0x7F) << 14 | (data[8] & 0x7F) << 7 | data[9])


def check(copy, orig, manifest, exact, log_lines=None):
    """Returns (ok, text). exact: the four identifier bytes and nothing else."""
    missed = wrong = bad = 0
    for e in manifest:
        a = os.path.join(orig, e["path"])
        b = os.path.join(copy, e["path"])
        sa, sb = os.stat(a), os.stat(b)
        touched = sa.st_size != sb.st_size or sa.st_mtime_ns != sb.st_mtime_ns
        if e["change"] < 0:
            if touched:
                wrong += 1
            continue
        with open(a, "rb") as fa, open(b, "rb") as fb:
            da, db = fa.read(), fb.read()
        if exact:
            want = da[:e["change"]] + b"TYER" + da[e["change"] + 4:]
            if db == da:
                missed += 1
            elif db != want:
                bad += 1
            continue
        if db == da:
            missed += 1
            continue
        # A tagger rewrites the tag: the year must be in "TYER" ahead of any
        # "TDRC", and the audio must be as it was.
        ids = walk_v23(db)
        ta, tb = tag_length(da), tag_length(db)
        audio_a = da[ta:len(da) - 128]
        audio_b = db[tb:len(db) - 128]
        if ids is None or b"TYER" not in ids or (b"TDRC" in ids and ids.index(b"TDRC") < ids.index(b"TYER")) \
                or audio_a != audio_b:
            bad += 1
    problems = []
    if missed:
        problems.append("%d not repaired" % missed)
    if wrong:
        problems.append("%d changed that must not" % wrong)
    if bad:
        problems.append("%d repaired wrongly" % bad)
    if log_lines is not None:
        problem = check_log(copy, manifest, log_lines)
        if problem:
            problems.append(problem)
    return (not problems), ("ok" if not problems else "; ".join(problems))


def check_log(folder, manifest, log_lines):
    """What is wrong with the list of changed paths a run printed, or None."""
    expect = sorted(os.path.normpath(os.path.join(folder, e["path"])) for e in manifest if e["change"] >= 0)
    got = sorted(os.path.normpath(x) for x in log_lines)
    if got != expect:
        return "log lists %d paths, %d expected" % (len(got), len(expect))
    return None


def check_inspect(out_path, manifest, lib):
    want = {os.path.join(lib, e["path"]): e["kind"] for e in manifest if is_track(e["path"])}
    seen = 0
    wrong = 0
    with open(out_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            try:
                rec = json.loads(line)
            except ValueError:
                wrong += 1
                continue
            path = rec.get("path")
            kind = want.get(path)
            if kind is None:
                wrong += 1
                continue
            seen += 1
            version = 0 if kind == "untagged" else 4 if kind in ("v24", "v23_rev1") else 3
            got = rec.get("tagVersion", rec.get("tag_version"))
            if isinstance(got, dict):
                got = got.get("class")
            if got is not None and got != version:
                wrong += 1
    if seen != len(want) or wrong:
        return False, "%d of %d reported, %d wrong" % (seen, len(want), wrong)
    return True, "ok (%d records)" % seen


# ---------------------------------------------------------------- running

def record_run(c, took, rss, out):
    """Notes a contender's time and memory; returns the lines it logged to
    out where its log is checked, else None."""
    c.times.append(took)
    c.rss.append(rss)
    if not c.checks_log:
        return None
    with open(out, encoding="utf-8", errors="replace") as f:
        return [x.rstrip("\n") for x in f if x.strip()]


def run_timed(cmd, stdout_path=None, cwd=None):
    """Runs cmd; returns (seconds, peak RSS in KiB, exit status).

    The peak RSS comes from /usr/bin/time, a small C program: a child forked
    from this Python process would count the Python's pages as its own."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    rss_file = os.path.join(os.path.dirname(stdout_path or "/tmp/x"), "rss.txt")
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + cmd, stdout=out,
                       stderr=subprocess.DEVNULL, cwd=cwd)
    took = time.perf_counter() - start
    if stdout_path:
        out.close()
    try:
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        rss = 0
    return took, rss, p.returncode


def tracks_in(lib, manifest):
    return [os.path.join(lib, e["path"]) for e in manifest if is_track(e["path"])]


class Contender:
    def __init__(self, name, make_cmd, lib, manifest, exact=True, writes=True, checks_log=False, time_file=None):
        self.name = name
        self.make_cmd = make_cmd  # folder -> argv
        self.lib = lib
        self.manifest = manifest
        self.exact = exact
        self.writes = writes
        self.checks_log = checks_log
        # Where the contender writes the seconds of its run itself (the
        # dialog: from the click on OK to the box, without the start-up).
        self.time_file = time_file
        self.prepare = None  # called right before each run
        self.journal = None  # the journal file a run writes, checked after it
        self.process_times = []
        self.times = []
        self.ratios = []
        self.rss = []
        self.verdicts = []
        self.files = sum(1 for e in manifest if is_track(e["path"]))


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="the Release build folder (tagfix-cli, bench_floor)")
    ap.add_argument("--work", required=True, help="where the libraries and copies go")
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--tagger-files", type=int, default=1000)
    ap.add_argument("--kid3-files", type=int, default=200, help="kid3-cli handles about ten files a second")
    ap.add_argument("--tagger-reps", type=int, default=2)
    ap.add_argument("--strace-files", type=int, default=300, help="0 skips the system-call count")
    ap.add_argument("--rss-files", type=int, default=100000, help="0 skips the memory run")
    ap.add_argument("--no-taggers", action="store_true")
    ap.add_argument("--cold-reps", type=int, default=None, help="cold repetitions (default --reps; 0: none)")
    ap.add_argument("--floor-threads", type=int, default=16, help="the threads of the threaded floor")
    ap.add_argument("--cold-writes", action="store_true",
                    help="cold runs that write, each on a fresh copy (slow); default: read-only and dry runs")
    ap.add_argument("--evict", choices=["drop_caches", "fadvise"],
                    help="how to make the library cold (default: drop_caches where permitted). drop_caches "
                         "empties the whole machine's cache: on a shared machine, fadvise disturbs no one else")
    ap.add_argument("--no-warm", action="store_true",
                    help="no warm run on the main library (its tables: repair, taggers, read-only, dialog)")
    ap.add_argument("--no-second-shape", action="store_true", help="no warm run on the second library shape")
    ap.add_argument("--share", action="store_true",
                    help="also the dry runs and the floor behind bench_share, a simulated network share")
    ap.add_argument("--share-only", action="store_true", help="the share's tables alone")
    ap.add_argument("--share-files", type=int, default=5000)
    ap.add_argument("--share-reps", type=int, default=1)
    ap.add_argument("--share-delay-us", type=int, default=1000, help="the share's wait before each answer")
    ap.add_argument("--share-jobs", default="1,4,8,16,default",
                    help="the jobs of the dry runs, and the floor's threads beside each (comma-separated)")
    ap.add_argument("--share-kinds", type=int, default=200,
                    help="tracks of each kind for the requests per track (0 skips)")
    ap.add_argument("--no-dialog", action="store_true")
    ap.add_argument("--dialog-log-lines", type=int, default=100000,
                    help="lines in the log before the second dialog run")
    a = ap.parse_args()

    cli = os.path.join(a.build, "cli", "tagfix-cli")
    floor = os.path.join(a.build, "bench", "bench_floor")
    for p in (cli, floor):
        if not os.access(p, os.X_OK):
            sys.exit("run_bench: %s is missing: build first" % p)
    os.makedirs(a.work, exist_ok=True)
    work = os.path.abspath(a.work)
    if a.share_only:
        share(a, cli, floor, work)
        print_machine()
        return

    lib = os.path.join(work, "lib")
    ensure_library(lib, a.files, a.seed)
    manifest = read_manifest(lib)
    tlib = os.path.join(work, "lib-taggers")
    ensure_library(tlib, min(a.tagger_files, a.files), a.seed)
    tmanifest = read_manifest(tlib)
    klib = os.path.join(work, "lib-kid3")
    ensure_library(klib, min(a.kid3_files, a.files), a.seed)
    kmanifest = read_manifest(klib)
    # eyeD3 ends its whole run at the first tag of major version 3 and
    # revision 1 ("Invalid version: (2, 3, 1)"): its library has none.
    elib = os.path.join(work, "lib-eyed3")
    ensure_library(elib, min(a.tagger_files, a.files), a.seed, without=("v23_rev1",))
    emanifest = read_manifest(elib)

    repair = lambda d: [cli, "repair", "--recursive", d]
    contenders = [
        Contender("floor (bench_floor)", lambda d: [floor, d], lib, manifest),
        Contender("tagfix-cli repair --recursive", repair, lib, manifest, checks_log=True),
    ]
    if has_jobs(cli):
        contenders.append(Contender("tagfix-cli repair --recursive -j 1", repair_cmd(cli, "-j", "1"), lib, manifest,
                                    checks_log=True))
    journal = None
    if has_option(cli, "--journal"):
        # A new journal for each run, on the same disk as the library, as
        # the user's own state folder would be.
        jpath = os.path.join(work, "run.journal")
        journal = Contender("tagfix-cli repair --recursive --journal", repair_cmd(cli, "--journal", jpath), lib,
                            manifest, checks_log=True)
        journal.prepare = lambda: os.path.exists(jpath) and os.remove(jpath)
        journal.journal = jpath
        contenders.append(journal)
    dialog = os.path.join(a.build, "bench", "bench_dialog")
    dialogs = []
    if not a.no_dialog and os.access(dialog, os.X_OK):
        tf = os.path.join(work, "dialog-seconds.txt")
        dialogs = [
            Contender("tagfix dialog, OK to the box", lambda d: [dialog, "--time-file", tf, d], lib, manifest,
                      checks_log=True, time_file=tf),
            Contender("tagfix dialog behind %d log lines" % a.dialog_log_lines,
                      lambda d: [dialog, "--time-file", tf, "--log-lines", str(a.dialog_log_lines), d],
                      lib, manifest, checks_log=True, time_file=tf),
        ]
        contenders += dialogs
    elif not a.no_dialog:
        log("run_bench: %s is missing: no dialog contender" % dialog)
    taggers = []
    if not a.no_taggers:
        if subprocess.run([PY, "-c", "import mutagen"], capture_output=True).returncode == 0:
            taggers.append(Contender("mutagen script", lambda d: [PY, os.path.join(HERE, "mutagen_fix.py"), d],
                                     tlib, tmanifest, exact=False))
        find_mp3 = lambda d: "find %s -type f -iname '*.mp3' -print0 | xargs -0 " % shlex_quote(d)
        if shutil.which("eyeD3"):
            taggers.append(Contender("eyeD3 --to-v2.3 --force-update",
                                     lambda d: ["sh", "-c", find_mp3(d) + "eyeD3 --to-v2.3 --force-update"],
                                     elib, emanifest, exact=False))
        if shutil.which("kid3-cli"):
            taggers.append(Contender("kid3-cli to24 to23 save",
                                     lambda d: ["sh", "-c", find_mp3(d) +
                                                "kid3-cli -c 'select all' -c to24 -c to23 -c save"],
                                     klib, kmanifest, exact=False))
    # Read-only: the whole load of every track against the floor's reads.
    ro_floor = Contender("floor --read-only", lambda d: [floor, "--read-only", d], lib, manifest, writes=False)
    inspect_list = os.path.join(work, "inspect-files.txt")
    has_inspect = subprocess.run([cli, "inspect", "--help"], capture_output=True).returncode == 0
    ro = [ro_floor]
    if has_inspect:
        with open(inspect_list, "wb") as f:
            for p in tracks_in(lib, manifest):
                f.write(p.encode() + b"\0")
        ro.append(Contender("tagfix-cli inspect --json",
                            lambda d: ["sh", "-c", "xargs -0 -n 30000 %s inspect --json < %s" %
                                       (shlex_quote(cli), shlex_quote(inspect_list))],
                            lib, manifest, writes=False))

    if not a.no_warm:
        log("warming up ...")
        for c in contenders:
            d = os.path.join(work, "warm")
            fresh_copy(lib, d)
            run_timed(c.make_cmd(d))
            remove(d)

        for rep in range(a.reps):
            log("repetition %d of %d" % (rep + 1, a.reps))
            group = contenders + (taggers if rep < a.tagger_reps else [])
            order = group[rep % len(group):] + group[:rep % len(group)]
            results = {}
            for c in order:
                # One copy at a time: the page cache holds the library and one copy.
                d = os.path.join(work, "copy")
                fresh_copy(c.lib, d)
                out = os.path.join(work, "out.txt")
                if c.prepare:
                    c.prepare()
                took, rss, status = run_timed(c.make_cmd(d), stdout_path=out)
                if c.time_file:
                    c.process_times.append(took)
                    try:
                        with open(c.time_file) as f:
                            took = float(f.read())
                    except (OSError, ValueError):
                        status = status or 1
                results[c.name] = took
                lines = record_run(c, took, rss, out)
                ok, text = check(d, c.lib, c.manifest, c.exact, lines)
                if status != 0 and c.exact:
                    ok, text = False, "exit status %d; %s" % (status, text)
                if c.journal and ok:
                    ok, text = check_journal(c.journal, lines)
                c.verdicts.append((ok, text))
                remove(d)
            # Time per file against the floor's time per file in this repetition.
            floor_per_file = results[contenders[0].name] / contenders[0].files
            for c in group:
                c.ratios.append(results[c.name] / c.files / floor_per_file)
            # The read-only pair, on the library itself (warm: it was just copied).
            ro_times = {}
            for c in (ro if rep % 2 == 0 else ro[::-1]):
                out = os.path.join(work, "out-ro.txt")
                took, rss, status = run_timed(c.make_cmd(lib), stdout_path=out)
                ro_times[c.name] = took
                c.times.append(took)
                c.rss.append(rss)
                if c is ro_floor:
                    c.verdicts.append((True, "ok"))
                else:
                    c.verdicts.append(check_inspect(out, manifest, lib))
            for c in ro:
                c.ratios.append(ro_times[c.name] / ro_times[ro_floor.name])

        print_table("Repair, warm cache (%d files, %d repetitions)" % (len(manifest), a.reps), contenders + taggers)
        print_jobs_line(contenders)
        if journal:
            print_journal_cost(contenders[1], journal)
        print_table("Read-only: the load of every track", ro)
        if dialogs:
            print_dialog_table(contenders[1], dialogs)

    if not a.no_second_shape:
        warm_second_shape(a, cli, floor, work)
    cold_reps = a.reps if a.cold_reps is None else a.cold_reps
    if cold_reps > 0:
        cold(a, cli, floor, work, lib, manifest, cold_reps)

    if a.share:
        share(a, cli, floor, work)
    if a.strace_files:
        syscalls(a, cli, floor, work)
    if a.rss_files:
        memory(a, cli, work, lib)
    print_machine()


def shlex_quote(s):
    import shlex
    return shlex.quote(s)


def print_table(title, contenders):
    print()
    print(title)
    print("| contender | files | files/s median | min | max | time / floor | peak RSS | result |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    for c in contenders:
        if not c.times:
            continue
        rates = [c.files / t for t in c.times]
        verdicts = sorted(set(t for _, t in c.verdicts))
        print("| %s | %d | %.0f | %.0f | %.0f | %.2f (%.2f-%.2f) | %.1f MB | %s |" % (
            c.name, c.files, median(rates), min(rates), max(rates), median(c.ratios), min(c.ratios),
            max(c.ratios), max(c.rss) / 1024.0, "; ".join(verdicts)))
    sys.stdout.flush()


def print_jobs_line(contenders):
    """The default jobs against one job, per repetition (the same copies)."""
    by_name = {c.name: c for c in contenders}
    default = by_name.get("tagfix-cli repair --recursive")
    one = by_name.get("tagfix-cli repair --recursive -j 1")
    if not default or not one or not default.times:
        return
    ratios = [d / o for d, o in zip(default.times, one.times)]
    print()
    print("The default jobs against -j 1, time over time in each repetition: median %.2f (%.2f-%.2f)" %
          (median(ratios), min(ratios), max(ratios)))
    sys.stdout.flush()


# ---------------------------------------------------------------- second shape, cold

def timed_reps(contenders, reps, work, before_run, label, copies=True):
    """Each repetition runs every contender once, in an order that rotates
    from one repetition to the next: on a fresh copy of its library, or with
    copies=False on the library itself (contenders that write nothing);
    before_run(folder) readies it. Returns, per repetition, the time of each
    contender by name."""
    per_rep = []
    for rep in range(reps):
        log("%s: repetition %d of %d" % (label, rep + 1, reps))
        order = contenders[rep % len(contenders):] + contenders[:rep % len(contenders)]
        results = {}
        for c in order:
            d = os.path.join(work, "copy") if copies else c.lib
            if copies:
                fresh_copy(c.lib, d)
            before_run(d)
            out = os.path.join(work, "out.txt")
            took, rss, status = run_timed(c.make_cmd(d), stdout_path=out)
            results[c.name] = took
            lines = record_run(c, took, rss, out)
            if c.writes:
                ok, text = check(d, c.lib, c.manifest, c.exact, lines)
            elif lines is not None:
                problem = check_log(d, c.manifest, lines)
                ok, text = problem is None, problem or "ok"
            else:
                ok, text = True, "ok"
            if status != 0:
                ok, text = False, "exit status %d; %s" % (status, text)
            c.verdicts.append((ok, text))
            if copies:
                remove(d)
        per_rep.append(results)
    return per_rep


def has_jobs(cli):
    return has_option(cli, "--jobs")


def has_option(cli, option):
    return option in subprocess.run([cli, "repair", "--help"], capture_output=True, text=True).stdout


def check_journal(path, lines):
    """The journal names each file the run listed as changed (its paths
    percent-encoded)."""
    import urllib.parse
    try:
        with open(path, "rb") as f:
            text = urllib.parse.unquote_to_bytes(f.read())
    except OSError:
        return False, "no journal written"
    changed = len(lines or [])
    named = sum(1 for line in lines or [] if line.encode() in text)
    if named != changed:
        return False, "journal names %d of the %d changed files" % (named, changed)
    return True, "ok (journal of %d bytes)" % len(text)


def print_journal_cost(plain, journal):
    """The journal's cost: the time of a journalled run over the plain run's
    in the same repetition."""
    ratios = [j / p for j, p in zip(journal.times, plain.times)]
    extra = [(j - p) / plain.files * 1e6 for j, p in zip(journal.times, plain.times)]
    print()
    print("The journal's cost (same copies, same repetitions): time with --journal / time without: median %.2f "
          "(%.2f-%.2f), %.1f µs more per file" % (median(ratios), min(ratios), max(ratios), median(extra)))
    sys.stdout.flush()


def repair_cmd(cli, *extra):
    return lambda d: [cli, "repair", "--recursive"] + list(extra) + [d]


def warm_second_shape(a, cli, floor, work):
    lib = os.path.join(work, "lib-pictures")
    ensure_library(lib, a.files, a.seed + 3, shape="pictures")
    manifest = read_manifest(lib)
    floor1 = Contender("floor (bench_floor)", lambda d: [floor, d], lib, manifest)
    ours = Contender("tagfix-cli repair --recursive", repair_cmd(cli), lib, manifest, checks_log=True)
    group = [floor1, ours]
    if has_jobs(cli):
        group.append(Contender("tagfix-cli repair --recursive -j 1", repair_cmd(cli, "-j", "1"), lib, manifest,
                               checks_log=True))
    for c in group:  # warm-up
        d = os.path.join(work, "warm")
        fresh_copy(lib, d)
        run_timed(c.make_cmd(d))
        remove(d)
    for results in timed_reps(group, a.reps, work, lambda d: None, "second shape, warm"):
        for c in group:
            c.ratios.append(results[c.name] / results[floor1.name])
    change = sum(1 for e in manifest if e["change"] >= 0)
    print_table("Repair, warm cache, second shape: %d files, %d to change (%d repetitions)" %
                (len(manifest), change, a.reps), group)
    print_jobs_line(group)


def evict_method():
    """How run_bench makes a copy cold here."""
    try:
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("1")
        return "drop_caches"
    except OSError:
        return "fadvise"


def make_cold(folder, method):
    """Makes folder cold: as root, the whole page cache; else each file."""
    os.sync()
    if method == "drop_caches":
        # Page cache, dentries and inodes: every folder and file is a disk read.
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3")
        return
    for root, _, names in os.walk(folder):
        for name in names:
            try:
                fd = os.open(os.path.join(root, name), os.O_RDONLY | os.O_NOFOLLOW)
            except OSError:
                continue
            try:
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
            finally:
                os.close(fd)


def cold(a, cli, floor, work, lib, manifest, reps):
    """Cold runs. By default read-only, on the library itself: the floor's
    reads and a dry run (which decides as a real run and opens each track to
    be changed for writing, but writes nothing), so that no copy of the
    library has to be made and read back before each run. --cold-writes
    times real runs on fresh copies instead (slower by far)."""
    method = a.evict or evict_method()
    threads = a.floor_threads
    writes = a.cold_writes
    ro = [] if writes else ["--read-only"]
    dry = [] if writes else ["--dry-run"]
    suffix = "" if writes else " --dry-run"
    floor1 = Contender("floor%s, 1 thread" % (" --read-only" if ro else ""), lambda d: [floor] + ro + [d], lib,
                       manifest, writes=writes)
    floorN = Contender("floor%s, %d threads" % (" --read-only" if ro else "", threads),
                       lambda d: [floor] + ro + ["--threads", str(threads), d], lib, manifest, writes=writes)
    walk = Contender("floor --walk-only (the folders alone)", lambda d: [floor, "--walk-only", d], lib, manifest,
                     writes=False)
    group = [floor1, floorN, walk, Contender("tagfix-cli repair --recursive" + suffix, repair_cmd(cli, *dry), lib,
                                             manifest, writes=writes, checks_log=True)]
    if has_jobs(cli):
        group.append(Contender("tagfix-cli repair --recursive%s -j 1" % suffix, repair_cmd(cli, *(dry + ["-j", "1"])),
                               lib, manifest, writes=writes, checks_log=True))
    ratios1, ratiosN = {}, {}
    for results in timed_reps(group, reps, work, lambda d: make_cold(d, method), "cold", copies=writes):
        for c in group:
            ratios1.setdefault(c.name, []).append(results[c.name] / results[floor1.name])
            ratiosN.setdefault(c.name, []).append(results[c.name] / results[floorN.name])
    print()
    if method == "drop_caches":
        how = "the page cache, dentries and inodes dropped (drop_caches) before each run"
    else:
        how = ("each file evicted with posix_fadvise(POSIX_FADV_DONTNEED) before each run (%s); the folders and "
               "inodes stay cached, so the walk is warmer than on a cold disk" %
               ("not root" if a.evict is None else "asked for"))
    print("Repair, cold (%d files, %d repetitions; %s)" % (len(manifest), reps, how))
    print("| contender | files | seconds median | min | max | time / 1-thread floor | time / %d-thread floor "
          "| peak RSS | result |" % threads)
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for c in group:
        verdicts = sorted(set(t for _, t in c.verdicts))
        print("| %s | %d | %.2f | %.2f | %.2f | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %.1f MB | %s |" % (
            c.name, c.files, median(c.times), min(c.times), max(c.times),
            median(ratios1[c.name]), min(ratios1[c.name]), max(ratios1[c.name]),
            median(ratiosN[c.name]), min(ratiosN[c.name]), max(ratiosN[c.name]),
            max(c.rss) / 1024.0, "; ".join(verdicts)))
    sys.stdout.flush()


def print_dialog_table(cli, dialogs):
    """Time per file of the dialog's run beside the command line's, with
    the ratio of the two in the same repetition."""
    print()
    print("The dialog against the command line (same library, same repetitions; the dialog's time runs from the "
          "click on OK to the box, its process time includes Qt's start-up)")
    print("| contender | files | time per file median | min | max | time / tagfix-cli | process time median | result |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    for c in [cli] + dialogs:
        per_file = [t / c.files * 1e6 for t in c.times]
        ratios = [t / u for t, u in zip(c.times, cli.times)]
        process = median(c.process_times) if c.process_times else median(c.times)
        verdicts = sorted(set(t for _, t in c.verdicts))
        print("| %s | %d | %.1f µs | %.1f µs | %.1f µs | %.2f | %.2f s | %s |" % (
            c.name, c.files, median(per_file), min(per_file), max(per_file), median(ratios), process,
            "; ".join(verdicts)))
    sys.stdout.flush()


# ---------------------------------------------------------------- the share

class Share:
    """bench_share mounted over a folder: the counters it keeps (ShareStats.h:
    eight native 64-bit words, then per kind of the kernel's request a
    16-byte name and a count) taken before and after each run."""

    HEADER = struct.Struct("=8Q")
    SLOT = struct.Struct("=16sQ")

    def __init__(self, program, source, mount, stats, delay_us):
        self.mount, self.stats = mount, stats
        os.makedirs(mount, exist_ok=True)
        parent = os.stat(os.path.dirname(mount)).st_dev
        self.proc = subprocess.Popen([program, "--delay-us", str(delay_us), "--stats", stats, source, mount],
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while os.stat(mount).st_dev == parent:
            if self.proc.poll() is not None:
                raise OSError("bench_share ended with status %d before mounting (3: mounting is not permitted "
                              "here)" % self.proc.returncode)
            if time.monotonic() > deadline:
                self.close()
                raise OSError("bench_share has not mounted %s after 20 s" % mount)
            time.sleep(0.02)

    def counts(self):
        with open(self.stats, "rb") as f:
            data = f.read()
        head = self.HEADER.unpack_from(data)
        ops = {}
        for i in range(head[2]):
            name, count = self.SLOT.unpack_from(data, self.HEADER.size + i * self.SLOT.size)
            name = name.rstrip(b"\0").decode() or "op%d" % i
            # Requests without an answer, which wait for nothing.
            if count and name not in ("forget", "batch_forget", "interrupt"):
                ops[name] = count
        return {"in_flight": head[3], "max_in_flight": head[4], "busy_ns": head[5], "answered": head[6],
                "ops": ops}

    def reset_max(self):
        fd = os.open(self.stats, os.O_WRONLY)
        try:
            os.pwrite(fd, struct.pack("=Q", 0), 32)
        finally:
            os.close(fd)

    def settle(self):
        """Waits until the share is quiet: the kernel sends some requests
        after the call returned (a close's release), so two looks 50 ms
        apart must find nothing in flight and nothing more answered."""
        deadline = time.monotonic() + 10
        seen = self.counts()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            later = self.counts()
            if not seen["in_flight"] and not later["in_flight"] and later["answered"] == seen["answered"]:
                return
            seen = later

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if os.path.ismount(self.mount):
            subprocess.run(["umount", "-l", self.mount], stderr=subprocess.DEVNULL)


def request_delta(before, after):
    ops = {k: after["ops"][k] - before["ops"].get(k, 0) for k in after["ops"]}
    return {"ops": {k: v for k, v in ops.items() if v}, "busy_ns": after["busy_ns"] - before["busy_ns"],
            "answered": after["answered"] - before["answered"]}


def default_jobs(cli):
    m = re.search(r"default (\d+)\)", subprocess.run([cli, "repair", "--help"], capture_output=True,
                                                    text=True).stdout)
    return int(m.group(1)) if m else 8


def share_contenders(cli, floor, jobs_list, default):
    """The floor's reads with as many threads as each run has jobs, and the
    dry runs: both read every track and open none for writing."""
    group = []
    for jobs in jobs_list:
        label = "%d threads" % jobs if jobs > 1 else "1 thread"
        group.append(("floor --read-only, " + label, jobs,
                      lambda d, j=jobs: [floor, "--read-only"] + (["--threads", str(j)] if j > 1 else []) + [d],
                      False))
    for jobs in jobs_list:
        extra = [] if jobs == default else ["-j", str(jobs)]
        name = "tagfix-cli repair -r --dry-run" + ("" if jobs == default else " -j %d" % jobs)
        if jobs == default:
            name += " (default, %d jobs)" % default
        group.append((name, jobs, lambda d, e=extra: [cli, "repair", "--recursive", "--dry-run"] + e + [d], True))
    return group


def share(a, cli, floor, work):
    program = os.path.join(a.build, "bench", "bench_share")
    if not os.access(program, os.X_OK):
        print("\n(%s is missing, libfuse 3 not installed at build time: no share table)" % program)
        return
    lib = os.path.join(work, "lib-share")
    ensure_library(lib, a.share_files, a.seed)
    manifest = read_manifest(lib)
    tracks = sum(1 for e in manifest if is_track(e["path"]))
    default = default_jobs(cli)
    jobs_list = []
    for j in a.share_jobs.split(","):
        j = default if j == "default" else int(j)
        if j not in jobs_list:
            jobs_list.append(j)
    group = share_contenders(cli, floor, jobs_list, default)
    mount = os.path.join(work, "share-mount")
    try:
        sh = Share(program, lib, mount, os.path.join(work, "share-stats"), a.share_delay_us)
    except OSError as e:
        print("\n(no share table: %s)" % e)
        return
    results = {name: [] for name, _, _, _ in group}
    try:
        out = os.path.join(work, "out-share.txt")
        for rep in range(a.share_reps):
            log("share: repetition %d of %d" % (rep + 1, a.share_reps))
            order = group[rep % len(group):] + group[:rep % len(group)]
            for name, jobs, make_cmd, checks in order:
                sh.settle()
                sh.reset_max()
                before = sh.counts()
                took, rss, status = run_timed(make_cmd(mount), stdout_path=out)
                sh.settle()
                after = sh.counts()
                delta = request_delta(before, after)
                verdict = "ok" if status == 0 else "exit status %d" % status
                if checks and status == 0:
                    with open(out, encoding="utf-8", errors="replace") as f:
                        problem = check_log(mount, manifest, [x.rstrip("\n") for x in f if x.strip()])
                    verdict = problem or "ok"
                results[name].append({"seconds": took, "rss": rss, "requests": delta,
                                      "max_in_flight": after["max_in_flight"], "verdict": verdict})
    finally:
        sh.close()
    floors = {jobs: name for name, jobs, _, checks in group if not checks}
    change = sum(1 for e in manifest if e["change"] >= 0)
    print()
    print("The share: %d tracks (%d to change) behind bench_share, %d µs before each answer, kernel caching off "
          "(%d repetitions; \"floor\": the floor with as many threads as the run has jobs, same repetition; "
          "\"in flight\": the requests' time together over the run's, and the most at once)" %
          (tracks, change, a.share_delay_us, a.share_reps))
    print("| contender | seconds median | min | max | time / floor | requests per track | of which | in flight "
          "mean | max | result |")
    print("|---|---:|---:|---:|---:|---:|---|---:|---:|---|")
    for name, jobs, _, _ in group:
        runs = results[name]
        secs = [r["seconds"] for r in runs]
        base = results[floors[jobs]]
        ratios = [r["seconds"] / b["seconds"] for r, b in zip(runs, base)]
        req = runs[-1]["requests"]
        per = {k: v / tracks for k, v in req["ops"].items()}
        detail = ", ".join("%s %.2f" % (k, v) for k, v in sorted(per.items(), key=lambda kv: -kv[1]) if v >= 0.005)
        mean_flight = median([r["requests"]["busy_ns"] / 1e9 / r["seconds"] for r in runs])
        verdicts = "; ".join(sorted(set(r["verdict"] for r in runs)))
        print("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %.1f | %d | %s |" % (
            name, median(secs), min(secs), max(secs), median(ratios), req["answered"] / tracks, detail,
            mean_flight, max(r["max_in_flight"] for r in runs), verdicts))
    sys.stdout.flush()
    if a.share_kinds:
        share_requests_by_kind(a, cli, floor, program, work)


def share_requests_by_kind(a, cli, floor, program, work):
    """Requests per track of each kind (only inspected; changed), one job,
    less a run over an empty folder: what a track costs on the wire."""
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    print()
    print("Requests per track behind the share (%d tracks of each kind, one job or thread; less a run over an "
          "empty folder)" % a.share_kinds)
    print("| program | tracks | requests per track | of which |")
    print("|---|---|---:|---|")
    for only, label in (("keep", "inspected only"), ("change", "to change")):
        src = os.path.join(work, "share-" + only)
        ensure_library(src, a.share_kinds, a.seed + 7, only)
        n = sum(1 for e in read_manifest(src) if is_track(e["path"]))
        for name, cmd in (("bench_floor --read-only", [floor, "--read-only"]),
                          ("tagfix-cli repair -r --dry-run -j 1", [cli, "repair", "--recursive", "--dry-run", "-j", "1"]),
                          ("tagfix-cli repair -r -j 1", [cli, "repair", "--recursive", "-j", "1"])):
            per_source = []
            for source in (empty, src):
                copy = os.path.join(work, "share-copy")
                remove(copy)
                shutil.copytree(source, copy, symlinks=True)
                try:
                    sh = Share(program, copy, os.path.join(work, "share-mount"), os.path.join(work, "share-stats"),
                               0)
                except OSError as e:
                    print("| %s | %s | (%s) | |" % (name, label, e))
                    return
                try:
                    before = sh.counts()
                    subprocess.run(cmd + [sh.mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    sh.settle()
                    per_source.append(request_delta(before, sh.counts())["ops"])
                finally:
                    sh.close()
                remove(copy)
            base, full = per_source
            each = {k: (full.get(k, 0) - base.get(k, 0)) / n for k in set(base) | set(full)}
            each = {k: v for k, v in each.items() if abs(v) >= 0.005}
            detail = ", ".join("%s %.2f" % (k, v) for k, v in sorted(each.items(), key=lambda kv: -kv[1]))
            print("| %s | %s | %.2f | %s |" % (name, label, sum(each.values()), detail))
    sys.stdout.flush()


# ---------------------------------------------------------------- syscalls

def strace_calls(cmd, out_dir):
    trace = os.path.join(out_dir, "strace.txt")
    subprocess.run(["strace", "-c", "-f", "-o", trace] + cmd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    calls = {}
    with open(trace) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:(\d+)\s+)?(\w+)\s*$", line)
            if m and m.group(3) != "total":
                calls[m.group(3)] = int(m.group(1))
    return calls


def per_file(cmd_for, lib, empty, files, out_dir):
    base = strace_calls(cmd_for(empty), out_dir)
    full = strace_calls(cmd_for(lib), out_dir)
    names = sorted(set(base) | set(full))
    each = {n: (full.get(n, 0) - base.get(n, 0)) / files for n in names}
    return {n: v for n, v in each.items() if abs(v) >= 0.005}


CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)")


def walk_and_file_calls(cmd, out_dir):
    """Counts the calls of a traced run in two parts: those of the folder
    walk (reading folders: their opens, fstats, getdents64, closes, and stats
    of folder paths) and all others, keyed by name."""
    trace = os.path.join(out_dir, "strace-full.txt")
    subprocess.run(["strace", "-f", "-o", trace] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    walk, other = {}, {}
    folders = set()
    with open(trace, errors="replace") as f:
        for line in f:
            m = CALL.match(line)
            if not m:
                continue
            name, args, ret = m.group(1), m.group(2), int(m.group(3))
            first = args.split(",", 1)[0].strip()
            quoted = re.search(r'"((?:[^"\\]|\\.)*)"', args)
            is_walk = False
            if name == "getdents64":
                is_walk = True
            elif name in ("openat", "open") and "O_DIRECTORY" in args:
                is_walk = True
                if ret >= 0:
                    folders.add(ret)
            elif name == "close" and first.isdigit() and int(first) in folders:
                is_walk = True
                folders.discard(int(first))
            elif name in ("newfstatat", "fstat", "statx", "stat", "lstat"):
                if first.isdigit() and int(first) in folders:
                    is_walk = True
                elif quoted and quoted.group(1) and os.path.isdir(quoted.group(1)):
                    is_walk = True
            bucket = walk if is_walk else other
            bucket[name] = bucket.get(name, 0) + 1
    return walk, other


def split_per_file(cmd_for, lib, empty, files, out_dir):
    bw, bo = walk_and_file_calls(cmd_for(empty), out_dir)
    fw, fo = walk_and_file_calls(cmd_for(lib), out_dir)
    at_file = {n: (fo.get(n, 0) - bo.get(n, 0)) / files for n in set(fo) | set(bo)}
    at_file = {n: v for n, v in at_file.items() if abs(v) >= 0.005}
    walk = (sum(fw.values()) - sum(bw.values())) / files
    return at_file, walk


def syscalls(a, cli, floor, work):
    if not shutil.which("strace"):
        print("\n(strace is not installed: no system call counts)")
        return
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    print()
    print("System calls per .mp3 file (%d files; less a run over an empty folder). \"at the file\": the calls "
          "made for the file itself; \"walk\": the folder walk's calls shared out over the files; "
          "\"strace -c -f\": everything" % a.strace_files)
    print("| program | files | at the file | of which | walk | strace -c -f |")
    print("|---|---|---:|---|---:|---:|")
    one_job = " -j 1" if has_jobs(cli) else ""
    for only, label in (("keep", "inspected only"), ("change", "repaired")):
        src = os.path.join(work, "strace-" + only)
        ensure_library(src, a.strace_files, a.seed + 7, only)
        n = sum(1 for e in read_manifest(src) if is_track(e["path"]))
        for name, cmd_for in (("bench_floor", lambda d: [floor, d]),
                              # One job: the threads' calls would interleave in
                              # the trace, and per file they are the same.
                              ("tagfix-cli repair -r" + one_job,
                               lambda d: [cli, "repair", "--recursive"] + one_job.split() + [d])):
            d = os.path.join(work, "strace-copy")
            fresh_copy(src, d)
            each = per_file(cmd_for, d, empty, n, work)
            remove(d)
            fresh_copy(src, d)
            at_file, walk = split_per_file(cmd_for, d, empty, n, work)
            remove(d)
            detail = ", ".join("%s %.2f" % (k, v) for k, v in sorted(at_file.items(), key=lambda kv: -kv[1]))
            print("| %s | %s | %.2f | %s | %.2f | %.2f |" % (name, label, sum(at_file.values()), detail, walk,
                                                          sum(each.values())))
    sys.stdout.flush()


# ---------------------------------------------------------------- memory

def memory(a, cli, work, lib):
    """Peak resident memory of dry runs (which read and decide as a real run
    and write nothing, so the libraries serve every run as they are) by
    jobs, on a small library, the main one and a big sparse one."""
    big = os.path.join(work, "lib-rss")
    log("generating %d files for the memory run ..." % a.rss_files)
    ensure_library(big, a.rss_files, a.seed + 11, sparse=True)
    libraries = [(os.path.join(work, "lib-taggers"), ""), (lib, ""),
                 (big, " (sparse, folders side by side at the top)")]
    default = default_jobs(cli)
    jobs_list = sorted(set([1, 4, 8, 16, default])) if has_jobs(cli) else [None]
    heads = ["peak RSS" if not j else "default (-j %d)" % j if j == default else "-j %d" % j for j in jobs_list]
    print()
    print("Peak resident memory of tagfix-cli repair --recursive --dry-run, by jobs")
    print("| files | " + " | ".join(heads) + " |")
    print("|---:|" + "---:|" * len(jobs_list))
    for path, note in libraries:
        n = sum(1 for e in read_manifest(path) if is_track(e["path"]))
        cells = []
        for jobs in jobs_list:
            cmd = [cli, "repair", "--recursive", "--dry-run"] + (["-j", str(jobs)] if jobs else []) + [path]
            _, rss, status = run_timed(cmd, stdout_path=os.path.join(work, "out-rss.txt"))
            cells.append("%.1f MB" % (rss / 1024.0) if status == 0 else "exit status %d" % status)
        print("| %d%s | %s |" % (n, note, " | ".join(cells)))
    sys.stdout.flush()


def print_machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    print()
    print("Machine: %s, %d CPUs (nproc), %s; %s" % (model, os.cpu_count(), platform.platform(),
                                                   time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))


if __name__ == "__main__":
    main()
