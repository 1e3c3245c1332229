/*
 * Builds and throws the exception for a failed file operation, with the system's text both in
 * what() and as the separate reason.
 */
#include "FileException.h"

CFileException::CFileException(CString path, int errorNumber, std::string what)
    : std::runtime_error(std::move(what)), m_path(std::move(path)), m_errno(errorNumber),
      m_reason(SystemErrorText(errorNumber)) {}

void ThrowFileException(const CString& path, int errorNumber) {
    throw CFileException(path, errorNumber, path.str() + ": " + SystemErrorText(errorNumber));
}
