// The file each fuzz target hands its input over in: one per process (the
// parallel jobs of a run each have their own), on a memory file system where
// there is one. Each input removes it when done (ScratchFile), so that no
// way of ending the process leaves one behind but a crash.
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
    return path;
}

class ScratchFile {
public:
    explicit ScratchFile(const char* target) : m_path(ScratchPath(target)) {}
    ~ScratchFile() { ::unlink(m_path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return m_path; }

private:
    const std::string& m_path;
};

// Reports a broken rule and ends the process, so that libFuzzer keeps the input.
[[noreturn]] inline void Violation(const char* target, const std::string& what) {
    std::fprintf(stderr, "\n%s: %s\n", target, what.c_str());
    std::abort();
}

}  // namespace fuzzcheck
