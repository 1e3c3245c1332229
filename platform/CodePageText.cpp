/*
 * Charset conversion and validation as thin wrappers over ConvertText: one keeps its text, the
 * other its verdict.
 */
#include "CodePage.h"

std::string ConvertCharset(std::string_view bytes, const char* from, const char* to) {
    std::string out;
    ConvertText(bytes, from, to, out);
    return out;
}

bool IsValidIn(std::string_view bytes, const char* charset) {
    std::string out;
    return ConvertText(bytes, charset, "UTF-8", out);
}
