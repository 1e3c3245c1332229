// The one option parser of tagfix-cli's subcommands.
//
// Long options as "--name", "--name=value" or "--name value"; short ones as
// "-x", combined ("-rv"), with a value attached ("-Jfile") or following
// ("-J file"). "--" ends the options; "-" and everything not starting with
// "-" are operands. -h/--help (and "/?", as Windows programs take it) and
// --version belong to every subcommand.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"

// A usage error of the program (command null) or of a subcommand: one line
// naming what is at fault, one saying where the help is; returns kExitUsage.
int UsageError(const char* command, const std::string& problem);

struct OptionDef {
    const char* name;   // the long name, without "--"
    char shortName;     // 0 for none
    bool takesValue;
};

class OptionParser {
public:
    // command names the subcommand in messages; help is its --help text, a
    // message id (N_) that is shown translated.
    OptionParser(const char* command, const char* help, std::vector<OptionDef> defs);

    // Parses args. Returns the exit status where the subcommand is done
    // already: after printing its help or the version, or a usage error.
    std::optional<int> Parse(const Args& args);

    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // The value given last for an option that takes one.
    const std::string* Value(const std::string& name) const;
    // The option as that last one was written ("-j" or "--jobs"), for a
    // message about its value.
    std::string Spelled(const std::string& name) const;
    const std::vector<std::string>& Operands() const { return m_operands; }

    // A usage error as GNU programs give it: "tagfix-cli COMMAND: problem"
    // and where to read more, on standard error; returns kExitUsage.
    int Usage(const std::string& problem) const;

private:
    const OptionDef* Find(const std::string& name) const;
    const OptionDef* Find(char shortName) const;

    std::string m_command;
    const char* m_help;
    std::vector<OptionDef> m_defs;
    std::map<std::string, std::string> m_values;
    std::map<std::string, std::string> m_spelled;
    std::vector<std::string> m_operands;
};
