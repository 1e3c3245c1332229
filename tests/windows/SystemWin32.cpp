// Temporary folders and child processes for the tests, on Windows. Paths are
// UTF-8 and written with "/", as the tables of the POSIX tests write them;
// the Win32 calls take them as UTF-16.
#include <windows.h>

#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/win32/Wide.h"
#include "support/TestSupport.h"
#include "WindowsSupport.h"

namespace {
std::string Generic(const std::filesystem::path& p) { return NarrowToUtf8(p.generic_wstring()); }

// A junction (a mount point reparse point) at link, to the absolute folder
// target: what "mklink /J" makes, and needs no privilege.
bool MakeJunction(const std::string& target, const std::string& link) {
    std::wstring substitute = L"\\??\\" + WidenUtf8(target);
    for (wchar_t& c : substitute)
        if (c == L'/') c = L'\\';
    const std::wstring print = substitute.substr(4);
    if (!::CreateDirectoryW(WidenUtf8(link).c_str(), nullptr)) return false;
    const HANDLE h = ::CreateFileW(WidenUtf8(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // REPARSE_DATA_BUFFER's MountPointReparseBuffer, laid out by hand.
    const USHORT subBytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const USHORT printBytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
    std::string buffer(8 + 8 + subBytes + 2 + printBytes + 2, '\0');
    auto put16 = [&](std::size_t at, USHORT v) { std::memcpy(&buffer[at], &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buffer[0], &tag, 4);
    put16(4, static_cast<USHORT>(buffer.size() - 8));
    put16(8, 0);
    put16(10, subBytes);
    put16(12, static_cast<USHORT>(subBytes + 2));
    put16(14, printBytes);
    std::memcpy(&buffer[16], substitute.data(), subBytes);
    std::memcpy(&buffer[16 + subBytes + 2], print.data(), printBytes);
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
    ::CloseHandle(h);
    if (!ok) ::RemoveDirectoryW(WidenUtf8(link).c_str());
    return ok != 0;
}
}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = L"tagfix-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++);
        std::error_code ec;
        if (std::filesystem::create_directory(base / name, ec)) {
            m_path = Generic(base / name);
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
    // The read-only attribute would keep a file from being removed.
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::u8path(m_path);
    // An entry it cannot step past (a name the C runtime cannot reach) ends
    // the clearing rather than holding it in place.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    ec.clear();
    std::filesystem::remove_all(root, ec);
}

// Quoted as CommandLineToArgvW and the C runtime split a command line.
std::string ShellQuote(const std::string& s) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

RunResult RunCommand(const std::string& commandLine) { return RunCommandWith(commandLine, false); }

RunResult RunCommandWith(const std::string& commandLine, bool console) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto create = [&](const std::string& path) {
        return ::CreateFileW(WidenUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = create(outPath), err = create(errPath);
    HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::wstring line = WidenUtf8(commandLine);
    RunResult r{-1, "", ""};
    // Without a console, as a program a service or a scheduled task starts;
    // with one (never shown), as from cmd with its output redirected.
    const DWORD how = console ? CREATE_NO_WINDOW : DETACHED_PROCESS;
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, how, nullptr, nullptr, &si, &pi)) {
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        if (::GetExitCodeProcess(pi.hProcess, &code)) r.status = static_cast<int>(code);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    return r;
}

void MakeReadOnly(const std::string& path) { ::SetFileAttributesW(WidenUtf8(path).c_str(), FILE_ATTRIBUTE_READONLY); }

bool MakeFolderLink(const std::string& target, const std::string& link) {
    // A junction takes an absolute target: resolve a relative one from the
    // link's folder, as a symbolic link would be.
    const std::filesystem::path linkPath = std::filesystem::u8path(link);
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(linkPath.parent_path() / std::filesystem::u8path(target));
    return MakeJunction(NarrowToUtf8(resolved.wstring()), link);
}
