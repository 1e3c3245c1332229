// The code page of a file's single-byte texts: ID3v2 text of encoding 0, a
// WXXX URL, the ID3v1 fields. The formats say ISO-8859-1 for the first two
// and nothing for ID3v1, but taggers write whatever their system used, and a
// tagger writes all of one file's single-byte texts in the same code page.
// So the choice is made once per file, from all of them together:
//
// - a text valid in the system's code page (the locale's charset, UTF-8 on
//   almost every system) is read so;
// - the file is Shift_JIS where any other of its texts is valid CP932 and
//   holds a double-byte character whose lead byte lies in 81-9F: punctuation
//   (81), kana (82-83) and most kanji (88-9F) begin so, and ISO-8859-1 text
//   never uses those codes (C1 controls), while leads E0-EF are Latin-1's
//   letters too ("E4 6E" is "än" as well as a kanji). In such a file each
//   text valid as CP932 is read so, any other as ISO-8859-1;
// - in any other file a text is ISO-8859-1, except one whose bytes above 7F
//   are half-width katakana (A1-DF) only, two or more in a row with no Latin
//   letter beside them and not all of them letters in ISO-8859-1 as well
//   (a run of accented capitals, "ÀÉÎÕÜ", is Western): that stays katakana.
//
// CP932's user-defined characters (lead bytes F0-F9) count as not valid: a
// Latin-1 "ö" before a letter ("Motörhead") would read as one. The
// conversions themselves are platform/CodePage's.
#pragma once

#include <cstddef>
#include <string_view>

class CTrackInfo;

// Decides for the record's texts marked TextSource::SingleByte, converts
// each into the system's code page and marks how it was read. Where the
// owner asked for a code page (SetSingleByteCodePage), every such text not
// valid in the system's code page is read in that one instead.
void DecideSingleByteTexts(CTrackInfo& info);

