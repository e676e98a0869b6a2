#pragma once

#include <string>

// The user's keeper, started with each of their login sessions while they have presets, so that
// it is there as adapters are plugged in: a unit of systemd's user manager, which runs for every
// session on a Debian system, graphical or not, in the user's own unit folder and wanted by
// their default.target. Nothing outside their home is touched, and no one else's session.

// Writes the unit, to start the keeper at keeperPath, and enables it where wanted; else removes
// both. Nothing is written where all is already as wanted. Raises an error that says why where
// it cannot be done.
void StartKeeperAtLogin(bool wanted, const std::string& keeperPath);

// The unit's file, and the link that enables it.
std::string KeeperUnitPath();
std::string KeeperUnitLink();
