// The one exception the logic expects from the platform: an input or output
// error on a file, with the file's path and the system's reason.
#pragma once

#include <stdexcept>
#include <string>

#include "CString.h"

class CFileException : public std::runtime_error {
public:
    CFileException(CString path, int errorNumber, std::string what);

    const CString& GetFileName() const { return m_path; }
    int GetErrno() const { return m_errno; }
    // The system's reason alone, without the path, as the system gave it
    // when the error happened.
    const std::string& GetReason() const { return m_reason; }

private:
    CString m_path;
    int m_errno;
    std::string m_reason;
};

// The system's text for an error number: strerror's on POSIX systems; on
// Windows the system's own message for the Win32 error behind it (the last
// one this thread turned into that number), in the user's language and with
// its code, a file another program holds open said in one way.
std::string SystemErrorText(int errorNumber);

// Turns errno (or an explicit error number) and the file's path into the
// exception; every system-call failure of the platform layer goes through here.
[[noreturn]] void ThrowFileException(const CString& path, int errorNumber);
