// Folder enumeration shaped like the MFC CFileFind the walk uses.
//
// FindFile("dir/*.*") lists every entry of dir ("*.*" matches every name,
// hidden ones included), "." and ".." first, the rest sorted by name so that
// a run's log is stable. FindFile(name) without the pattern finds that one
// entry, a file or a folder. A folder text ending in "/" names that folder.
#pragma once

#include <string>
#include <vector>

#include "CString.h"

class CFileFind {
public:
    // The pattern that lists every entry of a folder, without doubling a
    // trailing separator.
    static CString PatternFor(const CString& folder);

    bool FindFile(const CString& name);
    // Makes the next entry current; false when that entry is the last one
    // (it is still current and is to be processed).
    bool FindNextFile();
    void Close();

    bool IsDots() const;
    bool IsDirectory() const;
    CString GetFileName() const;
    CString GetFilePath() const;

private:
    struct Entry {
        std::string name;
        unsigned char type;  // a dirent d_type value
    };
    CString m_root;  // the folder with a trailing "/", or "" for a single-entry find
    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
    const Entry* m_current = nullptr;
    mutable int m_isDir = -1;  // resolved lazily for links and unknown types
};
