#include "Options.h"

#include <cstdio>

#include "platform/System.h"

namespace {
const OptionDef kCommon[] = {{"help", 'h', false}, {"version", 0, false}};
}  // namespace

OptionParser::OptionParser(const char* command, const char* help, std::vector<OptionDef> defs)
    : m_command(command), m_help(help), m_defs(std::move(defs)) {
    m_defs.insert(m_defs.end(), std::begin(kCommon), std::end(kCommon));
}

const OptionDef* OptionParser::Find(const std::string& name) const {
    for (const OptionDef& def : m_defs)
        if (name == def.name) return &def;
    return nullptr;
}

const OptionDef* OptionParser::Find(char shortName) const {
    for (const OptionDef& def : m_defs)
        if (def.shortName != 0 && def.shortName == shortName) return &def;
    return nullptr;
}

const std::string* OptionParser::Value(const std::string& name) const {
    const auto it = m_values.find(name);
    return it == m_values.end() ? nullptr : &it->second;
}

int OptionParser::Usage(const std::string& problem) const {
    PrintText(stderr, "tagfix-cli %s: %s\n\n%s", m_command.c_str(), problem.c_str(), m_help);
    return kExitUsage;
}

std::optional<int> OptionParser::Parse(const Args& args) {
    m_values.clear();
    m_operands.clear();
    // Help and version answer at once, in the order given, whatever follows.
    const auto given = [&](const OptionDef& def, std::string value) -> std::optional<int> {
        if (std::string(def.name) == "help") {
            PrintText(stdout, "%s", m_help);
            return kExitDone;
        }
        if (std::string(def.name) == "version") return PrintVersion();
        m_values[def.name] = std::move(value);
        return std::nullopt;
    };
    bool endOfOptions = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
            m_operands.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionDef* def = Find(name);
            if (!def) return Usage("unknown option '" + arg + "'");
            std::string value;
            if (def->takesValue) {
                if (equals != std::string::npos) value = arg.substr(equals + 1);
                else if (i + 1 < args.size()) value = args[++i];
                else return Usage("--" + name + " needs a value");
                if (value.empty()) return Usage("--" + name + " needs a value");
            } else if (equals != std::string::npos) {
                return Usage("--" + name + " takes no value");
            }
            if (const std::optional<int> done = given(*def, std::move(value))) return done;
        } else {
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const OptionDef* def = Find(arg[k]);
                if (!def) return Usage(std::string("unknown option '-") + arg[k] + "'");
                std::string value;
                if (def->takesValue) {
                    if (k + 1 < arg.size()) value = arg.substr(k + 1);
                    else if (i + 1 < args.size()) value = args[++i];
                    if (value.empty()) return Usage(std::string("-") + arg[k] + " needs a value");
                    k = arg.size();
                }
                if (const std::optional<int> done = given(*def, std::move(value))) return done;
            }
        }
    }
    return std::nullopt;
}
