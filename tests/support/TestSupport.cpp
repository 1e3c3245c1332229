/*
 * Builds tags, frames and audio as plain byte vectors that tests join with +, and moves them to
 * and from disk. Frame and Tag put a header before their content and take the size from it, while
 * RawFrame lets the caller state any size. LoadBytes joins both halves: it writes the bytes to a
 * temporary file and runs the real load on it.
 */
#include "TestSupport.h"

#include "platform/CodePage.h"
#include "trackinfo/TrackInfo.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// The left side is taken by value, so it can be extended and returned without touching the
// caller's.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes B(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Four bytes, highest first, with eight bits in each or seven for syncsafe. 257 is 00 00 01 01
// plain and 00 00 02 01 syncsafe. Syncsafe has room for 28 bits; higher ones are dropped.
static Bytes SizeBytes(std::uint32_t n, SizeForm form) {
    if (form == SizeForm::Plain)
        return B({int(n >> 24) & 0xFF, int(n >> 16) & 0xFF, int(n >> 8) & 0xFF, int(n) & 0xFF});
    return B({int(n >> 21) & 0x7F, int(n >> 14) & 0x7F, int(n >> 7) & 0x7F, int(n) & 0x7F});
}

// The size counts the body alone, not the ten header bytes.
Bytes Frame(const std::string& id, const Bytes& body, SizeForm form, std::uint8_t status, std::uint8_t format) {
    return Text(id) + SizeBytes(static_cast<std::uint32_t>(body.size()), form) + B({status, format}) + body;
}

Bytes RawFrame(const std::string& id, const Bytes& sizeBytes, const Bytes& body) {
    return Text(id) + sizeBytes + B({0, 0}) + body;
}

Bytes Tag(std::uint8_t major, const Bytes& frames, std::size_t padding, std::uint8_t flags, std::uint8_t revision) {
    // Padding counts towards the size, the ten bytes of the tag header do not.
    const std::uint32_t size = static_cast<std::uint32_t>(frames.size() + padding);
    return Text("ID3") + B({major, revision, flags}) + SizeBytes(size, SizeForm::Syncsafe) + frames +
           Bytes(padding, 0);
}

Bytes Unsynchronise(const Bytes& plain) {
    Bytes out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out.push_back(plain[i]);
        // A zero goes in wherever FF could look like a frame sync or like an FF 00 inserted here:
        // FF FB becomes FF 00 FB, and FF 00 becomes FF 00 00. An FF at the very end gets one too,
        // since the byte that will follow is unknown.
        if (plain[i] == 0xFF && (i + 1 == plain.size() || plain[i + 1] >= 0xE0 || plain[i + 1] == 0x00))
            out.push_back(0x00);
    }
    return out;
}

Bytes AudioFrames(int n) {
    // 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
    Bytes frame = B({0xFF, 0xFB, 0x90, 0x64});
    // 144 * 128000 / 44100 is 417.9, cut to 417. The resize keeps the four header bytes and fills
    // the rest.
    frame.resize(417, 0x55);
    Bytes out;
    for (int i = 0; i < n; ++i) out = out + frame;
    return out;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as empty, with no error; Slurp does the same.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(std::filesystem::u8path(path)); }

void CopyTree(const std::string& from, const std::string& to) {
    // Entry by entry: copying a folder into one that exists is not done
    // alike by every standard library.
    namespace fs = std::filesystem;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::u8path(from)))
        fs::copy(e.path(), fs::u8path(to) / e.path().filename(), fs::copy_options::recursive);
}

std::string Slurp(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LastLine(const std::string& text) {
    if (text.empty()) return text;
    const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    // The search starts before the final line end: in "a\nb\n" it finds the first one and returns
    // "b\n".
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    // A text that is a single line end would find itself, so it is returned whole.
    return start == std::string::npos || start >= end ? text : text.substr(start + 1);
}

std::uint8_t LoadBytes(const Bytes& file, CTrackInfo& info, std::uint8_t level) {
    TempDir dir;
    WriteFile(dir / "t.mp3", file);
    info.SetPath((dir / "t.mp3").c_str());
    return CTrackInfo::Load(info, level);
}

CodePageScope::CodePageScope(const char* codePage) { SetSystemCodePage(codePage); }
// Sets a fixed value, not the one in force before, so an inner scope that ends also ends the
// setting of the outer one.
CodePageScope::~CodePageScope() { SetSystemCodePage(""); }
