#pragma once

#include "command/ExitStatus.h"
#include "command/LineArguments.h"
#include "command/LineEnvironment.h"

#include <string>
#include <vector>

// Runs the command; returns its exit status: 0 done, 1 refused or failed (the window's sentence
// on err), 2 a usage error (what was wrong, then the usage, on err); a wait 1 only where its
// limit passes, WaitFailed otherwise; StepsCutShort; 128 and the signal's number where a signal
// ended a held line or steps, which were stopped where they were. A usage error touches no
// port.
int RunLineCommand(const ReadArguments& read, LineEnvironment& environment);
