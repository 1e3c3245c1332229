// A peer reader for the tests: mutagen, through Debian's python3-mutagen
// (install-deps fixtures), run as a short script.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

// The Python that imports mutagen, or "" where none does.
inline std::string MutagenPython() {
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        if (RunCommand(std::string(python) + " -c 'import mutagen'").status == 0) return python;
    }
    return "";
}

// Runs a short script with the arguments; its standard output.
inline std::string RunPython(const std::string& python, const std::string& script,
                             const std::vector<std::string>& args) {
    std::string command = python + " -c " + ShellQuote(script);
    for (const std::string& a : args) command += " " + ShellQuote(a);
    const RunResult r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}
