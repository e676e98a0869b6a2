#include "Privileges.h"

#include <cerrno>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <system_error>

void DropPrivileges() {
    const auto fail = [](const char* what, int error = errno) {
        throw std::system_error(error, std::generic_category(), what);
    };
    // In one call: the library would ask after each capability in turn. A kernel without
    // ambient capabilities has none to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        fail("Clearing the ambient capabilities failed");
    }
    cap_t none = cap_init();
    if (none == nullptr) {
        fail("Preparing to drop the capabilities failed");
    }
    const int dropped = cap_set_proc(none);
    const int error = errno;
    cap_free(none);
    if (dropped != 0) {
        fail("Dropping the capabilities failed", error);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        fail("Forbidding new privileges failed");
    }
}
