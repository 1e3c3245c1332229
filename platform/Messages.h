// The programs' own texts in the user's language, one language per run.
// Message ids are the English texts; the catalogue "tagfix" (po/*.po, built
// into .mo files) gives the others. The dialog's Japanese texts are the
// original template's, byte for byte.
#pragma once

#include <string>

// Once, early in each program's main, before any thread starts: takes the
// user's language (the locale on Linux, the user's UI language on Windows)
// and finds the catalogue (on Linux the installed one, or the one the build
// left beside the programs; on Windows the one built into the program).
void InitMessages();
// The same with the catalogues' folder given (LANG/LC_MESSAGES/tagfix.mo
// below it), for tests that run from the build tree.
void InitMessagesFrom(const std::string& folder);

// The text of msgid in the run's language; msgid itself where that is
// English, where no catalogue was found, or before InitMessages ("" stays
// "", though gettext would give the catalogue's header for it). The text
// lives as long as the program. Safe from any thread. (msgfmt --check has
// made sure that a translation takes the printf arguments its id takes.)
#if defined(__GNUC__)
__attribute__((format_arg(1)))
#endif
const char* Tr(const char* msgid);

// Marks a text kept in a constant as a message id, for the catalogue;
// Tr() translates it where it is shown.
#define N_(text) text

// Tr(msgid) with the printf arguments filled in.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string TrFormat(const char* msgid, ...);
