#pragma once

#include "command/LineArguments.h"
#include "command/LineEnvironment.h"

#include <string>
#include <vector>

// A wait's status where it fails, or is interrupted, apart from 1, its limit passed.
inline constexpr int WaitFailed = 3;

// Runs the command; returns its exit status: 0 done, 1 refused or failed (the window's sentence
// on err), 2 a usage error (what was wrong, then the usage, on err); a wait 1 only where its
// limit passes, WaitFailed otherwise. A usage error touches no port.
int RunLineCommand(const std::vector<std::string>& arguments, LineEnvironment& environment);
