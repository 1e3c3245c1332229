// Folder enumeration shaped like the MFC CFileFind the walk uses.
//
// FindFile("dir/*.*") lists every entry of dir ("*.*" matches every name,
// hidden ones included), "." and ".." first, the rest sorted by name so that
// a run's log is stable. FindFile(name) without the pattern finds that one
// entry, a file or a folder. A folder text ending in "/" names that folder.
//
// CFolder is an open folder: its entries are listed, opened and entered
// relative to the folder itself, never by a path that a swapped folder could
// redirect.
#pragma once

#include <string>
#include <vector>

#include "CString.h"
#include "File.h"

class CFileFind {
public:
    // The pattern that lists every entry of a folder, without doubling a
    // trailing separator.
    static CString PatternFor(const CString& folder);

    bool FindFile(const CString& name);
    // Finds the one entry that name names, a file or a folder, never taking
    // name for a pattern: on POSIX systems "*" and "?" are characters of a
    // name like any other ("dir/*.*" is the entry "*.*" of dir); on Windows,
    // where no name holds them, a name with either finds nothing. For the
    // folder a user typed, which names a folder and never a pattern.
    bool FindEntry(const CString& name);
    // Makes the next entry current; false when that entry is the last one
    // (it is still current and is to be processed). MFC's FindNextFile, by a
    // name that <windows.h> does not make a macro of.
    bool FindNext();
    void Close();

    bool IsDots() const;
    bool IsDirectory() const;
    CString GetFileName() const;
    CString GetFilePath() const;

private:
    // The pattern's last part, which FindFile takes for every entry.
    static constexpr char kAllEntries[] = "*.*";
    // Appends the entries of folder ("" for the working folder) to
    // m_entries, by each backend's system calls; false where it cannot be
    // listed. FindFile, with what both backends share, is in
    // platform/FileFindEntries.cpp.
    bool ListFolder(const std::string& folder);
    // "." and ".." first, then the rest by name.
    void SortEntries();

    struct Entry {
        std::string name;
        unsigned char type;  // a dirent d_type value (POSIX), folder or not (Win32)
    };
    CString m_root;  // the folder with a trailing "/", or "" for a single-entry find
    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
    const Entry* m_current = nullptr;
    mutable int m_isDir = -1;  // resolved lazily for links and unknown types
};

class CFolder {
public:
    enum class Kind : std::uint8_t { Folder, File, Link, Other };
    struct Entry {
        CString name;
        Kind kind;  // of the entry itself: a link is a Link
    };

    CFolder() = default;
    ~CFolder();
    CFolder(const CFolder&) = delete;
    CFolder& operator=(const CFolder&) = delete;

    // Opens the folder a path names; links on the path are followed, the
    // user named it. False, with GetError, where it cannot be opened.
    bool Open(const CString& path);
    // Opens the entry name of parent as a folder, relative to parent; a
    // symbolic link there is followed only when asked.
    bool OpenIn(const CFolder& parent, const CString& name, bool followLink);
    // Opens the folder an absolute path names from the root down, one entry
    // at a time, each relative to the folder before and never through a
    // symbolic link (or junction): a path that crosses one does not open
    // (ELOOP), nor one that goes up a level (EINVAL). reached is the path as
    // far as it opened, the entry it failed at included.
    bool OpenWithoutLinks(const CString& path, CString* reached = nullptr);
    // The system's error number of the last failure (ENAMETOOLONG for a
    // path past the system's limit).
    int GetError() const { return m_error; }
    // True where the last Open failed because the path names something
    // other than a folder (a file).
    bool NamedNoFolder() const;
    const CString& GetPath() const { return m_path; }
    // Device and inode (size and time as the open found them).
    const FileIdentity& GetIdentity() const { return m_identity; }
    // The entries but "." and "..", sorted by name so that a run's log is
    // stable. False, with GetError, where the folder cannot be listed.
    bool List(std::vector<Entry>& entries);
    // What the link at name leads to. False, with GetError, where it leads
    // nowhere (dangling, a loop).
    bool Resolve(const CString& name, Kind& kind);
    // The path of an entry: the folder's, a separator (not doubled), name.
    CString PathOf(const CString& name) const;

private:
    friend class CFile;
    void Close();
#ifdef _WIN32
    bool Adopt(void* handle, CString path);
    void* m_handle = nullptr;  // a HANDLE on the folder, which keeps it from being removed or renamed
#else
    bool Adopt(int fd, CString path);
    int m_fd = -1;
#endif
    int m_error = 0;
    CString m_path;
    FileIdentity m_identity;
};
