#pragma once

#include "linecontrol/PortAccess.h"

#include <memory>
#include <string>

// Where the line broker is (HelperPath).
std::string BrokerPath();

// Starts the broker with an empty environment and nothing but its end of a socket pair, and
// returns the route to it. When it cannot be started, returns a route that refuses with the
// reason. For the program's start, before the toolkit exists and before privileges are dropped:
// a process that may gain none cannot start the broker with its capability.
std::unique_ptr<PortAccess> StartBroker(const std::string& path);

// Why the broker could not be executed, from exec's error: missing, not allowed to this account
// by its group, or otherwise.
std::string LaunchRefusal(int error, const std::string& path);
