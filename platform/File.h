// A file on a POSIX descriptor, shaped like the MFC CFile the logic uses.
//
// Reads go through a read-ahead buffer of the object's own, so the one-byte
// reads and three-byte steps back of the tag readers cost no system call
// each. A read delivers what the file still holds and leaves the rest of the
// caller's buffer alone; a read at or past the end delivers nothing. A seek
// past the end is allowed, a seek before the start raises CFileException.
// Writes go to the file at the logical position and update the buffer.
#pragma once

#include <time.h>

#include <cstdint>
#include <memory>

#include "CString.h"

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeReadWrite = 0x0002,
        // With modeRead: opens read-only, but fails wherever modeReadWrite
        // would (permission bits, another process's lock, no write access),
        // so that a dry run decides as a real run does.
        modeProbeWrite = 0x1000,
    };
    enum SeekPosition : unsigned { begin = 0, current = 1, end = 2 };

    CFile();
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // False when the file cannot be opened; never throws. Only regular files
    // open. modeReadWrite opens an existing file only, and fails when its
    // permission bits grant no write (also for root) or when another process
    // holds a lock on it: the file is then taken to be in use.
    bool Open(const CString& path, unsigned flags);
    // Why the last Open failed.
    enum class OpenError { None, System, NotRegular, ReadOnly, Locked };
    OpenError GetOpenError() const { return m_openError; }
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    unsigned Read(void* buffer, unsigned count);
    void Write(const void* buffer, unsigned count);
    std::uint64_t Seek(std::int64_t offset, unsigned from);
    std::uint64_t GetPosition() const { return m_pos; }
    std::uint64_t GetLength();
    const CString& GetFilePath() const { return m_path; }
    // The open file's modification time, and setting it on the same
    // descriptor (the access time is left as it is). Setting returns false,
    // with errno, where the system refuses: only the file's owner may.
    struct timespec GetModifiedTime();
    bool SetModifiedTime(const struct timespec& modified);

    // Test seam: when set, every Write fails with this error number.
    static void InjectWriteFailure(int errorNumber) { s_writeFailure = errorNumber; }

private:
    void Fill(std::uint64_t at);

    int m_fd = -1;
    OpenError m_openError = OpenError::None;
    CString m_path;
    std::uint64_t m_pos = 0;
    std::uint64_t m_length = 0;
    bool m_lengthKnown = false;
    // Read-ahead window: bytes [m_bufStart, m_bufStart + m_bufCount) of the file.
    std::unique_ptr<std::uint8_t[]> m_buf;
    std::uint64_t m_bufStart = 0;
    std::size_t m_bufCount = 0;
    static int s_writeFailure;
};
