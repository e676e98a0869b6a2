#pragma once

#include "linecontrol/InputLines.h"
#include "linecontrol/LineDevice.h"

#include <optional>
#include <string_view>

// How lines and their states are written: the names the user reads in sentences ("TxD (break)",
// "CTS"), and the words of the command line, scripts and the keeper's protocol ("txd", "cts",
// "on", "unknown"). Words are read as written, in lower case: a caller that takes any case
// lowers them first.

const char* LineName(LineDevice::Line line);
const char* LineWord(LineDevice::Line line);
std::optional<LineDevice::Line> LineNamed(std::string_view word);

const char* InputName(Input line);
const char* InputWord(Input line);
std::optional<Input> InputNamed(std::string_view word);

// "on" or "off", or "unknown" where the state is not known.
const char* StateWord(std::optional<bool> on);
// On or off; nothing for any other word, "unknown" included.
std::optional<bool> StateNamed(std::string_view word);
