/*
 * Makes the broker's start-up calls to the kernel; the capability drop is passed on to a free
 * function. The ports and the descriptor must be obtained first, since both need CAP_SYS_RAWIO.
 */
#include "broker/KernelPrivileges.h"

#include "linecontrol/Privileges.h"

#include <fcntl.h>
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

int OpenPortFile(const char* path) {
    return open(path, O_RDWR | O_CLOEXEC);
}

int KernelPrivileges::OpenDevPort() {
    return OpenPortFile("/dev/port");
}

std::string KernelPrivileges::LockdownText() {
    const int fd = open("/sys/kernel/security/lockdown", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char text[128];
    const ssize_t length = read(fd, text, sizeof text);
    close(fd);
    // Only the bytes read are copied, as read adds no terminating zero.
    return length > 0 ? std::string(text, length) : std::string();
}

// The :: in the body picks the free function; without it the method would call itself without end.
void KernelPrivileges::DropPrivileges() {
    ::DropPrivileges();
}
