// The folder field's text as a shell would read it, before a run: "~" and
// "~/..." (and "~name/...") name a home folder, and a relative path is taken
// against the working folder, so that the log lists absolute paths.
#pragma once

#include "platform/CString.h"

// The empty text stays empty (the run reports that no path was entered).
// "~name" of an unknown user stays as typed, as in a shell.
CString ExpandFolderText(const CString& text);
