// The cache a load reads a file through, above the file's stateless reads
// (CFile::ReadAt): the tag readers' one-byte reads and three-byte steps back
// cost no system call each.
//
// Two windows of memory: the main one (64 KiB from a 64-byte boundary at or
// before the read, or from byte 0 as far as ReadAhead asks, at most
// kMaxWindow), and the file's last kTailSize bytes, so that the ID3v1 tag is
// read without evicting the head. A read delivers what the file holds and
// leaves the rest of the caller's buffer alone; at or past the end the open
// found it asks the file itself, so it delivers nothing unless the file has
// grown since. A seek past the end is allowed, a seek before the start
// raises CFileException. The cache only reads: nothing writes through it.
//
// Its memory stays from file to file (one cache a thread, no allocation a
// file). After a load, Head hands back the bytes it read from byte 0 on, so
// that a decision runs over them in memory (CHeldBytes) rather than reading
// the file again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "File.h"
#include "RandomAccess.h"

// Bytes of a file from byte 0 on, in memory: [0, count) of a file of length
// bytes. Reads past count deliver nothing, as if the file ended there.
class CHeldBytes final : public RandomAccessBytes {
public:
    CHeldBytes(const std::uint8_t* bytes, std::size_t count, std::uint64_t length)
        : m_bytes(bytes), m_count(count), m_length(length) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) override;
    std::uint64_t GetLength() override { return m_length; }

private:
    const std::uint8_t* m_bytes;
    std::size_t m_count;
    std::uint64_t m_length;
};

class CReadCache final : public RandomAccessBytes {
public:
    CReadCache();
    ~CReadCache();
    CReadCache(const CReadCache&) = delete;
    CReadCache& operator=(const CReadCache&) = delete;

    // Starts over on an open file: nothing of an earlier file is held, the
    // position is 0. The file stays open as long as reads go through here.
    void Attach(CFile& file);
    // Leaves the file; what the windows hold stays for Head until the next
    // Attach.
    void Detach() { m_file = nullptr; }

    unsigned Read(void* buffer, unsigned count);
    std::uint64_t Seek(std::int64_t offset, unsigned from);
    std::uint64_t GetPosition() const { return m_pos; }
    // The length the open found.
    std::uint64_t GetLength() override { return m_length; }
    // Through the windows, at an offset: the position stays where it is.
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t count) override;
    const CString& GetFilePath() const;
    // The identity of the file attached, as its open found it.
    const FileIdentity& GetIdentity() const;

    // Fills the main window from byte 0 only where the system has those
    // bytes at hand (CFile::ReadAtIfCached): Read when it did, and the reads
    // that follow are served from it.
    CFile::HeadCache ReadHeadIfCached();
    // Makes the main window hold the file from byte 0 up to end, or to the
    // end of the file where that comes first, and at most kMaxWindow bytes,
    // reading only the bytes it lacks: for a reader that knows where its
    // next reads will fall (a tag larger than the window, and the audio
    // behind it).
    void ReadAhead(std::uint64_t end);
    // The bytes held from byte 0, where they run through at least
    // min(count, the file's length): what the reads so far brought in, as
    // the file stood then. Nothing where they do not.
    std::optional<CHeldBytes> Head(std::uint64_t count) const;

    // The size of the end window, and the most that ReadAhead holds.
    static constexpr std::size_t kTailSize = 512;
    static constexpr std::size_t kMaxWindow = 1024 * 1024;

private:
    // Windows begin on a 64-byte boundary of the file, and buffers are
    // aligned as the page cache's pages are: the kernel's copy into a buffer
    // misaligned to its source runs several times slower on some CPUs.
    static constexpr std::size_t kWindowAlign = 64;
    struct Delete {
        void operator()(std::uint8_t* p) const;
    };
    using Buffer = std::unique_ptr<std::uint8_t[], Delete>;
    static Buffer NewBuffer(std::size_t size);

    void Fill(std::uint64_t at);
    void FillTail();
    CFile& File() const;

    CFile* m_file = nullptr;
    std::uint64_t m_pos = 0;
    std::uint64_t m_length = 0;
    // Main window: bytes [m_bufStart, m_bufStart + m_bufCount) of the file;
    // m_bufAsked is what the read that filled it asked for: less came only
    // at the end.
    Buffer m_buf;
    std::size_t m_bufCapacity = 0;
    std::uint64_t m_bufStart = 0;
    std::size_t m_bufCount = 0;
    std::size_t m_bufAsked = 0;
    // End window: bytes [m_tailStart, m_tailStart + m_tailCount), the last
    // kTailSize bytes of the file.
    Buffer m_tail;
    std::uint64_t m_tailStart = 0;
    std::size_t m_tailCount = 0;
};
