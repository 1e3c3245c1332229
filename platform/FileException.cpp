#include "FileException.h"

#include <cstring>

CFileException::CFileException(CString path, int errorNumber, std::string what)
    : std::runtime_error(std::move(what)), m_path(std::move(path)), m_errno(errorNumber) {}

std::string CFileException::GetReason() const { return SystemErrorText(m_errno); }

std::string SystemErrorText(int errorNumber) { return std::strerror(errorNumber); }

void ThrowFileException(const CString& path, int errorNumber) {
    throw CFileException(path, errorNumber, path.str() + ": " + std::strerror(errorNumber));
}
