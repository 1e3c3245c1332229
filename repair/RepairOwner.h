// What the folder walk needs of whoever runs it: a place for the log line of
// each changed file, and a refresh so that the line shows at once. The
// dialog, the command line and the tests each supply one.
#pragma once

#include <string>

#include "platform/CString.h"

struct FileRepairResult;

class IRepairOwner {
public:
    // Called once per changed file, after its bytes were written.
    virtual void AppendLog(const CString& path) = 0;
    virtual void Refresh() = 0;
    // Every ".mp3" file the walk decided on, changed or passed over, with the
    // reason. Front ends that only list changed files need not look.
    virtual void OnFileDecided(const FileRepairResult& /*result*/) {}
    // Each folder as the walk enters it.
    virtual void OnFolder(const CString& /*folder*/) {}
    // A folder the walk could not open or list, with the system's reason:
    // nothing below it was inspected.
    virtual void OnFolderUnreadable(const CString& /*folder*/, const std::string& /*reason*/) {}
    // A folder the walk did not enter by choice (another file system than
    // the named folder's, with oneFileSystem), with the reason.
    virtual void OnFolderPassedOver(const CString& /*folder*/, const char* /*reason*/) {}
    // Asked between files (never between a file's decision and its write):
    // true ends the walk there, and the run's outcome is Stopped. A front end
    // whose user asked to stop (a button, a signal) answers true from then on.
    virtual bool StopRequested() { return false; }

protected:
    ~IRepairOwner() = default;
};
