// The record of one MP3 file: its path, the facts of its ID3v2 header and of
// its first MPEG audio frame, the play time, the common ID3v2 texts and the
// ID3v1 tag. The loader and the readers reach it only through the accessors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CString.h"
#include "platform/ReadCache.h"

// Result codes of CTrackInfo::Load.
enum : std::uint8_t {
    kLoadOk = 0,
    kLoadCannotOpen = 1,
    kLoadUnreadable = 2,
};

// The bit rate the record shows where the play time came from an encoder's
// count of a variable-rate stream (a Xing or VBRI header): no one rate holds.
constexpr std::uint16_t kBitrateFromFrameCount = 999;

// What a load saw of the file, handed to a caller that acts on the file
// afterwards: which file it was (as the open found it) and the ten bytes of
// its ID3v2 tag header as read (zero where the file held fewer).
struct LoadedFile {
    FileIdentity identity;
    std::uint8_t tagHeader[10] = {};
};

// The record's texts, for what is said of each of them.
enum class TextField : std::uint8_t {
    Title, Artist, Album, Year, Genre, Comment, Track, Composer, OrigArtist, Copyright, Url, EncodedBy,
    V1Title, V1Artist, V1Album, V1Year, V1Comment,
};
constexpr std::size_t kTextFieldCount = 17;

// Where a text of the record came from and how it was read. Every text of a
// loaded record is in the system's code page; single bytes (ID3v2 encoding
// 0, a WXXX URL, the ID3v1 fields) are held as stored only until the load
// decides the file's code page for all of them together (TextCodePage.h).
enum class TextSource : std::uint8_t {
    None,        // no load set it
    Unicode,     // a UTF-16 or UTF-8 frame, converted
    SingleByte,  // single bytes as stored, the file's code page not decided yet
    System,      // single bytes valid in the system's code page, taken as they stand
    ShiftJis,    // single bytes read as CP932 (Shift_JIS)
    Latin1,      // single bytes read as ISO-8859-1
    Asked,       // single bytes read in the code page the owner asked for
};

struct TextNote {
    TextSource source = TextSource::None;
    // The frame held more than a load reads of it (kShownBodyBytes): the
    // text is its beginning.
    bool cut = false;
};

// Why a load could not open its file (result kLoadCannotOpen): the path as
// it was given and the system's error number for the open, 0 where the path
// names something that opened but is no regular file (a folder, say).
struct LoadOpenFailure {
    CString path;
    int error = 0;
};

class CTrackInfo {
public:
    CTrackInfo() { Reset(); }

    void Reset();

    // Fills the record from the file its path names. Level 0: the ID3v2
    // header and the first audio frame; 1: also the basic texts and the
    // ID3v1 tag; 2: also the extended texts. Returns a kLoad* code.
    // The path is opened as it stands, links followed. Where the open fails
    // and failure is given, it says why; the record stays as it was.
    static std::uint8_t Load(CTrackInfo& info, std::uint8_t level, LoadOpenFailure* failure = nullptr);
    // The same through a cache the caller attached to a file it opened
    // read-only (and whose path the record already holds). The file stays
    // open; what the load read stays in the cache (CReadCache::Head), for a
    // caller that decides over those bytes. Where seen is given, fills it.
    static std::uint8_t Load(CTrackInfo& info, CReadCache& file, std::uint8_t level, LoadedFile* seen = nullptr);

    CString GetPath() const { return m_strPath; }
    void SetPath(CString path) { m_strPath = std::move(path); }
    std::uint16_t GetDuration() const { return m_nDuration; }
    void SetDuration(std::uint16_t v) { m_nDuration = v; }
    // The play time in milliseconds, beside the whole seconds.
    std::uint64_t GetDurationMs() const { return m_nDurationMs; }
    void SetDurationMs(std::uint64_t v) { m_nDurationMs = v; }
    std::uint64_t GetFileSize() const { return m_nFileSize; }
    void SetFileSize(std::uint64_t v) { m_nFileSize = v; }
    std::uint8_t GetTagVersion() const { return m_nTagVersion; }
    void SetTagVersion(std::uint8_t v) { m_nTagVersion = v; }
    std::uint32_t GetTagSize() const { return m_nTagSize; }
    void SetTagSize(std::uint32_t v) { m_nTagSize = v; }
    std::uint8_t GetMpegVersion() const { return m_nMpegVersion; }
    void SetMpegVersion(std::uint8_t v) { m_nMpegVersion = v; }
    std::uint16_t GetBitrate() const { return m_nBitrate; }
    void SetBitrate(std::uint16_t v) { m_nBitrate = v; }
    std::uint16_t GetSampleRate() const { return m_nSampleRate; }
    void SetSampleRate(std::uint16_t v) { m_nSampleRate = v; }
    std::uint8_t GetChannelMode() const { return m_nChannelMode; }
    void SetChannelMode(std::uint8_t v) { m_nChannelMode = v; }
    std::uint8_t GetCopyrightBit() const { return m_bCopyright; }
    void SetCopyrightBit(std::uint8_t v) { m_bCopyright = v; }
    std::uint8_t GetOriginalBit() const { return m_bOriginal; }
    void SetOriginalBit(std::uint8_t v) { m_bOriginal = v; }
    std::uint8_t GetInfoTag() const { return m_bInfoTag; }
    void SetInfoTag(std::uint8_t v) { m_bInfoTag = v; }
    // The tag header's flags byte as the probe read it, for the frame walks.
    std::uint8_t GetTagFlags() const { return m_nTagFlags; }
    void SetTagFlags(std::uint8_t v) { m_nTagFlags = v; }
    std::uint8_t GetUnsync() const { return m_bUnsync; }
    void SetUnsync(std::uint8_t v) { m_bUnsync = v; }
    std::uint8_t GetProtectedFrames() const { return m_bProtectedFrames; }
    void SetProtectedFrames(std::uint8_t v) { m_bProtectedFrames = v; }
    std::uint8_t GetTextEncoding() const { return m_nTextEncoding; }
    void SetTextEncoding(std::uint8_t v) { m_nTextEncoding = v; }

