// What a journal needs of the system beyond an open stream: whether a file
// is the user's own to trust, that its lines are on the disk before the
// bytes they describe are written, and where the program keeps the files
// the user need not see. One backend per system, like the rest of the layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "CString.h"

// Why the open file is not one to trust as the user's own: owned by another
// user, or writable by group or others (where the system has such
// permissions). Empty where it is the user's own.
std::string NotOwnFileReason(std::FILE* stream);
// Writes the bytes to the stream's file at once, past its buffer (nothing
// of them is left behind to be written later, as a full disk could leave
// it); false, with errno, where not all of them were written.
bool WriteThrough(std::FILE* stream, const void* bytes, std::size_t count);
// Flushes the stream and puts its data on the disk (fdatasync, or
// FlushFileBuffers); false, with errno, where the system cannot.
bool SyncStream(std::FILE* stream);
// Puts the folder entry of a file just created on the disk (fsync of its
// folder), so that a crash cannot lose the file itself; false, with errno,
// where the system cannot. Nothing to do where the file system keeps its
// folders durable by itself (Windows).
bool SyncFolderOf(const CString& path);
// The size of the open file, and cutting it back to a size (to take back a
// line that could not be written whole). False, with errno, on failure.
bool StreamSize(std::FILE* stream, std::uint64_t& size);
bool TruncateStream(std::FILE* stream, std::uint64_t size);
// The folder for the program's state: $XDG_STATE_HOME/name (where that is
// absolute; else ~/.local/state/name) on POSIX systems, %LOCALAPPDATA%\name
// on Windows. With create, made owner-only where missing, with the folders
// above it. Empty, with errno, where there is none or it cannot be made.
std::string StateFolder(const std::string& name, bool create);
// Removes the file at path (not a folder); false, with errno, on failure.
bool RemoveFile(const CString& path);
// The running program's process id (for names no other run takes).
long CurrentProcessId();
