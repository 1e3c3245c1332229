// A GNU message catalogue (a .mo file) read from its bytes: message id to
// translation. The Windows build has no libintl, so it reads the catalogues
// built into the program with this; tests read the build's with it too.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

class MessageCatalogue {
public:
    MessageCatalogue() = default;
    // The translations point into the catalogue's own bytes.
    MessageCatalogue(const MessageCatalogue&) = delete;
    MessageCatalogue& operator=(const MessageCatalogue&) = delete;

    // Takes the bytes of a .mo file, of either byte order. Looks only inside
    // them: a catalogue cut short, with a table or a string outside the
    // bytes or a string without its NUL, is refused whole (false; the
    // catalogue is then empty).
    bool Load(std::string bytes);
    // The translation of msgid (for a plural entry, of its singular, the
    // first form), or nullptr where the catalogue has none.
    const char* Find(const char* msgid) const;
    std::size_t Size() const { return m_translations.size(); }

private:
    std::string m_bytes;
    std::unordered_map<std::string_view, const char*> m_translations;
};
