// tagfix-cli inspect: the whole record of each file after a load, as the
// repair sees it. Plain "name: value" lines for people, or one JSON object
// per file and line for programs.
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "Commands.h"
#include "Options.h"
#include "platform/Messages.h"
#include "platform/CodePage.h"
#include "platform/FileException.h"
#include "platform/ShownText.h"
#include "platform/System.h"
#include "trackinfo/TrackInfo.h"

namespace {

const char kInspectHelp[] = N_(
    "Usage: tagfix-cli inspect [--level 0|1|2] [--json] [--legacy-codepage CP] FILE...\n"
    "\n"
    "Loads each FILE as the repair does and prints what was found: the ID3v2\n"
    "header, the first MPEG audio frame, the play time, the ID3v2 texts and the\n"
    "ID3v1 tag.\n"
    "\n"
    "  --level N               0 the tag header and the audio only; 1 also the\n"
    "                          basic texts and the ID3v1 tag (what the repair\n"
    "                          loads); 2 (default) also the extended texts\n"
    "  --json                  one JSON object per file, one per line, UTF-8\n"
    "                          (texts_cut: the keys, comma-separated, of texts\n"
    "                          whose frames hold more than their first 64 KiB,\n"
    "                          which alone are read and shown)\n"
    "  --legacy-codepage CP    the code page of single-byte texts (ID3v2 encoding\n"
    "                          0, ID3v1) that are not valid in the locale's\n"
    "                          charset (default: decided for each file from all\n"
    "                          its such texts: Shift_JIS where they read as\n"
    "                          Japanese, else ISO-8859-1)\n"
    "  -h, --help              this text\n"
    "      --version           the program's version\n"
    "\n"
    "result: 0 loaded; 1 the file could not be opened (its path and the system's\n"
    "reason on standard error, and with --json an object of the path, the\n"
    "result and the reason alone); 2 the file could not be read or understood\n"
    "(no MPEG Layer III audio within 4095 bytes of the tag, a Xing header\n"
    "without a frame count, a tag the frame reader rejects, or a read error).\n"
    "Every FILE is reported, whatever the results before it.\n"
    "Exit status: 0 every FILE gave result 0; 1 some FILE gave result 1 or 2;\n"
    "2 bad usage.\n");

// No code page asked for: the load decides for each file by its bytes.
constexpr const char* kDefaultLegacyCodePage = "";

const char* ResultText(std::uint8_t result) {
    switch (result) {
        case kLoadOk: return "loaded";
        case kLoadCannotOpen: return "could not be opened";
        default: return "could not be read or understood";
    }
}

const char* MpegVersionText(std::uint8_t v) {
    static const char* const names[] = {"none", "MPEG-1", "MPEG-2", "MPEG-2.5"};
    return v < 4 ? names[v] : "?";
}

const char* ChannelModeText(std::uint8_t mode) {
    static const char* const names[] = {"stereo", "joint stereo", "dual channel", "single channel"};
    return mode < 4 ? names[mode] : "?";
}

const char* TextEncodingText(std::uint8_t e) {
    static const char* const names[] = {"single-byte", "UTF-16", "UTF-8"};
    return e < 3 ? names[e] : "?";
}

// The record's texts are in the system's code page, the load having decided
// how each file's single-byte texts read; here they only change encoding.
std::string TextIn(const CString& text, const char* target) {
    return ConvertCharset(text.str(), GetSystemCodePage().c_str(), target);
}

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Control characters would break the one-line-per-field layout.
std::string PlainText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One field of the record as shown: a number, a flag or a text.
struct Field {
    enum Kind { Number, Flag, Text } kind;
    const char* key;
    std::uint64_t number;
    CString text;
    const char* note;  // for people only
};

Field Num(const char* key, std::uint64_t n, const char* note = nullptr) { return {Field::Number, key, n, {}, note}; }
Field Bit(const char* key, std::uint8_t b) { return {Field::Flag, key, b, {}, nullptr}; }
Field Str(const char* key, const CString& s) { return {Field::Text, key, 0, s, nullptr}; }

struct Record {
    std::vector<Field> main;
    std::vector<Field> v1;
    // The texts of frames that hold more than a load reads (their keys).
    std::vector<const char*> cut;
};

// The keys of the frames' texts, in the order of TextField's first fields.
constexpr const char* kFrameKeys[] = {"title", "artist",   "album",       "year",      "genre", "comment",
                                      "track", "composer", "orig_artist", "copyright", "url",   "encoded_by"};
static_assert(std::size(kFrameKeys) == static_cast<std::size_t>(TextField::EncodedBy) + 1);

Record Describe(const CTrackInfo& t, std::uint8_t result) {
    Record r;
    // A frame's text, noted where the frame held more than was read.
    const auto Frame = [&](const char* key, TextField field) {
        Field f = Str(key, t.GetText(field));
        if (t.GetTextNote(field).cut) {
            f.note = "cut: the frame holds more than its first 64 KiB";
            r.cut.push_back(key);
        }
        return f;
    };
    r.main = {
        Str("path", t.GetPath()),
        Num("result", result, ResultText(result)),
        Num("tag_version", t.GetTagVersion()),
        Num("tag_size", t.GetTagSize()),
        Bit("unsync", t.GetUnsync()),
        Num("mpeg_version", t.GetMpegVersion(), MpegVersionText(t.GetMpegVersion())),
        Num("bitrate", t.GetBitrate(), t.GetBitrate() == kBitrateFromFrameCount ? "play time from the encoder's frame count" : nullptr),
        Num("sample_rate", t.GetSampleRate()),
        Num("channel_mode", t.GetChannelMode(), ChannelModeText(t.GetChannelMode())),
        Bit("copyright_bit", t.GetCopyrightBit()),
        Bit("original_bit", t.GetOriginalBit()),
        Bit("info_tag", t.GetInfoTag()),
        Num("duration", t.GetDuration()),
        Num("duration_ms", t.GetDurationMs()),
        Num("file_size", t.GetFileSize()),
        Bit("has_v2", t.GetHasV2()),
        Bit("protected_frames", t.GetProtectedFrames()),
        Num("text_encoding", t.GetTextEncoding(), TextEncodingText(t.GetTextEncoding())),
    };
    for (std::size_t i = 0; i < std::size(kFrameKeys); ++i)
        r.main.push_back(Frame(kFrameKeys[i], static_cast<TextField>(i)));
    r.main.push_back(Bit("has_v1", t.GetHasV1()));
    r.v1 = {
        Str("title", t.GetV1Title()),     Str("artist", t.GetV1Artist()),   Str("album", t.GetV1Album()),
        Str("year", t.GetV1Year()),       Str("comment", t.GetV1Comment()), Num("track", t.GetV1Track()),
        Num("genre", t.GetV1Genre()),
    };
    return r;
}

std::string JsonValue(const Field& f) {
    switch (f.kind) {
        case Field::Number: return std::to_string(f.number);
        case Field::Flag: return f.number ? "true" : "false";
        case Field::Text: break;
    }
    return JsonString(TextIn(f.text, "UTF-8"));
}

void PrintJson(const Record& r) {
    std::string line = "{";
    for (const Field& f : r.main) {
        if (line.size() > 1) line += ",";
        line += JsonString(f.key) + ":" + JsonValue(f);
    }
    if (!r.cut.empty()) {
        // The keys in one text, comma-separated: readers of the record's
        // flat objects need no arrays.
        std::string keys;
        for (const char* key : r.cut) keys += (keys.empty() ? "" : ",") + std::string(key);
        line += ",\"texts_cut\":" + JsonString(keys);
    }
    line += ",\"v1\":{";
    bool first = true;
    for (const Field& f : r.v1) {
        if (!first) line += ",";
        first = false;
        line += JsonString(f.key) + ":" + JsonValue(f);
    }
    line += "}}\n";
    PrintText(stdout, "%s", line.c_str());
}

// The object of a file that could not be opened: its path, its result and
// the system's reason, no record.
void PrintOpenFailureJson(const CString& path, const std::string& reason) {
    const std::string line = "{" + JsonString("path") + ":" + JsonString(TextIn(path, "UTF-8")) + "," +
                             JsonString("result") + ":" + std::to_string(kLoadCannotOpen) + "," +
                             JsonString("reason") + ":" + JsonString(ConvertCharset(reason, GetSystemCodePage().c_str(), "UTF-8")) + "}\n";
    PrintText(stdout, "%s", line.c_str());
}

void PrintPlain(const Record& r) {
    std::vector<std::pair<std::string, std::string>> lines;
    auto add = [&](const std::string& name, const Field& f) {
        std::string value;
        // On a terminal, also what a C0 escape leaves (C1 controls, bidirectional
        // controls, bytes that are no text) is quoted.
        if (f.kind == Field::Text) value = ShownOn(stdout, PlainText(f.text.str()));
        else if (f.kind == Field::Flag) value = f.number ? "yes" : "no";
        else value = std::to_string(f.number);
        if (f.note) value += std::string(" (") + f.note + ")";
        lines.emplace_back(name, value);
    };
    for (const Field& f : r.main) add(f.key, f);
    for (const Field& f : r.v1) add(std::string("v1_") + f.key, f);
    std::size_t width = 0;
    for (const auto& l : lines) width = l.first.size() > width ? l.first.size() : width;
    for (const auto& l : lines)
        PrintText(stdout, "%s:%*s%s\n", l.first.c_str(), static_cast<int>(width - l.first.size() + 1), "", l.second.c_str());
}

}  // namespace

