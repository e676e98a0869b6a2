#pragma once

#include <string>
#include <sys/types.h>

// Who this process runs as, for telling the user whom to add to which group.
bool InGroup(gid_t group);
std::string GroupName(gid_t group);
std::string UserName();
