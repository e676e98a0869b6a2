#include "HoldWait.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

bool WaitForInterrupt(int descriptor) {
    sigset_t ending;
    sigset_t before;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, signal);
    }
    sigprocmask(SIG_BLOCK, &ending, &before);
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0) {
        // Then the signals end the process as they would, which closes the device all the same.
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    // Only a hang-up or an error of the device is asked for, not the data it receives. poll
    // passes over a descriptor of -1.
    pollfd waiting[2]{{signals, POLLIN, 0}, {descriptor, 0, 0}};
    while (poll(waiting, 2, -1) < 0 && errno == EINTR) {
    }
    const bool interrupted = waiting[1].revents == 0;
    if (signals >= 0) {
        // Taken, so that letting the mask go does not end the process with it.
        if (interrupted) {
            signalfd_siginfo taken;
            while (read(signals, &taken, sizeof taken) < 0 && errno == EINTR) {
            }
        }
        close(signals);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    return interrupted;
}
