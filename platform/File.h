// A file on a POSIX descriptor, shaped like the MFC CFile the logic uses.
//
// Reads go through a read-ahead buffer of the object's own, so the one-byte
// reads and three-byte steps back of the tag readers cost no system call
// each. A read delivers what the file still holds and leaves the rest of the
// caller's buffer alone; a read at or past the end delivers nothing. A seek
// past the end is allowed, a seek before the start raises CFileException.
// Writes go to the file at the logical position and update the buffer.
//
// The last bytes of the file have a small window of their own, so that the
// ID3v1 tag is read without evicting the head. A closed file leaves its
// buffer to the next one opened on the same thread (no allocation per file)
// together with the bytes it held: reopening the same file, unchanged since
// (device, inode, size, modification and change times as fstat reports
// them), reads those bytes again without a system call.
#pragma once

#include <sys/types.h>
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
    // Opens, without a descriptor or any system call, a read-only view of
    // the bytes the file last closed on this thread held in its buffer, when
    // that file was path and the bytes run from byte 0 through at least
    // min(count, its length): what a load just read, as it stood then. Reads
    // outside those bytes deliver nothing; writing raises CFileException.
    // False, with nothing open, when no such bytes are at hand.
    bool OpenRetained(const CString& path, std::uint64_t count);
    void Close();
    bool IsOpen() const { return m_fd >= 0 || m_view; }
    // True when this Open (or OpenRetained) took over the bytes the file
    // closed last left: the file is as it was when they were read.
    bool TookOverRetained() const { return m_tookOver; }

    unsigned Read(void* buffer, unsigned count);
    void Write(const void* buffer, unsigned count);
    std::uint64_t Seek(std::int64_t offset, unsigned from);
    std::uint64_t GetPosition() const { return m_pos; }
    std::uint64_t GetLength();
    const CString& GetFilePath() const { return m_path; }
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
    // True when the file itself (not the read buffer) holds these bytes at
    // this offset: one read straight from the descriptor, for a check right
    // before a write that must land on exactly what was decided on.
    bool HoldsOnDisk(std::uint64_t offset, const void* bytes, unsigned count);

    // Test seam: when set, every Write fails with this error number.
    static void InjectWriteFailure(int errorNumber) { s_writeFailure = errorNumber; }

    // The size of the end window, and the most that ReadAhead holds.
    static constexpr std::size_t kTailSize = 512;
    static constexpr std::size_t kMaxWindow = 1024 * 1024;

private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec modified = {};
        struct timespec changed = {};
        bool operator==(const Identity& o) const;
    };
    struct Retained;
    static Retained& RetainedSlot();
    // Buffers are aligned as the page cache's pages are, and windows begin
    // on a 64-byte boundary of the file: the kernel's copy into a buffer
    // misaligned to its source runs several times slower on some CPUs.
    static constexpr std::size_t kWindowAlign = 64;
    struct BufferDelete {
        void operator()(std::uint8_t* p) const;
    };
    using Buffer = std::unique_ptr<std::uint8_t[], BufferDelete>;
    static Buffer NewBuffer(std::size_t size);

    void Fill(std::uint64_t at);
    void FillTail();
    void Retain();
    void Adopt();

    int m_fd = -1;
    bool m_view = false;   // OpenRetained: bytes only, no descriptor
    bool m_wrote = false;  // the identity no longer describes the file
    bool m_tookOver = false;
    Identity m_identity;
    OpenError m_openError = OpenError::None;
    CString m_path;
    std::uint64_t m_pos = 0;
    std::uint64_t m_length = 0;
    bool m_lengthKnown = false;
    // Read-ahead window: bytes [m_bufStart, m_bufStart + m_bufCount) of the file.
    Buffer m_buf;
    std::size_t m_bufCapacity = 0;
    std::uint64_t m_bufStart = 0;
    std::size_t m_bufCount = 0;
    std::size_t m_bufAsked = 0;  // what the read that filled it asked for: less came only at the end
    // End window: bytes [m_tailStart, m_tailStart + m_tailCount), the last
    // kTailSize bytes of the file as long as the length holds.
    alignas(kWindowAlign) std::uint8_t m_tail[kTailSize + kWindowAlign];
    std::uint64_t m_tailStart = 0;
    std::size_t m_tailCount = 0;
    static int s_writeFailure;
};
