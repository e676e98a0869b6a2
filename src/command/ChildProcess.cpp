/*
 * Starts a command with a fresh signal state, offers a pidfd that turns readable when it ends, and
 * reaps it once. A pid is signalled or waited for by the destructor only while it is positive and
 * waited_ is unset, because once reaped its number may belong to another process.
 */
#include "command/ChildProcess.h"

#include "linecontrol/Messages.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& command) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    // The exec family needs the list ended by a null. The pointers borrow from command, which
    // outlives the spawn.
    arguments.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    // The mask and ignored signals survive an exec, so without these two attributes a blocked or
    // ignored SIGTERM would stay so in the child.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error =
        posix_spawnp(&pid_, arguments[0], nullptr, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error(CommandUnrunnableMessage(command.front(), std::strerror(error)));
    }
    ended_ = ::Descriptor(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !waited_) {
        Stop();
        Wait();
    }
}

int ChildProcess::Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // A child ended by SIGTERM, 15, gives 143; one that exits with 3 gives 3.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

void ChildProcess::Stop() {
    if (pid_ > 0 && !waited_) {
        kill(pid_, SIGTERM);
        // One stopped from the terminal with its holder takes the request only once continued.
        kill(pid_, SIGCONT);
    }
}
