#include "ReadCache.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "FileException.h"

namespace {
// Large enough that a typical tag and the first audio frame arrive in one read.
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::align_val_t kBufferAlign{4096};
}  // namespace

std::size_t CHeldBytes::ReadAt(std::uint64_t offset, void* into, std::size_t count) {
    if (offset >= m_count) return 0;
    const std::size_t n = count < m_count - offset ? count : static_cast<std::size_t>(m_count - offset);
    std::memcpy(into, m_bytes + offset, n);
    return n;
}

void CReadCache::Delete::operator()(std::uint8_t* p) const { ::operator delete[](p, kBufferAlign); }

CReadCache::Buffer CReadCache::NewBuffer(std::size_t size) {
    return Buffer(static_cast<std::uint8_t*>(::operator new[](size, kBufferAlign)));
}

CReadCache::CReadCache() = default;
CReadCache::~CReadCache() = default;

void CReadCache::Attach(CFile& file) {
    m_file = &file;
    m_pos = 0;
    m_length = file.GetLength();
    m_bufStart = 0;
    m_bufCount = 0;
    m_bufAsked = 0;
    m_tailStart = 0;
    m_tailCount = 0;
}

CFile& CReadCache::File() const {
    if (!m_file) ThrowFileException(CString(), EBADF);
    return *m_file;
}

const CString& CReadCache::GetFilePath() const { return File().GetFilePath(); }

const FileIdentity& CReadCache::GetIdentity() const { return File().GetIdentity(); }

void CReadCache::Fill(std::uint64_t at) {
    if (!m_buf) {
        m_buf = NewBuffer(kBufferSize);
        m_bufCapacity = kBufferSize;
    }
    m_bufStart = at - at % kWindowAlign;
    m_bufCount = 0;
    m_bufAsked = kBufferSize;
    m_bufCount = File().ReadAt(m_bufStart, m_buf.get(), kBufferSize);
}

void CReadCache::FillTail() {
    if (!m_tail) m_tail = NewBuffer(kTailSize + kWindowAlign);
    m_tailStart = m_length > kTailSize ? m_length - kTailSize : 0;
    m_tailStart -= m_tailStart % kWindowAlign;
    m_tailCount = 0;
    m_tailCount = File().ReadAt(m_tailStart, m_tail.get(), kTailSize + kWindowAlign);
}

CFile::HeadCache CReadCache::ReadHeadIfCached() {
    CFile& file = File();
    if (!m_buf) {
        m_buf = NewBuffer(kBufferSize);
        m_bufCapacity = kBufferSize;
    }
    // Where only some of the pages are cached the read comes back short; a
    // short window would be taken for the end of the file, so only a whole
    // one counts.
    const std::size_t want = m_length < kBufferSize ? static_cast<std::size_t>(m_length) : kBufferSize;
    // The window is read into: until the answer is known it holds nothing.
    m_bufStart = 0;
    m_bufCount = 0;
    m_bufAsked = 0;
    std::size_t got = 0;
    const CFile::HeadCache answer = file.ReadAtIfCached(0, m_buf.get(), kBufferSize, got);
    if (answer != CFile::HeadCache::Read) return answer;
    if (got < want) return CFile::HeadCache::NotCached;
    m_bufStart = 0;
    m_bufCount = got;
    m_bufAsked = kBufferSize;
    return CFile::HeadCache::Read;
}

void CReadCache::ReadAhead(std::uint64_t end) {
    if (end > m_length) end = m_length;
    if (end > kMaxWindow) end = kMaxWindow;
    const bool fromStart = m_bufStart == 0 && m_bufCount > 0;
    if (fromStart && (m_bufCount >= end || m_bufCount < m_bufAsked)) return;  // held, or the file ends sooner
    if (!fromStart && end <= kBufferSize) return;  // the next fill reads that much anyway
    const std::size_t want = static_cast<std::size_t>(end);
    const std::size_t kept = fromStart ? m_bufCount : 0;
    if (m_bufCapacity < want) {
        Buffer grown = NewBuffer(want);
        if (kept) std::memcpy(grown.get(), m_buf.get(), kept);
        m_buf = std::move(grown);
        m_bufCapacity = want;
    }
    m_bufStart = 0;
    m_bufCount = kept;
    m_bufAsked = want;
    while (m_bufCount < want) {
        const std::size_t got = File().ReadAt(m_bufCount, m_buf.get() + m_bufCount, want - m_bufCount);
        if (got == 0) break;
        m_bufCount += got;
    }
}

