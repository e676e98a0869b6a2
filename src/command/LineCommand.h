#pragma once

#include "command/LineArguments.h"
#include "command/LineEnvironment.h"

#include <string>
#include <vector>

// A wait's status where it fails, or is interrupted, apart from 1, its limit passed.
inline constexpr int WaitFailed = 3;
// Steps read from standard input ended at a line that could not be read, after others were made.
inline constexpr int StepsCutShort = 4;

// Runs the command; returns its exit status: 0 done, 1 refused or failed (the window's sentence
// on err), 2 a usage error (what was wrong, then the usage, on err); a wait 1 only where its
// limit passes, WaitFailed otherwise; StepsCutShort; 128 and the signal's number where a signal
// ended a held line or steps, which were stopped where they were. A usage error touches no
// port.
int RunLineCommand(const ReadArguments& read, LineEnvironment& environment);
