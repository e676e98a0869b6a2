/*
 * Makes the Linux calls behind start-up: ioperm, opening /dev/port, reading the lockdown file, and
 * giving up all capabilities. The first two need CAP_SYS_RAWIO, so they come before
 * DropPrivileges; granted ports and an open descriptor keep working afterwards.
 */
#include "KernelPrivileges.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

bool KernelPrivileges::GrantPorts(std::uint16_t first, std::uint16_t count) {
#if defined(__x86_64__) || defined(__i386__)
    return ioperm(first, count, 1) == 0;
#else
    (void)first;
    (void)count;
    return false;
#endif
}

int KernelPrivileges::OpenDevPort() {
    return open("/dev/port", O_RDWR | O_CLOEXEC);
}

std::string KernelPrivileges::LockdownText() {
    const int fd = open("/sys/kernel/security/lockdown", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char text[128];
    const ssize_t length = read(fd, text, sizeof text);
    close(fd);
    // read adds no terminating zero, so the length it returned bounds the string; an error or an
    // empty file gives an empty one.
    return length > 0 ? std::string(text, length) : std::string();
}

// The toolkit loads plugins from paths in the environment, so a program given a file
// capability must reach it with none left, and unable to gain one again through exec.
void KernelPrivileges::DropPrivileges() {
    const auto fail = [](const char* what, int error = errno) {
        throw std::system_error(error, std::generic_category(), what);
    };
    if (cap_reset_ambient() != 0) {
        fail("Clearing the ambient capabilities failed");
    }
    // cap_init starts with every flag cleared, so setting this state empties the permitted,
    // effective and inheritable sets.
    cap_t none = cap_init();
    if (none == nullptr) {
        fail("Preparing to drop the capabilities failed");
    }
    const int dropped = cap_set_proc(none);
    // cap_free may change errno, so the cause is saved first.
    const int error = errno;
    cap_free(none);
    if (dropped != 0) {
        fail("Dropping the capabilities failed", error);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        fail("Forbidding new privileges failed");
    }
}
