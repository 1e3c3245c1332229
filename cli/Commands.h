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

// Prints the program's version, as every subcommand's --version does.
int PrintVersion();

int RunRepairCommand(const Args& args);
int RunUndoCommand(const Args& args);
int RunInspectCommand(const Args& args);
