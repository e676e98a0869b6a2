#pragma once

#include "PortAccess.h"

#include <memory>
#include <string>

// Where the line broker is: beside this program in its build tree, else where the package
// installs it relative to this program. Never looked up in PATH or the environment.
std::string BrokerPath();
// The same for another of the program's helpers, by its file name.
std::string HelperPath(const std::string& name);

// Starts the broker with an empty environment and nothing but its end of a socket pair, and
// returns the route to it. When it cannot be started, returns a route that refuses with the
// reason. For the program's start, before the toolkit exists and before privileges are dropped:
// a process that may gain none cannot start the broker with its capability.
std::unique_ptr<PortAccess> StartBroker(const std::string& path);

// Why the broker could not be executed, from exec's error: missing, not allowed to this account
// by its group, or otherwise.
std::string LaunchRefusal(int error, const std::string& path);
