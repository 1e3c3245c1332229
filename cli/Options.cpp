#include "Options.h"

#include <cstdio>

#include "platform/System.h"

namespace {
const OptionSpec kCommon[] = {{"help", 'h', false}, {"version", 0, false}};
}  // namespace

OptionParser::OptionParser(const char* command, const char* help, std::vector<OptionSpec> specs)
    : m_command(command), m_help(help), m_specs(std::move(specs)) {
    m_specs.insert(m_specs.end(), std::begin(kCommon), std::end(kCommon));
}

const OptionSpec* OptionParser::Find(const std::string& name) const {
    for (const OptionSpec& spec : m_specs)
        if (name == spec.name) return &spec;
    return nullptr;
}

const OptionSpec* OptionParser::Find(char shortName) const {
    for (const OptionSpec& spec : m_specs)
        if (spec.shortName != 0 && spec.shortName == shortName) return &spec;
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
    const auto given = [&](const OptionSpec& spec, std::string value) -> std::optional<int> {
        if (std::string(spec.name) == "help") {
            PrintText(stdout, "%s", m_help);
            return kExitDone;
        }
        if (std::string(spec.name) == "version") return PrintVersion();
        m_values[spec.name] = std::move(value);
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
            const OptionSpec* spec = Find(name);
            if (!spec) return Usage("unknown option '" + arg + "'");
            std::string value;
            if (spec->takesValue) {
                if (equals != std::string::npos) value = arg.substr(equals + 1);
                else if (i + 1 < args.size()) value = args[++i];
                else return Usage("--" + name + " needs a value");
                if (value.empty()) return Usage("--" + name + " needs a value");
            } else if (equals != std::string::npos) {
                return Usage("--" + name + " takes no value");
            }
            if (const std::optional<int> done = given(*spec, std::move(value))) return done;
        } else {
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const OptionSpec* spec = Find(arg[k]);
                if (!spec) return Usage(std::string("unknown option '-") + arg[k] + "'");
                std::string value;
                if (spec->takesValue) {
                    if (k + 1 < arg.size()) value = arg.substr(k + 1);
                    else if (i + 1 < args.size()) value = args[++i];
                    if (value.empty()) return Usage(std::string("-") + arg[k] + " needs a value");
                    k = arg.size();
                }
                if (const std::optional<int> done = given(*spec, std::move(value))) return done;
            }
        }
    }
    return std::nullopt;
}
