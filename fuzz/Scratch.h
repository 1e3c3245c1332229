// The file each fuzz target hands its input over in: one per process (the
// parallel jobs of a run each have their own), on a memory file system where
// there is one, removed when the process ends normally.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

inline const std::string& ScratchPath(const char* target) {
    static const std::string path = [target] {
        const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string p = std::string(dir ? dir : "/tmp") + "/tagfix-fuzz-" + target + "-" +
                        std::to_string(::getpid()) + ".mp3";
        return p;
    }();
    static const bool registered = [] {
        std::atexit([] { ::unlink(path.c_str()); });
        return true;
    }();
    (void)registered;
    return path;
}

// Reports a broken rule and ends the process, so that libFuzzer keeps the input.
[[noreturn]] inline void Violation(const char* target, const std::string& what) {
    std::fprintf(stderr, "\n%s: %s\n", target, what.c_str());
    std::abort();
}

}  // namespace fuzzcheck
