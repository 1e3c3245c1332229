// What a command-line program needs of the system beyond files and folders:
// its arguments, its standard streams, absolute paths. One backend per
// system, like the rest of the platform layer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "CString.h"

// The program's arguments (without the program's name) in the core's narrow
// text: as given on POSIX systems, UTF-8 from the UTF-16 command line on
// Windows, so that any file name arrives whole.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Readies the standard streams for UTF-8 text (a Windows console shows it).
void PrepareStandardStreams();
// printf to a standard stream, the one way the command line writes to the
// user. UTF-8 bytes go out as they are, except to a Windows console, which
// gets them as UTF-16 (a sequence cut at the end of one call is finished by
// the next), so that every character shows whatever the console's code page.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void PrintText(std::FILE* stream, const char* format, ...);
// How the text of PrintText reaches a pipe or a file on Windows: in the
// console's output code page where the program has a console (so that
// "type" and "more" show it; a character the code page lacks becomes "?"),
// in UTF-8 where it has none; or in UTF-8 always (--encoding utf-8, JSON).
// A console itself gets UTF-16 either way. Elsewhere output is written as
// it stands, and this changes nothing.
enum class PipeEncoding { ConsoleCodePage, Utf8 };
void SetPipeEncoding(PipeEncoding encoding);
// For a command that shows tag texts: the record's texts in the charset of
// the program's own text (UTF-8 on Windows, whatever the ANSI code page), so
// that every character a tag holds reaches the output and is converted
// once, there. Nothing changes on POSIX systems, where both are the
// locale's charset.
void TextsInProgramCharset();
// A terminal's width in columns; 0 where it is not one or does not say.
unsigned TerminalColumns(std::FILE* stream);
// True when the stream is a terminal that takes escape sequences (on
// Windows: a console that took virtual-terminal mode, which consoles before
// Windows 10 refuse).
bool TakesTerminalSequences(std::FILE* stream);
// True when the stream is a terminal (a console) rather than a pipe or file.
bool IsTerminal(std::FILE* stream);
// True when the stream is a pipe; and, for one, when its reader has closed
// it (the next write would fail), asked without writing.
bool IsPipe(std::FILE* stream);
bool StreamReaderGone(std::FILE* stream);
// The path made absolute against the working folder; the path itself where
// it already is, or where the working folder cannot be had (errno set).
CString AbsolutePath(const CString& path, bool* failed = nullptr);
// An absolute path's folder (a root keeps its separator: "/", "C:\\") and
// the name of its last entry.
void SplitPath(const std::string& path, std::string& folder, std::string& name);
// True for a path that does not depend on the working folder ("/..." on
// POSIX systems; "C:\...", "C:/..." and "\\server\share\..." on Windows).
bool IsAbsolutePath(const std::string& path);
// A regular file at path, never through a link there (errno ELOOP) nor a
// FIFO or device (EINVAL), as a stream: created (owner-only where the system
// has such permissions) and appended to, or read. Not inherited by children.
std::FILE* OpenRegularStream(const CString& path, bool forAppending);
