/*
 * Each path is built from the one before it, from config home to program folder to file, and an
 * empty string from the first passes through the others unchanged. The lock is taken on the folder
 * itself, so it needs no file of its own.
 */
#include "settings/SettingsFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string UserConfigHome() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative value counts as not set, here and for HOME, so the folder never depends on the
    // working directory.
    if (config && config[0] == '/') {
        return config;
    }
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* account = getpwuid(getuid());
        home = account ? account->pw_dir : nullptr;
    }
    return home && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

std::string UserConfigDirectory() {
    const std::string home = UserConfigHome();
    return home.empty() ? home : home + "/rs232tavrel";
}

std::string SettingsPath(const std::string& name) {
    const std::string directory = UserConfigDirectory();
    return directory.empty() ? directory : directory + "/" + name;
}

Descriptor LockSettingsFolder() {
    const std::string directory = UserConfigDirectory();
    if (directory.empty()) {
        errno = ENOENT;
        return {};
    }
    // The result is not looked at: if this folder is still missing, the next mkdir fails and sets
    // errno.
    mkdir(UserConfigHome().c_str(), 0700);
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    Descriptor folder(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder && flock(folder.Get(), LOCK_EX) != 0) {
        // Closing may change errno, and the caller needs the reason flock gave.
        const int error = errno;
        folder.Close();
        errno = error;
    }
    return folder;
}
