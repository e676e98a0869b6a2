#pragma once

#include "command/LineEnvironment.h"
#include "linecontrol/LineDevice.h"

#include <optional>
#include <string>
#include <vector>

// The runs that ask only the user's keeper, and move no line: to let go of ports, and to give an
// adapter its preset.
namespace KeeperRuns {

// The keeper lets go of the port, or of every port where device is null; a device's lines stay
// as they are, and a network port's server may drop them as it closes its device.
int Release(LineEnvironment& env, LineDevice* device);
// The lines an adapter is given as it is plugged in, from then on, or none; none of its lines
// moves now. Only an adapter has a plug-in, and only one that can be told from every other.
int Preset(LineEnvironment& env, const std::string& port,
           const std::optional<std::vector<LineDevice::Change>>& lines);

} // namespace KeeperRuns
