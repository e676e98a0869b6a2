// rs232tavrel-keeper: holds the user's driver-route ports open, and the connections to network
// ports, between the window's and the command's runs, and sets up each adapter with a preset as
// it is plugged in. Started by the first of them that needs it, with its listening socket on
// standard input, that socket's path as its argument, and nothing in its environment but where
// the user's settings are; or, while the user has presets, by their session with --at-login. It
// ends once it holds nothing and no preset needs it.
#include "keeper/KeeperLog.h"
#include "keeper/PortKeeper.h"
#include "linecontrol/Privileges.h"

#include "routes/keeper/KeeperSocket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Started by the user's session rather than by a client: the socket is made here, under the
// lock that clients take to start a keeper, unless a keeper already listens, which follows the
// presets as well as this one would.
Descriptor SessionListener(std::string& socketPath) {
    const KeeperProtocol::Place place = KeeperProtocol::KeeperPlace();
    if (place.socket.empty()) {
        KeeperLog(LOG_WARNING, place.whyNone + ", so nothing is set at plug-in");
        return {};
    }
    const Descriptor lock = KeeperProtocol::TakeStartLock(place.socket);
    if (!lock) {
        KeeperLog(LOG_WARNING, "cannot take the lock beside " + place.socket);
        return {};
    }
    if (KeeperProtocol::ConnectTo(place.socket)) {
        KeeperLog(LOG_INFO, "a keeper runs already, and follows the presets");
        return {};
    }
    // Left by a keeper that was killed: nothing listens there.
    unlink(place.socket.c_str());
    Descriptor listener = KeeperProtocol::ListenAt(place.socket);
    if (!listener) {
        KeeperLog(LOG_WARNING,
                  "cannot listen at " + place.socket + " (" + std::strerror(errno) + ")");
    }
    socketPath = place.socket;
    return listener;
}

} // namespace

int main(int argc, char* argv[]) {
    const bool atLogin = argc == 2 && std::strcmp(argv[1], "--at-login") == 0;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (!atLogin &&
        (argc != 2 || getsockopt(STDIN_FILENO, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
         !listening)) {
        std::fprintf(stderr, "rs232tavrel-keeper is started by RS232Tavrel and rs232tavrel-line "
                             "as they need it, and by your session while you have presets; not "
                             "by hand.\n");
        return EXIT_FAILURE;
    }
    // It needs none, and may gain none.
    try {
        DropPrivileges();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rs232tavrel-keeper cannot start safely: %s.\n", error.what());
        return EXIT_FAILURE;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    openlog("rs232tavrel-keeper", LOG_PID, LOG_USER);
    std::string socketPath = atLogin ? "" : argv[1];
    Descriptor listener = atLogin ? SessionListener(socketPath) : Descriptor(STDIN_FILENO);
    if (!listener) {
        return EXIT_SUCCESS;
    }
    KeeperLog(LOG_INFO, std::string("started") + (atLogin ? " with the session" : "") +
                            ", listening at " + socketPath);
    PortKeeper(listener.Release(), socketPath, KernelTty(), ConnectTcp, std::chrono::seconds(30),
               atLogin)
        .Run();
    KeeperLog(LOG_INFO, "ended, as it holds nothing and no preset needs it");
    return EXIT_SUCCESS;
}
