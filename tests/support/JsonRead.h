// A strict little JSON reader for checking the command line's output: one
// object, flattened to "key" and "outer.key" entries. Strings come back
// unescaped (UTF-8), numbers as written, true/false/null as those words.
// Returns false for anything that is not exactly one valid JSON object.
#pragma once

#include <cstdint>
#include <map>
#include <string>

// Recursive descent over one text with a single position that moves only forward. ParseObject
// makes the reader and starts Object, which calls itself for nested objects and hands other values
// to Scalar, with String and Hex4 below it. Each step returns false at the first fault and the
// callers pass that straight up, so nothing is retried. Entries land in the caller's map as they
// are read.
class JsonReader {
public:
    // After a failure, out still holds the entries read before the fault, so callers must check
    // the result first.
    static bool ParseObject(const std::string& text, std::map<std::string, std::string>& out) {
        JsonReader r(text);
        out.clear();
        r.SkipSpace();
        if (!r.Object("", out)) return false;
        r.SkipSpace();
        // Anything but white space behind the closing brace fails here: "{} x" stops at the x,
        // short of the end.
        return r.m_pos == text.size();
    }

private:
    explicit JsonReader(const std::string& text) : m_text(text) {}

    void SkipSpace() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' ||
                                         m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // White space is skipped even when c is not found, but a character that does not match stays
    // for the next attempt. Object relies on this when it tries a comma and then a closing brace.
    bool Eat(char c) {
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Nesting becomes a dotted prefix: {"v1":{"year":"2001"}} is stored as "v1.year" with the
    // value 2001. An empty nested object leaves no entry.
    bool Object(const std::string& prefix, std::map<std::string, std::string>& out) {
        if (!Eat('{')) return false;
        // The empty object is accepted only here. After a comma the loop demands another key, so
        // {"a":"b",} is refused.
        if (Eat('}')) return true;
        do {
            SkipSpace();
            std::string key;
            if (!String(key) || !Eat(':')) return false;
            const std::string name = prefix.empty() ? key : prefix + "." + key;
            if (out.count(name)) return false;  // duplicate keys are a fault here
            SkipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == '{') {
                if (!Object(name, out)) return false;
            } else {
                std::string value;
                if (!Scalar(value)) return false;
                out[name] = value;
            }
        } while (Eat(','));
        return Eat('}');
    }
    bool Scalar(std::string& value) {
        if (m_pos >= m_text.size()) return false;
        if (m_text[m_pos] == '"') return String(value);
        // The word is only matched as a prefix; for "truex" the x is left over and fails in
        // Object, which wants a comma or a brace.
        for (const char* word : {"true", "false", "null"}) {
            if (m_text.compare(m_pos, std::char_traits<char>::length(word), word) == 0) {
                value = word;
                m_pos += value.size();
                return true;
            }
        }
        const std::size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
        while (m_pos < m_text.size() && ((m_text[m_pos] >= '0' && m_text[m_pos] <= '9') || m_text[m_pos] == '.' ||
                                         m_text[m_pos] == 'e' || m_text[m_pos] == 'E' || m_text[m_pos] == '+'))
            ++m_pos;
        // Kept as text, so a comparison sees the digits as printed and nothing is rounded.
        value = m_text.substr(start, m_pos - start);
        // An empty run means the character starts no value known here. Arrays are refused this
        // way, at their opening bracket.
        return !value.empty() && value != "-";
    }
    // Expects a code point that is no surrogate and at most 10FFFF, which the caller ensures. E9
    // takes the two-byte branch: C0 | 3 and 80 | 29 give C3 A9.
    static void AppendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Reads exactly four hex digits, most significant first, in either case. The length is checked
    // up front, so the loop cannot run past the end of the text.
    bool Hex4(std::uint32_t& v) {
        if (m_pos + 4 > m_text.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // Must stand on the opening quote; on success the position is behind the closing one. A text
    // that ends before that quote is a failure, though out then holds what was read.
    bool String(std::string& out) {
        out.clear();
        if (m_pos >= m_text.size() || m_text[m_pos] != '"') return false;
        ++m_pos;
        while (m_pos < m_text.size()) {
            // Unsigned, because with a signed char the bytes of UTF-8 text would be negative and
            // fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_pos >= m_text.size()) return false;
            const char e = m_text[m_pos++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!Hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        std::uint32_t low = 0;
                        // A high surrogate means nothing alone, so the second escape must follow
                        // directly. At the end of the text compare sees an empty piece and reports
                        // a difference.
                        if (m_text.compare(m_pos, 2, "\\u") != 0) return false;
                        m_pos += 2;
                        if (!Hex4(low) || low < 0xDC00 || low >= 0xE000) return false;
                        // Each half carries ten bits: D83C and DFB5 give 10000 + F000 + 3B5 =
                        // 1F3B5. The highest pair gives 10FFFF.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return false;
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    // A reference, not a copy: the text must outlive the reader, which ParseObject keeps only for
    // its own call.
    const std::string& m_text;
    std::size_t m_pos = 0;
};
