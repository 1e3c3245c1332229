/*
 * Fills a translated message with its printf arguments in two passes, the first to measure the
 * text and the second to write it.
 */
#include "Messages.h"

#include <cstdarg>
#include <cstdio>

std::string TrFormat(const char* msgid, ...) {
    const char* format = Tr(msgid);
    std::va_list args;
    va_start(args, msgid);
    std::va_list again;
    // The measuring call uses up args, so the writing call needs its own copy.
    va_copy(again, args);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    va_end(again);
    va_end(args);
    return text;
}
