// The catalogues of the Windows build: mingw has no libintl, so the .mo
// files are built into the program as resources (see po/CMakeLists.txt) and
// read by MessageCatalogue; the language is the user's UI language.
#include "platform/Messages.h"

#include "platform/MessageCatalogue.h"
#include "Wide.h"

#include <cstdio>

namespace {

struct Language {
    LANGID primary;
    const char* code;          // the folder name below a catalogues' folder
    const wchar_t* resource;   // the RCDATA resource that holds its .mo
};
constexpr Language kLanguages[] = {
    {LANG_JAPANESE, "ja", L"TAGFIX_MESSAGES_JA"},
};

MessageCatalogue g_catalogue;

const Language* UserLanguage() {
    const LANGID primary = PRIMARYLANGID(::GetUserDefaultUILanguage());
    for (const Language& language : kLanguages)
        if (language.primary == primary) return &language;
    return nullptr;  // English: the message ids
}

}  // namespace

void InitMessages() {
    const Language* language = UserLanguage();
    if (!language) return;
    const HRSRC found = ::FindResourceW(nullptr, language->resource, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    const HGLOBAL loaded = found ? ::LoadResource(nullptr, found) : nullptr;
    const void* data = loaded ? ::LockResource(loaded) : nullptr;
    if (!data) return;
    g_catalogue.Load(std::string(static_cast<const char*>(data), ::SizeofResource(nullptr, found)));
}

void InitMessagesFrom(const std::string& folder) {
    const Language* language = UserLanguage();
    if (!language) return;
    const std::wstring path = WidenUtf8(folder + "\\" + language->code + "\\LC_MESSAGES\\tagfix.mo");
    std::FILE* in = ::_wfopen(path.c_str(), L"rb");
    if (!in) return;
    std::string bytes;
    char piece[4096];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, in)) > 0;) bytes.append(piece, n);
    std::fclose(in);
    g_catalogue.Load(std::move(bytes));
}

const char* Tr(const char* msgid) {
    const char* text = g_catalogue.Find(msgid);
    return text ? text : msgid;
}
