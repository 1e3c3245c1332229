/*
 * Puts a track record into its empty state and maps each text field number to the string member
 * that holds it, so that code such as the code page decision can loop over the texts by number.
 */
#include "TrackInfo.h"

// The ID3v1 genre byte resets to 247, a value no genre table uses, so that
// "no ID3v1 tag" and "genre 0 (Blues)" or "255 (none)" stay apart.
constexpr std::uint8_t kNoV1Genre = 247;

// The constructor relies on this to give the plain number members their first values, as their
// declarations have none. Load does not call it, so a record used again keeps old values until its
// owner does.
void CTrackInfo::Reset() {
    m_strPath.Empty();
    m_nDuration = 0;
    m_nDurationMs = 0;
    m_nFileSize = 0;
    m_nTagVersion = 0;
    m_nTagSize = 0;
    m_nTagFlags = 0;
    m_nMpegVersion = 0;
    m_nBitrate = 0;
    m_nSampleRate = 0;
    m_nChannelMode = 0;
    m_bCopyright = 0;
    m_bOriginal = 0;
    m_bInfoTag = 0;
    // The tag header probe sets this to 1 but does not clear it; a 1 left from an earlier file
    // would choose the unsynchronised frame reader.
    m_bUnsync = 0;
    m_bProtectedFrames = 0;
    m_nTextEncoding = 0;
    m_strV1Title.Empty();
    m_strV1Artist.Empty();
    m_strV1Album.Empty();
    m_strV1Year.Empty();
    m_strV1Comment.Empty();
    m_nV1Track = 0;
    m_nV1Genre = kNoV1Genre;
    m_strTitle.Empty();
    m_strArtist.Empty();
    m_strAlbum.Empty();
    m_strYear.Empty();
    m_strGenre.Empty();
    m_strComment.Empty();
    m_strTrack.Empty();
    m_strComposer.Empty();
    m_strOrigArtist.Empty();
    m_strCopyright.Empty();
    m_strUrl.Empty();
    m_strEncodedBy.Empty();
    m_bHasV1 = 0;
    m_bHasV2 = 0;
    for (TextNote& note : m_textNotes) note = TextNote{};
    m_strSingleByteCodePage.clear();
}

// Returns a pointer to member, so GetText and SetText share one table. An entry missing at its end
// would be a null member pointer.
CString CTrackInfo::*CTrackInfo::TextMember(TextField field) {
    // In the order of TextField.
    static CString CTrackInfo::*const members[kTextFieldCount] = {
        &CTrackInfo::m_strTitle,     &CTrackInfo::m_strArtist,    &CTrackInfo::m_strAlbum,
        &CTrackInfo::m_strYear,      &CTrackInfo::m_strGenre,     &CTrackInfo::m_strComment,
        &CTrackInfo::m_strTrack,     &CTrackInfo::m_strComposer,  &CTrackInfo::m_strOrigArtist,
        &CTrackInfo::m_strCopyright, &CTrackInfo::m_strUrl,       &CTrackInfo::m_strEncodedBy,
        &CTrackInfo::m_strV1Title,   &CTrackInfo::m_strV1Artist,  &CTrackInfo::m_strV1Album,
        &CTrackInfo::m_strV1Year,    &CTrackInfo::m_strV1Comment,
    };
    // No range check: field must be below kTextFieldCount. V1Title is 12 and picks the thirteenth
    // entry, m_strV1Title.
    return members[static_cast<std::size_t>(field)];
}
