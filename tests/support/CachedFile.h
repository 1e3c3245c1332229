// A file opened for reading with a read cache over it, as a load reads one:
// for the tests that run one reader, or the frame walk, on their own.
#pragma once

#include <string>

#include "platform/File.h"
#include "platform/ReadCache.h"

class CachedFile {
public:
    explicit CachedFile(const std::string& path) {
        m_open = m_file.Open(path.c_str(), CFile::modeRead);
        m_cache.Attach(m_file);
    }
    CachedFile(const CachedFile&) = delete;
    CachedFile& operator=(const CachedFile&) = delete;

    bool IsOpen() const { return m_open; }
    CReadCache& Cache() { return m_cache; }

private:
    CFile m_file;  // before the cache, which reads through it
    CReadCache m_cache;
    bool m_open = false;
};
