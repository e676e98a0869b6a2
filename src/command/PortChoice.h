#pragma once

#include "command/LineEnvironment.h"
#include "linecontrol/LineDevice.h"

#include <functional>
#include <memory>
#include <string>

// The port a run names, as its lines on the route that reaches it; a usage error where there is
// no such port. A network port's address is taken whether or not the user's list has it, and an
// adapter named by its node is found alone: neither needs the list read. reachable says whether
// the line broker reaches the registers, asked only where the route depends on it.
std::unique_ptr<LineDevice> ChoosePort(const std::string& port, LineEnvironment& env,
                                       const std::function<bool()>& reachable);

// This machine's port a run names, as the list has it, with all it knows of it; a usage error
// where there is no such port.
PortItem LocalPort(const std::string& port, LineEnvironment& env);
