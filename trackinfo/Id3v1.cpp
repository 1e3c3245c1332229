#include "Id3v1.h"

#include <cstring>

#include "Load.h"
#include "TrackInfo.h"
#include "platform/ReadCache.h"

bool SeekId3v1Tag(CReadCache& file) {
    file.Seek(-static_cast<std::int64_t>(kId3v1Size), CFile::end);
    std::uint8_t marker[3] = {};
    file.Read(marker, 3);
    return std::memcmp(marker, "TAG", 3) == 0;
}

CString TrimId3v1Field(std::uint8_t* field, unsigned width) {
    for (unsigned i = width; i > 0 && field[i - 1] == ' '; --i) field[i - 1] = 0;
    const void* zero = std::memchr(field, 0, width);
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - field) : width;
    return CString(reinterpret_cast<const char*>(field), length);
}

namespace {
// The fields are single bytes as stored; the load decides their code page
// together with the file's other single-byte texts.
void StoreField(CTrackInfo& info, TextField field, CString text) {
    info.SetText(field, std::move(text));
    info.SetTextNote(field, TextNote{TextSource::SingleByte, false});
}
}  // namespace

void ReadId3v1Tag(CReadCache& file, CTrackInfo& info) {
    if (!SeekId3v1Tag(file)) return;
    // One buffer for every field. Byte 30 stays zero, so a 30-byte field
    // always ends there; the year and the 1.1 comment get their own ending.
    std::uint8_t field[31] = {};
    // The tag is read whole from 128 bytes before the end: the reads below
    // cannot come up short.
    file.Read(field, 30);
    StoreField(info, TextField::V1Title, TrimId3v1Field(field, 30));
    file.Read(field, 30);
    StoreField(info, TextField::V1Artist, TrimId3v1Field(field, 30));
    file.Read(field, 30);
    StoreField(info, TextField::V1Album, TrimId3v1Field(field, 30));
    file.Read(field, 4);
    field[4] = 0;
    StoreField(info, TextField::V1Year, TrimId3v1Field(field, 4));
    file.Read(field, 30);
    if (field[28] != 0) {
        StoreField(info, TextField::V1Comment, TrimId3v1Field(field, 30));
    } else {
        // ID3v1.1: a zero byte 28 ends a 28-byte comment; byte 29 is the track.
        StoreField(info, TextField::V1Comment, TrimId3v1Field(field, 28));
        info.SetV1Track(field[29]);
    }
    file.Read(field, 1);
    info.SetV1Genre(field[0]);
    info.SetHasV1(1);
}
