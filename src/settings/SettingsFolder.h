#pragma once

#include "linecontrol/Descriptor.h"

#include <string>

// Where the user's files of this program live: ~/.config/rs232tavrel, or its place under
// $XDG_CONFIG_HOME. Every file of the user's is found here, and written under its lock.

// $XDG_CONFIG_HOME, or ~/.config where that is not set; the account's home is taken where the
// environment gives none.
std::string UserConfigHome();
// This program's folder there, rs232tavrel; empty where no home is known.
std::string UserConfigDirectory();
// A file of that folder, by its name; empty where no home is known.
std::string SettingsPath(const std::string& name);

// The folder made where it is not (mode 0700, as the config home it is made in), and locked
// for one writer at a time until this goes: so that writers at once each find what the one
// before them left. Empty, errno set, where it cannot be.
Descriptor LockSettingsFolder();
