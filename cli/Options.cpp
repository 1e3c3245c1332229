/*
 * Turns an argument list into option values, the spelling each option was typed in, and operands.
 * Parse makes one pass from left to right, looks each option up with Find and hands it to a local
 * handler, which either ends the run with an exit status or stores the value. The accessors read
 * what the latest Parse stored, so they mean something only once it has returned nothing. Problems
 * found on the way go through Usage to UsageError, whose result becomes Parse's own.
 */
#include "Options.h"

#include <cstdio>

#include "platform/Messages.h"
#include "platform/System.h"

namespace {
// --encoding utf-8 on every subcommand: output to a pipe or file in UTF-8
// for a script, whatever the console's code page (Windows).
const OptionDef kCommon[] = {{"help", 'h', false}, {"version", 0, false}, {"encoding", 0, true}};
}  // namespace

int UsageError(const char* command, const std::string& problem) {
    const std::string program = command ? std::string("tagfix-cli ") + command : std::string("tagfix-cli");
    PrintText(stderr, "%s: %s\n", program.c_str(), problem.c_str());
    PrintText(stderr, Tr("Try '%s --help' for more information.\n"), program.c_str());
    return kExitUsage;
}

OptionParser::OptionParser(const char* command, const char* help, std::vector<OptionDef> defs)
    : m_command(command), m_help(help), m_defs(std::move(defs)) {
    // Find returns the first match, so a subcommand's own definition comes before a common one
    // with the same short letter.
    m_defs.insert(m_defs.end(), std::begin(kCommon), std::end(kCommon));
}

const OptionDef* OptionParser::Find(const std::string& name) const {
    for (const OptionDef& def : m_defs)
        if (name == def.name) return &def;
    return nullptr;
}

const OptionDef* OptionParser::Find(char shortName) const {
    // Options without a short form hold 0 here; the first test keeps them from matching a NUL
    // character.
    for (const OptionDef& def : m_defs)
        if (def.shortName != 0 && def.shortName == shortName) return &def;
    return nullptr;
}

// Null when the option was not given. The pointer leads into m_values, so the next Parse
// invalidates it.
const std::string* OptionParser::Value(const std::string& name) const {
    const auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : &it->second;
}

std::string OptionParser::Spelled(const std::string& name) const {
    const auto it = m_spelled.find(name);
    return it == m_spelled.end() ? "--" + name : it->second;
}

int OptionParser::Usage(const std::string& problem) const { return UsageError(m_command.c_str(), problem); }

std::optional<int> OptionParser::Parse(const Args& args) {
    // Results of an earlier call must not mix with this one's.
    m_values.clear();
    m_spelled.clear();
    m_operands.clear();
    // Help and version answer at once, in the order given, whatever follows.
    const auto given = [&](const OptionDef& def, std::string spelled, std::string value) -> std::optional<int> {
        if (std::string(def.name) == "help") {
            PrintText(stdout, "%s", Tr(m_help));
            return kExitDone;
        }
        if (std::string(def.name) == "version") return PrintVersion();
        if (std::string(def.name) == "encoding") {
            if (value != "utf-8" && value != "UTF-8" && value != "utf8" && value != "UTF8")
                return Usage(TrFormat("--encoding takes utf-8, not '%s'", value.c_str()));
            SetPipeEncoding(PipeEncoding::Utf8);
        }
        // A repeated option overwrites its value and spelling together, so both describe the last
        // one. A flag stores an empty value; its presence in the map is what Has tests.
        m_values[def.name] = std::move(value);
        m_spelled[def.name] = std::move(spelled);
        return std::nullopt;
    };
    // Relies on help staying the first entry of kCommon.
    const OptionDef& help = kCommon[0];
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!endOfOptions && arg == "/?") {
            if (const std::optional<int> done = given(help, arg, "")) return done;
        } else if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            m_operands.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            // For "--jobs=8" the '=' is at 6, so four characters from 2 give "jobs".
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const std::string spelled = "--" + name;
            const OptionDef* def = Find(name);
            if (!def) return Usage(TrFormat("unknown option '%s'", spelled.c_str()));
            std::string value;
            if (def->takesValue) {
                // The next argument is taken as it stands, even "--" or one that starts with '-'.
                if (equals != std::string::npos) value = arg.substr(equals + 1);
                else if (i + 1 < args.size()) value = args[++i];
                else return Usage(TrFormat("%s needs a value", spelled.c_str()));
                if (value.empty()) return Usage(TrFormat("%s needs a value", spelled.c_str()));
            } else if (equals != std::string::npos) {
                return Usage(TrFormat("%s takes no value", spelled.c_str()));
            }
            if (const std::optional<int> done = given(*def, spelled, std::move(value))) return done;
        } else {
            // "-rvj8" sets r and v, then j takes the rest, "8". An '=' is not split off here:
            // "-j=8" gives the value "=8".
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const std::string spelled = std::string("-") + arg[k];
                const OptionDef* def = Find(arg[k]);
                if (!def) return Usage(TrFormat("unknown option '%s'", spelled.c_str()));
                std::string value;
                if (def->takesValue) {
                    if (k + 1 < arg.size()) value = arg.substr(k + 1);
                    else if (i + 1 < args.size()) value = args[++i];
                    if (value.empty()) return Usage(TrFormat("%s needs a value", spelled.c_str()));
                    // The value used up the rest of the argument, so the loop must end after this
                    // option.
                    k = arg.size();
                }
                if (const std::optional<int> done = given(*def, spelled, std::move(value))) return done;
            }
        }
    }
    return std::nullopt;
}