int RunInspectCommand(const Args& args) {
    std::uint8_t level = 2;
    bool json = false;
    std::string legacy = kDefaultLegacyCodePage;
    std::vector<std::string> files;
    OptionParser parser("inspect", kInspectHelp, {{"level", 0, true}, {"json", 0, false}, {"legacy-codepage", 0, true}});
    if (const std::optional<int> done = parser.Parse(args)) return *done;
    json = parser.Has("json");
    // Texts stay Unicode until they are written; JSON is UTF-8 wherever it goes.
    TextsInProgramCharset();
    if (json) SetPipeEncoding(PipeEncoding::Utf8);
    if (const std::string* value = parser.Value("level")) {
        if (*value != "0" && *value != "1" && *value != "2") return parser.Usage(Tr("--level takes 0, 1 or 2"));
        level = static_cast<std::uint8_t>((*value)[0] - '0');
    }
    if (const std::string* value = parser.Value("legacy-codepage")) {
        // An empty text converts cleanly exactly when iconv knows the name.
        if (!IsValidIn("", value->c_str())) return parser.Usage(TrFormat("unknown code page '%s'", value->c_str()));
        legacy = *value;
    }
    files = parser.Operands();
    if (files.empty()) return parser.Usage(Tr("FILE is missing"));

    bool failed = false;
    bool shownOne = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        CTrackInfo info;
        info.SetPath(CString(files[i]));
        info.SetSingleByteCodePage(legacy);
        LoadOpenFailure failure;
        const std::uint8_t result = CTrackInfo::Load(info, level, &failure);
        failed = failed || result != kLoadOk;
        if (result == kLoadCannotOpen) {
            // A record of a file never opened holds nothing but reset values:
            // the reason is what there is to say.
            const std::string reason = failure.error ? SystemErrorText(failure.error) : "not a regular file";
            PrintText(stderr, "tagfix-cli: %s: %s\n", ShownOn(stderr, failure.path.str()).c_str(), reason.c_str());
            if (json) PrintOpenFailureJson(failure.path, reason);
            continue;
        }
        const Record record = Describe(info, result);
        if (json) {
            PrintJson(record);
        } else {
            if (shownOne) PrintText(stdout, "\n");
            PrintPlain(record);
        }
        shownOne = true;
    }
    std::fflush(stdout);
    return failed ? kExitFailure : kExitDone;
}
