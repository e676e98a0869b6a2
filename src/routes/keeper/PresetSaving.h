#pragma once

#include "linecontrol/AdapterIdentity.h"
#include "routes/keeper/KeeperLink.h"

#include <optional>
#include <string>
#include <vector>

// Gives an adapter lines at plug-in, or with none, takes its preset away: the presets file
// saved, the keeper's start with each login session enabled while any preset is left and
// disabled with the last, and a running keeper told, or one started for them (keeper null where
// there is none). No line of any port moves. Returns what the user should know besides, as
// sentences; raises an error that says why where the preset could not be kept.
std::vector<std::string> SavePresetFor(const AdapterIdentity& adapter,
                                       const std::optional<std::vector<LineDevice::Change>>& lines,
                                       KeeperLink* keeper, const std::string& keeperPath);
