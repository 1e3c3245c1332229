// A file on a POSIX descriptor (platform/posix), shaped like the MFC CFile
// the logic uses.
//
// Reads go through a read-ahead buffer of the object's own, so the one-byte
// reads and three-byte steps back of the tag readers cost no system call
// each. A read delivers what the file still holds and leaves the rest of the
// caller's buffer alone; a read at or past the end delivers nothing. A seek
// past the end is allowed, a seek before the start raises CFileException.
// Writes go to the file at the logical position and update the buffer.
//
// The last bytes of the file have a small window of their own, so that the
// ID3v1 tag is read without evicting the head. A file constructed with a
// CReadBuffer borrows that buffer (no allocation per file) and gives it back
// on Close together with the bytes it held and the identity of the file
// they came from; a view opened on it later reads those bytes again without
// a descriptor or a system call.
//
// The Win32 backend (platform/win32) keeps the same contract over a HANDLE,
// with one read window.
#pragma once

#include <time.h>

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "CString.h"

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

// A read buffer that files borrow while they are open, and what the last of
// them held when it closed: bytes of one file, and that file's identity.
class CReadBuffer {
public:
    CReadBuffer();
    ~CReadBuffer();
    CReadBuffer(const CReadBuffer&) = delete;
    CReadBuffer& operator=(const CReadBuffer&) = delete;
    // True when it holds the file's bytes from byte 0 through at least
    // min(count, the file's length).
    bool HoldsHead(std::uint64_t count) const;
    const FileIdentity& GetIdentity() const { return m_identity; }

private:
    friend class CFile;
    struct Delete {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t[], Delete> m_buf;
    std::size_t m_capacity = 0;
    FileIdentity m_identity;
    std::uint64_t m_start = 0;
    std::size_t m_count = 0;
    std::size_t m_asked = 0;
    bool m_valid = false;
};

class CFile {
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
    // Borrows buffer's memory while open and leaves it, with the bytes read
    // and the file's identity, in buffer on Close.
    explicit CFile(CReadBuffer& buffer);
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
    // Opens, without a descriptor or any system call, a read-only view of
    // the bytes the buffer given at construction holds, when they run from
    // byte 0 through at least min(count, the file's length): what a load
    // just read, as it stood then. Reads outside those bytes deliver
    // nothing; writing raises CFileException. False, with nothing open,
    // when no such bytes are at hand.
    bool OpenHeld(std::uint64_t count);
    void Close();
    bool IsOpen() const;
    // The identity of the open file (for a view: of the file its bytes came from).
    const FileIdentity& GetIdentity() const { return m_identity; }

    unsigned Read(void* buffer, unsigned count);
    void Write(const void* buffer, unsigned count);
    std::uint64_t Seek(std::int64_t offset, unsigned from);
    std::uint64_t GetPosition() const { return m_pos; }
    std::uint64_t GetLength();
    const CString& GetFilePath() const { return m_path; }
    // Reads the file's first window into the buffer only where the system
    // has those bytes at hand (its page cache), never waiting for a disk or
    // a network: Read when it did (the reads that follow are served from
    // it), NotCached when a read would wait, CannotTell where the system
    // cannot say so without waiting (a network share, Windows).
    enum class HeadCache { Read, NotCached, CannotTell };
    HeadCache ReadHeadIfCached();
    // Makes the buffer hold the file from byte 0 up to end, or to the end of
    // the file where that comes first, and at most kMaxWindow bytes, reading
    // only the bytes it lacks: for a reader that knows where its next reads
    // will fall (a tag larger than the buffer, and the audio behind it).
    void ReadAhead(std::uint64_t end);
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
    // One read of up to count bytes at offset, straight from the descriptor:
    // no position, no buffer, nothing of this object changes. The count
    // delivered (fewer only at the end of the file); CFileException on an
    // input error. The windows above are filled through it.
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count);
    // Bytes expected at an offset of the file.
    struct DiskBytes {
        std::uint64_t offset;
        const void* bytes;
        unsigned count;
    };
    // True when the file itself (not the read buffer) holds each piece at
    // its offset: read straight from the descriptor, in one read where the
    // pieces lie within a page of each other, for a check right before a
    // write that must land on exactly what was decided on.
    bool HoldsOnDisk(std::initializer_list<DiskBytes> pieces);

    // Test seam: when set, every Write fails with this error number.
    static void InjectWriteFailure(int errorNumber) { s_writeFailure = errorNumber; }
    // Test seam: when set, ReadHeadIfCached answers this without a look
    // (Read: as the system would; the others as if it had said so), so that
    // a test can send each track the way a cold disk or a share would.
    static void InjectHeadCache(HeadCache answer) { s_headCache = answer; }

    // The size of the end window, and the most that ReadAhead holds.
    static constexpr std::size_t kTailSize = 512;
    static constexpr std::size_t kMaxWindow = 1024 * 1024;

private:
    using Buffer = std::unique_ptr<std::uint8_t[], CReadBuffer::Delete>;

    void Fill(std::uint64_t at);
    void Borrow(bool keepHeld);
    void GiveBack();

    // What both backends keep.
    CReadBuffer* m_lender = nullptr;
    bool m_view = false;   // OpenHeld: bytes only, no descriptor
    bool m_wrote = false;  // the identity no longer describes the file
    FileIdentity m_identity;
    OpenError m_openError = OpenError::None;
    int m_openErrno = 0;
    CString m_path;
    std::uint64_t m_pos = 0;
    std::uint64_t m_length = 0;
    bool m_lengthKnown = false;  // m_length holds (the Win32 backend always knows it)
    // Read-ahead window: bytes [m_bufStart, m_bufStart + m_bufCount) of the file.
    Buffer m_buf;
    std::size_t m_bufCapacity = 0;
    std::uint64_t m_bufStart = 0;
    std::size_t m_bufCount = 0;
    static int s_writeFailure;
    static HeadCache s_headCache;

#ifdef _WIN32
    bool OpenPath(const CString& path, unsigned flags);

    void* m_handle = nullptr;  // a HANDLE; nullptr when closed
    bool m_probe = false;      // modeProbeWrite: opened as a write would be, never written
#else
    // Buffers are aligned as the page cache's pages are, and windows begin
    // on a 64-byte boundary of the file: the kernel's copy into a buffer
    // misaligned to its source runs several times slower on some CPUs.
    static constexpr std::size_t kWindowAlign = 64;
    static Buffer NewBuffer(std::size_t size);

    bool OpenAt(int folder, const char* name, const CString& path, unsigned flags);
    void FillTail();

    int m_fd = -1;
    std::size_t m_bufAsked = 0;  // what the read that filled it asked for: less came only at the end
    // End window: bytes [m_tailStart, m_tailStart + m_tailCount), the last
    // kTailSize bytes of the file as long as the length holds.
    alignas(kWindowAlign) std::uint8_t m_tail[kTailSize + kWindowAlign];
    std::uint64_t m_tailStart = 0;
    std::size_t m_tailCount = 0;
#endif
};
