#include "TestSupport.h"

#include "platform/CodePage.h"
#include "trackinfo/TrackInfo.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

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

static Bytes SizeBytes(std::uint32_t n, SizeForm form) {
    if (form == SizeForm::Plain)
        return B({int(n >> 24) & 0xFF, int(n >> 16) & 0xFF, int(n >> 8) & 0xFF, int(n) & 0xFF});
    return B({int(n >> 21) & 0x7F, int(n >> 14) & 0x7F, int(n >> 7) & 0x7F, int(n) & 0x7F});
}

Bytes Frame(const std::string& id, const Bytes& body, SizeForm form, std::uint8_t status, std::uint8_t format) {
    return Text(id) + SizeBytes(static_cast<std::uint32_t>(body.size()), form) + B({status, format}) + body;
}

Bytes RawFrame(const std::string& id, const Bytes& sizeBytes, const Bytes& body) {
    return Text(id) + sizeBytes + B({0, 0}) + body;
}

Bytes Tag(std::uint8_t major, const Bytes& frames, std::size_t padding, std::uint8_t flags, std::uint8_t revision) {
    const std::uint32_t size = static_cast<std::uint32_t>(frames.size() + padding);
    return Text("ID3") + B({major, revision, flags}) + SizeBytes(size, SizeForm::Syncsafe) + frames +
           Bytes(padding, 0);
}

Bytes Unsynchronise(const Bytes& plain) {
    Bytes out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        out.push_back(plain[i]);
        if (plain[i] == 0xFF && (i + 1 == plain.size() || plain[i + 1] >= 0xE0 || plain[i + 1] == 0x00))
            out.push_back(0x00);
    }
    return out;
}

Bytes AudioFrames(int n) {
    // 128 kbit/s, 44.1 kHz, no padding: 417 bytes a frame.
    Bytes frame = B({0xFF, 0xFB, 0x90, 0x64});
    frame.resize(417, 0x55);
    Bytes out;
    for (int i = 0; i < n; ++i) out = out + frame;
    return out;
}

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "tagfix-test-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir() {
    // Give back write and search permission that a test took away, then remove.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(m_path.c_str(), 0755);
    std::filesystem::remove_all(m_path, ec);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult RunCommand(const std::string& commandLine) {
    TempDir capture;
    const std::string out = capture / "out", err = capture / "err";
    const std::string full = commandLine + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
    const int raw = std::system(full.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
}

std::string LastLine(const std::string& text) {
    if (text.empty()) return text;
    const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return start == std::string::npos || start >= end ? text : text.substr(start + 1);
}

std::uint8_t LoadBytes(const Bytes& file, CTrackInfo& info, std::uint8_t level) {
    TempDir dir;
    WriteFile(dir / "t.mp3", file);
    info.SetPath((dir / "t.mp3").c_str());
    return CTrackInfo::Load(info, level);
}

CodePageScope::CodePageScope(const char* codePage) { SetSystemCodePage(codePage); }
CodePageScope::~CodePageScope() { SetSystemCodePage(""); }
