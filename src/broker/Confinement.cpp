#include "broker/Confinement.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

void ForgetInheritance() {
    clearenv();
    close_range(STDIN_FILENO + 1, ~0U, 0);
    const int null = open("/dev/null", O_RDWR);
    // Descriptor 0 stays open, so with 1 and up closed, open must return 1, the lowest free
    // number; any other result ends the process.
    if (null != STDOUT_FILENO || dup2(null, STDERR_FILENO) != STDERR_FILENO) {
        std::_Exit(EXIT_FAILURE);
    }
}

bool HasRequestSocket() {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(STDIN_FILENO, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
           type == SOCK_SEQPACKET;
}

void Confine() {
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "Forbidding tracing failed");
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (filter == nullptr) {
        throw std::system_error(ENOMEM, std::generic_category(), "Preparing the filter failed");
    }
    int result = 0;
    // Requests and answers, a lease's limit on the clock, /dev/port, the end; memory for the C++
    // runtime, never executable.
    for (int call : {SCMP_SYS(recvfrom), SCMP_SYS(sendto), SCMP_SYS(ppoll), SCMP_SYS(clock_gettime),
                     SCMP_SYS(pread64), SCMP_SYS(pwrite64), SCMP_SYS(exit_group), SCMP_SYS(exit),
                     SCMP_SYS(rt_sigreturn), SCMP_SYS(brk), SCMP_SYS(munmap), SCMP_SYS(madvise)}) {
        if (result == 0) {
            result = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
        }
    }
    // A lease's name: a datagram socket of its own, named in the abstract namespace, and closed
    // as the lease ends; no other socket, nor a way to connect one.
    if (result == 0) {
        result = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(socket), 2,
                                  SCMP_A0(SCMP_CMP_EQ, AF_UNIX),
                                  SCMP_A1(SCMP_CMP_EQ, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK));
    }
    for (int call : {SCMP_SYS(bind), SCMP_SYS(close)}) {
        if (result == 0) {
            result = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
        }
    }
#ifdef SANITIZER_RUNTIME
    // The sanitizers' runtime, in test builds only, checks memory through a pipe of its own.
    for (int call : {SCMP_SYS(pipe2), SCMP_SYS(read), SCMP_SYS(write)}) {
        if (result == 0) {
            result = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
        }
    }
#endif
    if (result == 0) {
        result = seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                                  SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    }
    if (result == 0) {
        result = seccomp_load(filter);
    }
    seccomp_release(filter);
    if (result != 0) {
        throw std::system_error(-result, std::generic_category(), "Confining the broker failed");
    }
}
