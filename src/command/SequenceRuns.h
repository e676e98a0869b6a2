#pragma once

#include "command/LineEnvironment.h"
#include "linecontrol/StepGrammar.h"

#include <string>
#include <vector>

// The runs of the named sequences: the list of them, and a sequence's steps found by its name.
namespace SequenceRuns {

// Each name, its steps, whether it is built in or yours, and the wiring it assumes: a line each,
// its fields apart by tabs, or a JSON array.
int List(LineEnvironment& env, bool json);
// The named sequence's steps, read before any port is touched; an unknown name is a usage
// error that names those there are.
std::vector<LineStep> StepsOf(LineEnvironment& env, const std::string& name);

} // namespace SequenceRuns
