// What only the Windows tests need of their support.
#pragma once

#include <string>

#include "support/TestSupport.h"

// RunCommand's child with a console of its own (never shown) or without
// any; RunCommand starts it without, so that its output is UTF-8.
RunResult RunCommandWith(const std::string& commandLine, bool console);
