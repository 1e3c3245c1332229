// The ID3v1 tag: 128 bytes at the very end of the file, "TAG" followed by
// fixed-width fields (title, artist, album 30 bytes each, year 4, comment 30,
// genre 1); in ID3v1.1 a zero at comment byte 28 makes byte 29 a track number.
#pragma once

#include <cstdint>

#include "platform/CString.h"

class CReadCache;
class CTrackInfo;

constexpr unsigned kId3v1Size = 128;

// Seeks to 128 bytes before the end and reads the three-byte marker; true for
// exactly "TAG". Leaves the file behind the marker. A file shorter than 128
// bytes raises CFileException (a seek before the start).
bool SeekId3v1Tag(CReadCache& file);

// Copies the tag's fields, byte for byte, into the record, marked as single
// bytes whose code page the load decides with the file's other such texts
// (TextCodePage.h), and sets its ID3v1 flag; a file without the marker
// leaves the record as it is. File errors pass to the caller.
void ReadId3v1Tag(CReadCache& file, CTrackInfo& info);

// The text of one fixed-width field: trailing spaces become zero bytes (the
// buffer changes), then the bytes up to the first zero byte. Only spaces are
// trimmed, so zero padding ends the text wherever it starts. Looks at
// field[0, width) only: a field without a zero byte yields all width bytes.
CString TrimId3v1Field(std::uint8_t* field, unsigned width);
