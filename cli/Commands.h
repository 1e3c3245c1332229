// The subcommands of tagfix-cli. Each takes its own arguments (after the
// subcommand's name) and returns the process's exit status.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

// Exit statuses, the same for every subcommand.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;  // a failure ended the run
constexpr int kExitUsage = 2;    // bad usage, or the folder problems
// repair: done, but a folder could not be read or a file that may have
// needed the change was left unchanged.
constexpr int kExitLeftUnchanged = 3;
constexpr int kExitStopped = 130;  // stopped by SIGINT or SIGTERM, as shells count 128 + 2
constexpr int kExitHangUp = 129;       // stopped by SIGHUP (128 + 1)
constexpr int kExitBrokenPipe = 141;   // stopped by SIGPIPE, or standard output's reader gone (128 + 13)

// Prints the program's version, as every subcommand's --version does.
int PrintVersion();

int RunRepairCommand(const Args& args);
int RunUndoCommand(const Args& args);
int RunInspectCommand(const Args& args);
