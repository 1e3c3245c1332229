// Text conversion between the encodings of tags and the system's multibyte
// code page, over glibc iconv (platform/posix) or MultiByteToWideChar and
// WideCharToMultiByte (platform/win32). The only place where text changes
// encoding.
//
// The system code page is the locale's charset (nl_langinfo(CODESET) after
// setlocale(LC_ALL, "")), UTF-8 on almost every system; it can be set, so
// that tests run under CP932 as well. A character the target cannot hold
// becomes one default byte '?', and invalid input never stops a conversion:
// each undecodable unit becomes '?' too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The charset name of the system's multibyte code page ("UTF-8", "CP932"...).
const std::string& GetSystemCodePage();
// Sets it; an empty name goes back to the locale's charset.
void SetSystemCodePage(const std::string& charset);
bool SystemCodePageIsUtf8();

// UTF-8 bytes to UTF-16 code units.
std::u16string Utf8ToUtf16(std::string_view utf8);
// UTF-16 code units to the system's multibyte code page.
std::string Utf16ToMultiByte(std::u16string_view units);
// Bytes from one charset to another, by iconv's names; each backend has its
// own. False where the input was not valid or a character had no mapping
// (each became '?'); an unknown name gives the bytes as they stand, and false.
bool ConvertText(std::string_view in, const char* from, const char* to, std::string& out);
// Any charset to any other, by iconv names.
std::string ConvertCharset(std::string_view bytes, const char* from, const char* to);
// True when bytes form valid text in the given charset.
bool IsValidIn(std::string_view bytes, const char* charset);
