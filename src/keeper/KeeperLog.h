#pragma once

#include <functional>
#include <string>

// What the keeper tells the system's log, one line each, so that the user can ask what
// happened (journalctl -t rs232tavrel-keeper). Never a port's data, nor a request's text.
void KeeperLog(int priority, const std::string& line);

// Where the lines go instead, for a test that waits on what the keeper has done; the system's
// log again where empty.
void KeeperLogTo(std::function<void(int priority, const std::string& line)> sink);
