#include "BrokerLaunch.h"

#include "Accounts.h"
#include "BrokerPorts.h"
#include "PortRefusal.h"
#include "Refusals.h"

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

// In plain system calls: every start waits for this.
std::string HelperPath(const std::string& name) {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
    std::string here(self, length > 0 && length < PATH_MAX ? length : 0);
    if (here.empty() || here.front() != '/') {
        // Never a path relative to wherever this was started from.
        return RS232TAVREL_BROKER_INSTALLED "/" + name;
    }
    here.erase(here.find_last_of('/') + 1);
    if (std::string beside = here + name; access(beside.c_str(), F_OK) == 0) {
        return beside;
    }
    const std::string installed = here + RS232TAVREL_BROKER_FROM_BINDIR;
    char directory[PATH_MAX];
    return (realpath(installed.c_str(), directory) ? std::string(directory) : installed) + "/" +
           name;
}

std::unique_ptr<PortAccess> StartBroker(const std::string& path) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::make_unique<PortRefusal>(BrokerUnstartableMessage(path, std::strerror(errno)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDIN_FILENO + 1);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* const noEnvironment[] = {nullptr};
    pid_t broker;
    const int error = posix_spawn(&broker, path.c_str(), &actions, nullptr, argv, noEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    if (error != 0) {
        close(pair[0]);
        return std::make_unique<PortRefusal>(LaunchRefusal(error, path));
    }
    return std::make_unique<BrokerPorts>(pair[0], broker, path);
}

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
