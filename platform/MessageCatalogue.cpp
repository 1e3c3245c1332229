#include "MessageCatalogue.h"

#include <cstdint>

namespace {

// The .mo layout (GNU gettext manual, "The Format of GNU MO Files"): a
// 32-bit magic number in the writer's byte order, a revision, the count of
// strings, then the offsets of two tables of (length, offset) pairs, one for
// the ids and one for the translations. Each string ends in a NUL that its
// length leaves out.
constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::size_t kHeaderSize = 20;

class Reader {
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}

    bool Word(std::size_t at, std::uint32_t& value) const {
        if (at > m_bytes.size() || m_bytes.size() - at < 4) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data() + at);
        value = m_swapped ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3])
                          : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0]);
        return true;
    }
    // Entry i of the table at tableAt: a string of the catalogue, with its NUL.
    bool String(std::uint32_t tableAt, std::uint32_t i, std::string_view& text) const {
        std::uint32_t length = 0, offset = 0;
        const std::size_t entry = std::size_t(tableAt) + std::size_t(i) * 8;
        if (!Word(entry, length) || !Word(entry + 4, offset)) return false;
        if (offset >= m_bytes.size() || m_bytes.size() - offset <= length) return false;
        if (m_bytes[std::size_t(offset) + length] != '\0') return false;
        text = std::string_view(m_bytes.data() + offset, length);
        return true;
    }
    void SetSwapped(bool swapped) { m_swapped = swapped; }

private:
    const std::string& m_bytes;
    bool m_swapped = false;
};

}  // namespace

bool MessageCatalogue::Load(std::string bytes) {
    m_translations.clear();
    m_bytes = std::move(bytes);
    Reader reader(m_bytes);
    std::uint32_t magic = 0, revision = 0, count = 0, ids = 0, texts = 0;
    if (m_bytes.size() < kHeaderSize || !reader.Word(0, magic)) return false;
    if (magic != kMagic && magic != kMagicSwapped) return false;
    reader.SetSwapped(magic == kMagicSwapped);
    reader.Word(4, revision);
    reader.Word(8, count);
    reader.Word(12, ids);
    reader.Word(16, texts);
    // Major revisions 0 and 1 share this layout; a later one may not.
    if ((revision >> 16) > 1) return false;
    // Each entry takes at least 8 bytes of each table and a NUL of its own.
    if (count > m_bytes.size() / 8) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view id, text;
        if (!reader.String(ids, i, id) || !reader.String(texts, i, text)) {
            m_translations.clear();
            return false;
        }
        // The header entry (empty id) is no message; a plural entry holds
        // its forms one after another, NUL between.
        id = id.substr(0, id.find('\0'));
        if (id.empty() || text.empty()) continue;
        m_translations.emplace(id, text.data());
    }
    return true;
}

const char* MessageCatalogue::Find(const char* msgid) const {
    const auto it = m_translations.find(std::string_view(msgid));
    return it == m_translations.end() ? nullptr : it->second;
}
