// A file on a descriptor (platform/posix) or a HANDLE (platform/win32),
// shaped like the MFC CFile the logic uses: open, read and write at a
// position, seek, close. It keeps no copy of the file's bytes: every read
// is a read of the system (CReadCache, platform/ReadCache.h, is the cache a
// load reads through), so what a read delivers is what the file holds.
//
// A read delivers what the file still holds and leaves the rest of the
// caller's buffer alone; a read at or past the end delivers nothing. A seek
// past the end is allowed, a seek before the start raises CFileException.
#pragma once

#include <time.h>

#include <cstdint>
#include <initializer_list>

#include "CString.h"
#include "RandomAccess.h"

class CFolder;

// Which file an open descriptor reaches, and its size, modification time and
// change time as they were when it was opened: two opens reach the same
// unchanged file when the five agree. The modification time alone proves
// nothing (any program may set it back); the change time is the system's and
// moves with every write and every time set, so a rewrite of the same size
// with the old time put back still shows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    struct timespec modified = {};
    struct timespec changed = {};  // st_ctime; on Windows the change time of FILE_BASIC_INFO
    // Hard links to the file, 0 where the system does not say; not part of
    // the comparisons: a file with one is reached by one folder entry only.
    std::uint64_t links = 0;
    bool SameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator==(const FileIdentity& o) const {
        return SameFile(o) && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

class CFile final : public RandomAccessBytes {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeReadWrite = 0x0002,
        // With modeRead: opens read-only, but fails wherever modeReadWrite
        // would (permission bits, another process's lock, no write access),
        // so that a dry run decides as a real run does.
        modeProbeWrite = 0x1000,
        // With OpenIn: a symbolic link at the entry is followed. Without it
        // such an entry does not open.
        modeFollowLinks = 0x2000,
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
    // The path is taken as it stands: links on it are followed.
    bool Open(const CString& path, unsigned flags);
    // Opens the entry name of an open folder, relative to the folder itself,
    // so that a folder swapped in on its path cannot redirect the open; a
    // symbolic link at the entry opens only with modeFollowLinks. The file's
    // path is the folder's followed by name. Where the lock is taken, the
    // identity is the one fstat finds once the lock is held.
    bool OpenIn(const CFolder& folder, const CString& name, unsigned flags);
    // Why the last Open failed, and the system's error number for it
    // (ENAMETOOLONG for a path past the system's limit).
    enum class OpenError { None, System, NotRegular, ReadOnly, Locked };
    OpenError GetOpenError() const { return m_openError; }
    int GetOpenErrno() const { return m_openErrno; }
    // On a file open for reading: would opening it for writing be refused
    // now, and why, as Open with modeReadWrite would say (the permission
    // bits, another process's lock, the system's access check, the
    // append-only and immutable marks)? The lock is taken on this descriptor
    // and held until Close, and the identity becomes the one found once it
    // is held. False, with GetOpenError and nothing open, where it would be
    // refused. For a dry run, which decides as a real run would without
    // opening the file again (Windows opens it again all the same: there
    // the write open's refusal of sharing is the lock).
    bool ProbeWrite();
    void Close();
    bool IsOpen() const;
    // The identity of the open file as the open found it.
    const FileIdentity& GetIdentity() const { return m_identity; }

    unsigned Read(void* buffer, unsigned count);
    void Write(const void* buffer, unsigned count);
    std::uint64_t Seek(std::int64_t offset, unsigned from);
    std::uint64_t GetPosition() const { return m_pos; }
    // The length the open found, or what this object's writes made it.
    std::uint64_t GetLength() override;
    const CString& GetFilePath() const { return m_path; }
    // Up to count bytes at offset, straight from the system: no position,
    // nothing of this object changes. The count delivered (fewer only at the
    // end of the file); CFileException on an input error.
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) override;
    // As ReadAt, but only where the system has all those bytes at hand (its
    // page cache), never waiting for a disk or a network: Read when it did
    // (got: the count delivered), NotCached when a read would wait,
    // CannotTell where the system cannot say so without waiting (a network
    // share, Windows).
    enum class HeadCache { Read, NotCached, CannotTell };
    HeadCache ReadAtIfCached(std::uint64_t offset, void* into, std::size_t count, std::size_t& got);
    // The open file's modification time (as the open found it, until this
    // object writes), and setting it on the same descriptor (the access time
    // is left as it is). Setting returns false, with errno, where the system
    // refuses: only the file's owner may.
    struct timespec GetModifiedTime();
    bool SetModifiedTime(const struct timespec& modified);
    // The identity the open file has now: one fstat of the descriptor, past
    // anything this object remembers (its size, its times), for what a
    // journal records after a write.
    FileIdentity StatNow();
    // Bytes expected at an offset of the file.
    struct DiskBytes {
        std::uint64_t offset;
        const void* bytes;
        unsigned count;
    };
    // True when the file holds each piece at its offset: read from the
    // system, in one read where the pieces lie within a page of each other,
    // for a check right before a write that must land on exactly what was
    // decided on.
    bool HoldsOnDisk(std::initializer_list<DiskBytes> pieces);

    // Test seam: when set, every Write fails with this error number.
    static void InjectWriteFailure(int errorNumber) { s_writeFailure = errorNumber; }
    // Test seam: when set, ReadAtIfCached answers this without a look
    // (Read: as the system would; the others as if it had said so), so that
    // a test can send each track the way a cold disk or a share would.
    static void InjectHeadCache(HeadCache answer) { s_headCache = answer; }

private:
    bool m_wrote = false;  // the identity no longer describes the file
    FileIdentity m_identity;
    OpenError m_openError = OpenError::None;
    int m_openErrno = 0;
    CString m_path;
    std::uint64_t m_pos = 0;
    std::uint64_t m_length = 0;
    static int s_writeFailure;
    static HeadCache s_headCache;

#ifdef _WIN32
    bool OpenPath(const CString& path, unsigned flags);

    void* m_handle = nullptr;  // a HANDLE; nullptr when closed
    bool m_probe = false;      // modeProbeWrite: opened as a write would be, never written
    bool m_followed = false;   // modeFollowLinks: how ProbeWrite opens it again
#else
    bool OpenAt(int folder, const char* name, const CString& path, unsigned flags);
    // The checks of an open descriptor; forWriting takes the lock, probe
    // asks what the system would refuse of a write open.
    bool Check(bool forWriting, bool probe);

    int m_fd = -1;
#endif
};
