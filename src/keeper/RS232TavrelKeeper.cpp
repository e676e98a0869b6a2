// rs232tavrel-keeper: holds the user's driver-route ports open, and the connections to network
// ports, between the window's and the command's runs. Started by the first of them that needs
// it, with its listening socket on standard input, that socket's path as its argument, and
// nothing in its environment but where the user's settings are; it ends once it holds nothing.
#include "keeper/KeeperLog.h"
#include "keeper/PortKeeper.h"
#include "linecontrol/Privileges.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

int main(int argc, char* argv[]) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (argc != 2 || getsockopt(STDIN_FILENO, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
        !listening) {
        std::fprintf(stderr, "rs232tavrel-keeper is started by RS232Tavrel and rs232tavrel-line "
                             "as they need it, not by hand.\n");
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
    KeeperLog(LOG_INFO, std::string("started, listening at ") + argv[1]);
    PortKeeper(STDIN_FILENO, argv[1], KernelTty()).Run();
    KeeperLog(LOG_INFO, "ended, as it holds no port");
    return EXIT_SUCCESS;
}
