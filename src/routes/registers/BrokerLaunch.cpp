#include "routes/registers/BrokerLaunch.h"

#include "linecontrol/Accounts.h"
#include "linecontrol/HelperPath.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PortRefusal.h"
#include "routes/registers/BrokerPorts.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* BrokerName = "rs232tavrel-broker";

} // namespace

std::string BrokerPath() {
    return HelperPath(BrokerName);
}

std::unique_ptr<PortAccess> StartBroker(const std::string& path) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::make_unique<PortRefusal>(BrokerUnstartableMessage(path, std::strerror(errno)));
    }
    Descriptor ours(pair[0]);
    const Descriptor theirs(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.Get(), STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDIN_FILENO + 1);
    // A session of its own, out of the terminal's reach: Ctrl-C, Ctrl-Z or a closed terminal
    // reach the run's whole process group, and the broker must outlive its parent's switching
    // off. It ends all the same as its parent's end of the socket closes.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* const noEnvironment[] = {nullptr};
    pid_t broker;
    const int error =
        posix_spawn(&broker, path.c_str(), &actions, &attributes, argv, noEnvironment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return std::make_unique<PortRefusal>(LaunchRefusal(error, path));
    }
    return std::make_unique<BrokerPorts>(std::move(ours), broker, path);
}

// Past the first test, file is filled in. With EACCES, mode 0750 and an account that neither owns
// the file nor is in its group, the answer names the group; with 0755 it is the general message.
std::string LaunchRefusal(int error, const std::string& path) {
    struct stat file;
    if (error == ENOENT || stat(path.c_str(), &file) != 0) {
        return BrokerMissingMessage(path);
    }
    // Executable by its group only, and this account is not in that group: who may is decided
    // by the broker's group, whatever an administrator made it.
    if (error == EACCES && (file.st_mode & S_IXGRP) && !(file.st_mode & S_IXOTH) &&
        file.st_uid != geteuid() && !InGroup(file.st_gid)) {
        return NotInGroupMessage(UserName(), GroupName(file.st_gid));
    }
    return BrokerUnstartableMessage(path, std::strerror(error));
}
