// Checks one line of `tagfix-cli inspect --json` against a record loaded in
// the test's own process, field by field.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/JsonRead.h"
#include "trackinfo/TrackInfo.h"

// Builds the full set of keys and values the command line should have printed for the record, then
// looks each one up in the flattened JSON. Values are compared as text: numbers in decimal, flags
// as true or false, strings unescaped. The v1. keys are the form JsonReader gives to members of a
// nested object. A missing key ends the function at once, so later keys and the final count go
// unchecked in that run; a wrong value is reported and the loop goes on.
inline void ExpectJsonMatchesRecord(const std::map<std::string, std::string>& json, const CTrackInfo& t,
                                    std::uint8_t result) {
    auto num = [](std::uint64_t n) { return std::to_string(n); };
    auto flag = [](std::uint8_t b) { return std::string(b ? "true" : "false"); };
    std::map<std::string, std::string> want = {
        {"path", t.GetPath().str()},
        {"result", num(result)},
        {"tag_version", num(t.GetTagVersion())},
        {"tag_size", num(t.GetTagSize())},
        {"unsync", flag(t.GetUnsync())},
        {"mpeg_version", num(t.GetMpegVersion())},
        {"bitrate", num(t.GetBitrate())},
        {"sample_rate", num(t.GetSampleRate())},
        {"channel_mode", num(t.GetChannelMode())},
        {"copyright_bit", flag(t.GetCopyrightBit())},
        {"original_bit", flag(t.GetOriginalBit())},
        {"info_tag", flag(t.GetInfoTag())},
        {"duration", num(t.GetDuration())},
        {"duration_ms", num(t.GetDurationMs())},
        {"file_size", num(t.GetFileSize())},
        {"has_v2", flag(t.GetHasV2())},
        {"protected_frames", flag(t.GetProtectedFrames())},
        {"text_encoding", num(t.GetTextEncoding())},
        {"title", t.GetTitle().str()},
        {"artist", t.GetArtist().str()},
        {"album", t.GetAlbum().str()},
        {"year", t.GetYear().str()},
        {"genre", t.GetGenre().str()},
        {"comment", t.GetComment().str()},
        {"track", t.GetTrack().str()},
        {"composer", t.GetComposer().str()},
        {"orig_artist", t.GetOrigArtist().str()},
        {"copyright", t.GetCopyright().str()},
        {"url", t.GetUrl().str()},
        {"encoded_by", t.GetEncodedBy().str()},
        {"has_v1", flag(t.GetHasV1())},
        {"v1.title", t.GetV1Title().str()},
        {"v1.artist", t.GetV1Artist().str()},
        {"v1.album", t.GetV1Album().str()},
        {"v1.year", t.GetV1Year().str()},
        {"v1.comment", t.GetV1Comment().str()},
        {"v1.track", num(t.GetV1Track())},
        {"v1.genre", num(t.GetV1Genre())},
    };
    // Only where some frame held more than was read: its keys.
    std::string cut;
    // The order matters: the cut keys are joined in this order and compared as one string.
    const std::pair<const char*, TextField> frames[] = {
        {"title", TextField::Title},         {"artist", TextField::Artist},     {"album", TextField::Album},
        {"year", TextField::Year},           {"genre", TextField::Genre},       {"comment", TextField::Comment},
        {"track", TextField::Track},         {"composer", TextField::Composer}, {"orig_artist", TextField::OrigArtist},
        {"copyright", TextField::Copyright}, {"url", TextField::Url},           {"encoded_by", TextField::EncodedBy},
    };
    // With title and album cut this gives "title,album"; the comma goes in only once something is
    // there.
    for (const auto& [key, field] : frames)
        if (t.GetTextNote(field).cut) cut += (cut.empty() ? "" : ",") + std::string(key);
    // Entered only when not empty, so a record with nothing cut requires the key to be absent, not
    // blank.
    if (!cut.empty()) want["texts_cut"] = cut;
    for (const auto& [key, value] : want) {
        SCOPED_TRACE(key);
        const auto it = json.find(key);
        ASSERT_NE(it, json.end());
        EXPECT_EQ(it->second, value);
    }
    // Every wanted key was found above, so equal sizes prove there are no others. A new key in the
    // output fails here until it is added to want.
    EXPECT_EQ(json.size(), want.size()) << "keys beyond the record's";
}
