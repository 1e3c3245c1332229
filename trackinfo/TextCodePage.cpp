#include "TextCodePage.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TrackInfo.h"
#include "platform/CodePage.h"
#include "platform/Utf8.h"

namespace {

constexpr const char kCp932[] = "CP932";
constexpr const char kLatin1[] = "ISO-8859-1";

std::uint8_t At(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; });
}

// CP932's structure: a lead byte (81-9F, E0-FC) takes the byte after it as
// its trail; every other byte is a character of its own. Each visit gets a
// character's first byte and whether it is a lead with its trail present.
template <typename Visit>
void ForEachCp932Character(std::string_view s, Visit visit) {
    for (std::size_t i = 0; i < s.size();) {
        const std::uint8_t b = At(s, i);
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (!lead) {
            visit(b, false);
            ++i;
        } else {
            visit(b, i + 1 < s.size());
            i += 2;
        }
    }
}

std::size_t CompleteCp932Length(std::string_view s) {
    std::size_t length = 0;
    ForEachCp932Character(s, [&](std::uint8_t b, bool pair) {
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        if (!lead || pair) length += lead ? 2 : 1;
    });
    return std::min(length, s.size());
}

// Valid CP932 without a user-defined character.
bool ReadsAsCp932(std::string_view s) {
    bool userDefined = false;
    ForEachCp932Character(s, [&](std::uint8_t b, bool) { userDefined = userDefined || (b >= 0xF0 && b <= 0xF9); });
    return !userDefined && IsValidIn(s, kCp932);
}

bool HasKanaOrKanjiLead(std::string_view s) {
    bool found = false;
    ForEachCp932Character(s, [&](std::uint8_t b, bool pair) { found = found || (pair && b >= 0x81 && b <= 0x9F); });
    return found;
}

bool IsAsciiLetter(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool IsHalfWidthKatakana(std::uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
// A letter of ISO-8859-1 among A1-DF: ª µ º and À-Ö Ø-ß.
bool IsLatin1Letter(std::uint8_t b) { return b == 0xAA || b == 0xB5 || b == 0xBA || (b >= 0xC0 && b != 0xD7); }

bool IsHalfWidthKatakanaText(std::string_view s) {
    bool any = false, allLetters = true;
    for (std::size_t i = 0; i < s.size();) {
        if (At(s, i) < 0x80) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && IsHalfWidthKatakana(At(s, end))) {
            allLetters = allLetters && IsLatin1Letter(At(s, end));
            ++end;
        }
        // A byte above 7F that is no katakana, a lone one, or a Latin letter
        // beside the run: Western text.
        if (end == i || end - i < 2) return false;
        if ((i > 0 && IsAsciiLetter(At(s, i - 1))) || (end < s.size() && IsAsciiLetter(At(s, end)))) return false;
        if (end < s.size() && At(s, end) >= 0x80) return false;
        any = true;
        i = end;
    }
    return any && !allLetters;
}

// The bytes of s up to its last whole character in the charset: a cut text
// is judged, and read, without the character the cut split.
std::string_view WholeCharacters(std::string_view s, const std::string& charset, bool cut) {
    if (!cut) return s;
    if (charset == kCp932 || charset == "SHIFT_JIS" || charset == "SJIS") return s.substr(0, CompleteCp932Length(s));
    if (charset == "UTF-8" || charset == "utf-8" || charset == "UTF8") return s.substr(0, CompleteUtf8Length(s));
    return s;
}

struct Pending {
    TextField field;
    std::string bytes;
    bool cut;
};

void Store(CTrackInfo& info, TextField field, std::string text, TextSource source, bool cut) {
    info.SetText(field, CString(std::move(text)));
    info.SetTextNote(field, TextNote{source, cut});
}

void ReadIn(CTrackInfo& info, const Pending& p, const std::string& charset, TextSource source) {
    const std::string& system = GetSystemCodePage();
    const std::string_view whole = WholeCharacters(p.bytes, charset, p.cut);
    Store(info, p.field, ConvertCharset(whole, charset.c_str(), system.c_str()), source, p.cut);
}

}  // namespace

void DecideSingleByteTexts(CTrackInfo& info) {
    const std::string& system = GetSystemCodePage();
    std::vector<Pending> pending;
    for (std::size_t i = 0; i < kTextFieldCount; ++i) {
        const TextField field = static_cast<TextField>(i);
        const TextNote note = info.GetTextNote(field);
        if (note.source != TextSource::SingleByte) continue;
        const CString text = info.GetText(field);
        const std::string_view bytes = text.str();
        if (IsAscii(bytes)) {
            info.SetTextNote(field, TextNote{TextSource::System, note.cut});
            continue;
        }
        const std::string_view whole = WholeCharacters(bytes, system, note.cut);
        if (IsValidIn(whole, system.c_str())) {
            Store(info, field, std::string(whole), TextSource::System, note.cut);
            continue;
        }
        pending.push_back(Pending{field, std::string(bytes), note.cut});
    }
    if (pending.empty()) return;

    const std::string& asked = info.GetSingleByteCodePage();
    if (!asked.empty()) {
        for (const Pending& p : pending) ReadIn(info, p, asked, TextSource::Asked);
        return;
    }
    const auto cp932 = [](const Pending& p) { return ReadsAsCp932(WholeCharacters(p.bytes, kCp932, p.cut)); };
    const bool shiftJisFile = std::any_of(pending.begin(), pending.end(), [&](const Pending& p) {
        return cp932(p) && HasKanaOrKanjiLead(WholeCharacters(p.bytes, kCp932, p.cut));
    });
    for (const Pending& p : pending) {
        const bool japanese = shiftJisFile ? cp932(p) : IsHalfWidthKatakanaText(p.bytes) && cp932(p);
        if (japanese) ReadIn(info, p, kCp932, TextSource::ShiftJis);
        else ReadIn(info, p, kLatin1, TextSource::Latin1);
    }
}
