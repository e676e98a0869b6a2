/*
 * Checks the process's effective and supplementary groups, and names ids, giving the bare number
 * where no entry is found.
 */
#include "linecontrol/Accounts.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

bool InGroup(gid_t group) {
    // Tested by itself, since getgroups need not include the effective group in its list.
    if (getegid() == group) {
        return true;
    }
    std::vector<gid_t> groups(getgroups(0, nullptr));
    groups.resize(getgroups(static_cast<int>(groups.size()), groups.data()));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

std::string GroupName(gid_t group) {
    const struct group* entry = getgrgid(group);
    return entry ? entry->gr_name : std::to_string(group);
}

std::string UserName() {
    const struct passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : std::to_string(geteuid());
}
