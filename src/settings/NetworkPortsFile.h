#pragma once

#include "linecontrol/NetworkPorts.h"

#include <iosfwd>
#include <string>
#include <vector>

// The user's own list of network ports: the file network-ports in the settings folder.

// One port per line: its address, then, after a space, its label to the end of the line. Blank
// lines and those starting with '#' say nothing. A line that names no port is skipped and said
// in problems, with its number.
std::vector<NetworkPort> ReadNetworkPorts(std::istream& in, std::vector<std::string>& problems);

// The file's path; empty where no home is known.
std::string NetworkPortsPath();
// The ports in that file, none where there is none; a file that cannot be read is said in
// problems.
std::vector<NetworkPort> UserNetworkPorts(std::vector<std::string>& problems);
