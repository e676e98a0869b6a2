// rs232tavrel-line: switches, pulses and lists serial lines from a shell, as the window does.
#include "BrokerLaunch.h"
#include "LineCommand.h"
#include "Privileges.h"
#include "SerialDevices.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace {

// Until an interrupt, a hang-up of the terminal or a request to end comes, or the device open on
// descriptor hangs up, as an adapter pulled out does: then what holds it must let it go, so that
// the kernel gives it back its name when it returns.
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
        close(signals);
    }
    return interrupted;
}

} // namespace

int main(int argc, char* argv[]) {
    // As the window does: the line broker first, while this process may still start it with its
    // capability, then every privilege dropped before anything else runs.
    const std::unique_ptr<PortAccess> registers = StartBroker(BrokerPath());
    try {
        DropPrivileges();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rs232tavrel-line cannot start safely: %s.\n", error.what());
        return EXIT_FAILURE;
    }
    // Said at most once, on standard error, so that a script's output stays its own.
    SocketKeeper keeper(KeeperPath(),
                        [](const std::string& sentence) { std::cerr << sentence << '\n'; });
    LineEnvironment environment{
        [] {
            const SerialDevices devices = FindSerialDevices();
            return ListPorts(devices.uarts, devices.adapters);
        },
        *registers,
        KernelTty(),
        &keeper,
        [](std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); },
        WaitForInterrupt,
        std::cin,
        std::cout,
        std::cerr};
    return RunLineCommand({argv + 1, argv + argc}, environment);
}
