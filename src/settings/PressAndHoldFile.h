#pragma once

#include <set>
#include <string>

// The buttons the user set to switch while held, one "LINE PORT" a line of the settings folder's
// file held-buttons, "rts /dev/ttyUSB0": what the window's context menu keeps.
std::set<std::string> ReadPressAndHold();
// One entry kept or dropped, the file read and written whole under the folder's lock, every
// other entry as it was; false, errno set, where it cannot be.
bool KeepPressAndHold(const std::string& entry, bool kept);