std::optional<CHeldBytes> CReadCache::Head(std::uint64_t count) const {
    const std::uint64_t need = count < m_length ? count : m_length;
    if (m_bufStart != 0 || m_bufCount == 0 || m_bufCount < need) return std::nullopt;
    return CHeldBytes(m_buf.get(), m_bufCount, m_length);
}

unsigned CReadCache::Read(void* buffer, unsigned count) {
    CFile& file = File();
    auto* out = static_cast<std::uint8_t*>(buffer);
    // The common case, a header or a short body inside one window.
    if (m_pos >= m_bufStart && m_pos - m_bufStart < m_bufCount && count <= m_bufCount - (m_pos - m_bufStart)) {
        std::memcpy(out, m_buf.get() + (m_pos - m_bufStart), count);
        m_pos += count;
        return count;
    }
    if (m_pos >= m_tailStart && m_pos - m_tailStart < m_tailCount && count <= m_tailCount - (m_pos - m_tailStart)) {
        std::memcpy(out, m_tail.get() + (m_pos - m_tailStart), count);
        m_pos += count;
        return count;
    }
    unsigned delivered = 0;
    while (delivered < count) {
        const std::uint64_t at = m_pos;
        const std::uint8_t* window = nullptr;
        std::uint64_t start = 0;
        std::size_t held = 0, capacity = 0;
        for (int attempt = 0; attempt < 2 && !window; ++attempt) {
            if (at >= m_bufStart && at < m_bufStart + m_bufCount) {
                window = m_buf.get(), start = m_bufStart, held = m_bufCount, capacity = m_bufAsked;
            } else if (at >= m_tailStart && at < m_tailStart + m_tailCount) {
                window = m_tail.get(), start = m_tailStart, held = m_tailCount, capacity = kTailSize + kWindowAlign;
            } else if (attempt == 0) {
                // A large body, or bytes past the length the open found
                // (there are none unless the file grew): straight into the
                // caller's memory, leaving the windows as they are.
                if (count - delivered >= kBufferSize || at >= m_length) break;
                // In a file larger than the main window, the last kTailSize
                // bytes go to the end window, anything else to the main one.
                if (m_length > kBufferSize && m_length - at <= kTailSize) FillTail();
                else Fill(at);
            }
        }
        if (!window) {
            if (count - delivered < kBufferSize && at < m_length) break;  // at or past the end
            const std::size_t got = file.ReadAt(at, out + delivered, count - delivered);
            if (got == 0) break;
            delivered += static_cast<unsigned>(got);
            m_pos += got;
            continue;
        }
        const std::size_t offset = static_cast<std::size_t>(at - start);
        std::size_t n = held - offset;
        if (n > count - delivered) n = count - delivered;
        std::memcpy(out + delivered, window + offset, n);
        delivered += static_cast<unsigned>(n);
        m_pos += n;
        // A window shorter than it was asked for ends at the end of the file.
        if (held < capacity && m_pos >= start + held) break;
    }
    return delivered;
}

std::size_t CReadCache::ReadAt(std::uint64_t offset, void* into, std::size_t count) {
    // The readers' position stays where it was, whatever this read meets.
    struct Restore {
        std::uint64_t& pos;
        const std::uint64_t kept;
        ~Restore() { pos = kept; }
    } const restore{m_pos, m_pos};
    m_pos = offset;
    auto* out = static_cast<std::uint8_t*>(into);
    std::size_t got = 0;
    while (got < count) {
        const unsigned step = count - got > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count - got);
        const unsigned n = Read(out + got, step);
        got += n;
        if (n < step) break;
    }
    return got;
}

std::uint64_t CReadCache::Seek(std::int64_t offset, unsigned from) {
    std::int64_t base = 0;
    if (from == CFile::current) base = static_cast<std::int64_t>(m_pos);
    else if (from == CFile::end) base = static_cast<std::int64_t>(m_length);
    const std::int64_t target = base + offset;
    if (target < 0) ThrowFileException(File().GetFilePath(), EINVAL);
    m_pos = static_cast<std::uint64_t>(target);
    return m_pos;
}
