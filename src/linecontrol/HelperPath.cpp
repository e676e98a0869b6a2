#include "linecontrol/HelperPath.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

// In plain system calls: every start waits for this.
std::string HelperPath(const std::string& name) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
    std::string here(self, length > 0 && length < PATH_MAX ? length : 0);
    if (here.empty() || here.front() != '/') {
        // Never a path relative to wherever this was started from.
        return RS232TAVREL_HELPERS_INSTALLED "/" + name;
    }
    here.erase(here.find_last_of('/') + 1);
    if (std::string beside = here + name; access(beside.c_str(), F_OK) == 0) {
        return beside;
    }
    const std::string installed = here + RS232TAVREL_HELPERS_FROM_BINDIR;
    char directory[PATH_MAX];
    return (realpath(installed.c_str(), directory) ? std::string(directory) : installed) + "/" +
           name;
}
