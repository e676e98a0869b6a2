#pragma once

#include <string>

// What the keeper tells the system's log, one line each, so that the user can ask what
// happened (journalctl -t rs232tavrel-keeper). Never a port's data, nor a request's text.
void KeeperLog(int priority, const std::string& line);
