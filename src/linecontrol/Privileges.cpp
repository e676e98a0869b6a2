#include "linecontrol/Privileges.h"

#include <cerrno>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

void DropPrivileges(bool forbidNew) {
    const auto fail = [](const char* what, int error = errno) {
        throw std::system_error(error, std::generic_category(), what);
    };
    // Straight to the kernel, a call for each: both programs do this at every start, and a
    // library would be one more to load for it. A kernel without ambient capabilities has none
    // to clear.
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        fail("Clearing the ambient capabilities failed");
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, none) != 0) {
        fail("Dropping the capabilities failed");
    }
    if (forbidNew && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        fail("Forbidding new privileges failed");
    }
}