    CString GetV1Title() const { return m_strV1Title; }
    void SetV1Title(CString v) { m_strV1Title = std::move(v); }
    CString GetV1Artist() const { return m_strV1Artist; }
    void SetV1Artist(CString v) { m_strV1Artist = std::move(v); }
    CString GetV1Album() const { return m_strV1Album; }
    void SetV1Album(CString v) { m_strV1Album = std::move(v); }
    CString GetV1Year() const { return m_strV1Year; }
    void SetV1Year(CString v) { m_strV1Year = std::move(v); }
    CString GetV1Comment() const { return m_strV1Comment; }
    void SetV1Comment(CString v) { m_strV1Comment = std::move(v); }
    std::uint8_t GetV1Track() const { return m_nV1Track; }
    void SetV1Track(std::uint8_t v) { m_nV1Track = v; }
    std::uint8_t GetV1Genre() const { return m_nV1Genre; }
    void SetV1Genre(std::uint8_t v) { m_nV1Genre = v; }

    CString GetTitle() const { return m_strTitle; }
    void SetTitle(CString v) { m_strTitle = std::move(v); }
    CString GetArtist() const { return m_strArtist; }
    void SetArtist(CString v) { m_strArtist = std::move(v); }
    CString GetAlbum() const { return m_strAlbum; }
    void SetAlbum(CString v) { m_strAlbum = std::move(v); }
    CString GetYear() const { return m_strYear; }
    void SetYear(CString v) { m_strYear = std::move(v); }
    CString GetGenre() const { return m_strGenre; }
    void SetGenre(CString v) { m_strGenre = std::move(v); }
    CString GetComment() const { return m_strComment; }
    void SetComment(CString v) { m_strComment = std::move(v); }
    CString GetTrack() const { return m_strTrack; }
    void SetTrack(CString v) { m_strTrack = std::move(v); }
    CString GetComposer() const { return m_strComposer; }
    void SetComposer(CString v) { m_strComposer = std::move(v); }
    CString GetOrigArtist() const { return m_strOrigArtist; }
    void SetOrigArtist(CString v) { m_strOrigArtist = std::move(v); }
    CString GetCopyright() const { return m_strCopyright; }
    void SetCopyright(CString v) { m_strCopyright = std::move(v); }
    CString GetUrl() const { return m_strUrl; }
    void SetUrl(CString v) { m_strUrl = std::move(v); }
    CString GetEncodedBy() const { return m_strEncodedBy; }
    void SetEncodedBy(CString v) { m_strEncodedBy = std::move(v); }
    std::uint8_t GetHasV1() const { return m_bHasV1; }
    void SetHasV1(std::uint8_t v) { m_bHasV1 = v; }
    std::uint8_t GetHasV2() const { return m_bHasV2; }
    void SetHasV2(std::uint8_t v) { m_bHasV2 = v; }

    // Any text by its field, and what it is.
    CString GetText(TextField field) const { return this->*TextMember(field); }
    void SetText(TextField field, CString v) { this->*TextMember(field) = std::move(v); }
    TextNote GetTextNote(TextField field) const { return m_textNotes[static_cast<std::size_t>(field)]; }
    void SetTextNote(TextField field, TextNote note) { m_textNotes[static_cast<std::size_t>(field)] = note; }
    // The code page the owner wants the single-byte texts read in where they
    // are not valid in the system's ("CP1252"); empty: decided by the bytes.
    // Set after Reset and before the load, as the path is.
    const std::string& GetSingleByteCodePage() const { return m_strSingleByteCodePage; }
    void SetSingleByteCodePage(std::string v) { m_strSingleByteCodePage = std::move(v); }

private:
    static CString CTrackInfo::*TextMember(TextField field);

    CString m_strPath;
    std::uint16_t m_nDuration;
    std::uint64_t m_nDurationMs;
    std::uint64_t m_nFileSize;
    std::uint8_t m_nTagVersion;
    std::uint32_t m_nTagSize;
    std::uint8_t m_nTagFlags;
    std::uint8_t m_nMpegVersion;
    std::uint16_t m_nBitrate;
    std::uint16_t m_nSampleRate;
    std::uint8_t m_nChannelMode;
    std::uint8_t m_bCopyright;
    std::uint8_t m_bOriginal;
    std::uint8_t m_bInfoTag;
    std::uint8_t m_bUnsync;
    std::uint8_t m_bProtectedFrames;
    std::uint8_t m_nTextEncoding;
    CString m_strV1Title;
    CString m_strV1Artist;
    CString m_strV1Album;
    CString m_strV1Year;
    CString m_strV1Comment;
    std::uint8_t m_nV1Track;
    std::uint8_t m_nV1Genre;
    CString m_strTitle;
    CString m_strArtist;
    CString m_strAlbum;
    CString m_strYear;
    CString m_strGenre;
    CString m_strComment;
    CString m_strTrack;
    CString m_strComposer;
    CString m_strOrigArtist;
    CString m_strCopyright;
    CString m_strUrl;
    CString m_strEncodedBy;
    std::uint8_t m_bHasV1;
    std::uint8_t m_bHasV2;
    TextNote m_textNotes[kTextFieldCount];
    std::string m_strSingleByteCodePage;
};
