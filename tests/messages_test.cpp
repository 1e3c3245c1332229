// The message catalogue reader (the Windows build's, with no libintl) and the
// catalogues the build makes from po/.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/MessageCatalogue.h"
#include "support/TestSupport.h"

namespace {

// A .mo file in the layout msgfmt writes: header, id table, translation
// table, then the strings, each with its NUL.
std::string MakeMo(const std::vector<std::pair<std::string, std::string>>& entries, bool bigEndian = false) {
    std::string out;
    const auto word = [&out, bigEndian](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
    };
    const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t ids = 28, texts = ids + 8 * n;
    std::uint32_t at = texts + 8 * n;
    word(0x950412de);
    word(0);
    word(n);
    word(ids);
    word(texts);
    word(0);  // no hash table
    word(0);
    std::string strings;
    for (int table = 0; table < 2; ++table)
        for (const auto& [id, text] : entries) {
            const std::string& s = table == 0 ? id : text;
            word(static_cast<std::uint32_t>(s.size()));
            word(at);
            at += static_cast<std::uint32_t>(s.size() + 1);
            strings += s + '\0';
        }
    return out + strings;
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"", "Content-Type: text/plain; charset=UTF-8\n"},
    {"Folder does not exist", "フォルダが存在しません"},
    {std::string("one file\0%d files", 17), std::string("%d ファイル")},
    {"Untranslated", ""},
};

}  // namespace

TEST(MessageCatalogue, FindsEachTranslationInEitherByteOrder) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        MessageCatalogue catalogue;
        ASSERT_TRUE(catalogue.Load(MakeMo(kEntries, bigEndian)));
        ASSERT_NE(catalogue.Find("Folder does not exist"), nullptr);
        EXPECT_STREQ(catalogue.Find("Folder does not exist"), "フォルダが存在しません");
        // A plural entry is found by its singular and gives its first form.
        ASSERT_NE(catalogue.Find("one file"), nullptr);
        EXPECT_STREQ(catalogue.Find("one file"), "%d ファイル");
        // The header and an empty translation are no translations.
        EXPECT_EQ(catalogue.Find(""), nullptr);
        EXPECT_EQ(catalogue.Find("Untranslated"), nullptr);
        EXPECT_EQ(catalogue.Find("Folder does not exist "), nullptr);
        EXPECT_EQ(catalogue.Size(), 2u);
    }
}

// Every truncation and a table or string pointing outside the bytes: the
// catalogue is refused whole, and nothing is read outside it (the
// sanitizers watch).
TEST(MessageCatalogue, RefusesACatalogueCutShortOrPointingOutside) {
    const std::string good = MakeMo(kEntries);
    for (std::size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        MessageCatalogue catalogue;
        EXPECT_FALSE(catalogue.Load(good.substr(0, size)));
        EXPECT_EQ(catalogue.Find("Folder does not exist"), nullptr);
    }
    const auto patched = [&good](std::size_t at, std::uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a catalogue", std::string(64, 'x')},
        {"a later major revision", patched(4, 0x20000)},
        {"a count larger than the file", patched(8, 0x40000000)},
        {"the id table outside", patched(12, 0xFFFFFFF0)},
        {"a string offset outside", patched(28 + 8 + 4, 0xFFFFFFFF)},
        {"a length that reaches past the end", patched(28 + 8, 0xFFFFFFFF)},
        {"a string without its NUL", [&] {
             std::string bytes = good;
             bytes.back() = 'x';
             return bytes;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCatalogue catalogue;
        EXPECT_FALSE(catalogue.Load(c.bytes));
        EXPECT_EQ(catalogue.Size(), 0u);
    }
}

// The Japanese catalogue as the build makes it from po/ja.po: the dialog's
// texts are the original template's, byte for byte.
TEST(MessageCatalogue, JapaneseCatalogueHoldsTheTemplatesTexts) {
    const Bytes bytes = ReadFile(std::string(TAGFIX_LOCALE_BUILD_DIR) + "/ja/LC_MESSAGES/tagfix.mo");
    MessageCatalogue catalogue;
    ASSERT_TRUE(catalogue.Load(std::string(bytes.begin(), bytes.end())));
    const std::pair<const char*, const char*> texts[] = {
        {"Kavio MP3 Player ID3 Tag Repair Tool", "Kavio MP3 Player ID3タグ修正ツール"},
        {"Exit", "終了"},
        {"Folder", "対象フォルダ"},
        {"Browse", "参照"},
        {"Include subfolders too", "サブフォルダも対象にする"},
        {"Please choose the folder that holds the MP3 files to repair",
         "修正するMP3ファイルのあるフォルダを選択してください"},
        {"No path has been entered", "パスが入力されていません"},
        {"Folder does not exist", "フォルダが存在しません"},
        {"Editing is complete", "編集が完了しました"},
        {"Error", "エラー"},
        {"Done", "完了"},
    };
    for (const auto& [id, japanese] : texts) {
        SCOPED_TRACE(id);
        ASSERT_NE(catalogue.Find(id), nullptr);
        EXPECT_STREQ(catalogue.Find(id), japanese);
    }
}
