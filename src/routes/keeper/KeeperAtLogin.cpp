#include "routes/keeper/KeeperAtLogin.h"

#include "linecontrol/NetworkPorts.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* UnitName = "rs232tavrel-keeper.service";

std::string UnitFolder() {
    const std::string home = UserConfigHome();
    return home.empty() ? home : home + "/systemd/user";
}

// A word of ExecStart=, quoted, so that no space, quote, backslash, specifier or variable in the
// path changes what is run.
std::string Quoted(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%' || c == '$') {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string UnitText(const std::string& keeperPath) {
    return "# Written by RS232 Tavrel while you have presets, and removed with the last of them.\n"
           "[Unit]\n"
           "Description=RS232 Tavrel's port keeper, which sets each adapter's preset lines as it "
           "is plugged in\n"
           "Documentation=man:rs232tavrel-line(1)\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           Quoted(keeperPath) +
           " --at-login\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

std::string Contents(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 && length < PATH_MAX ? std::string(target, length) : std::string();
}

[[noreturn]] void Cannot(const std::string& what, int error) {
    throw std::runtime_error("The port keeper's start at login cannot be " + what + " (" +
                             std::strerror(error) + "). Check that " + UnitFolder() +
                             " is yours, then try again");
}

void MakeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        Cannot("written in " + path, errno);
    }
}

} // namespace

std::string KeeperUnitPath() {
    const std::string folder = UnitFolder();
    return folder.empty() ? folder : folder + "/" + UnitName;
}

std::string KeeperUnitLink() {
    const std::string folder = UnitFolder();
    return folder.empty() ? folder : folder + "/default.target.wants/" + UnitName;
}

void StartKeeperAtLogin(bool wanted, const std::string& keeperPath) {
    const std::string unit = KeeperUnitPath();
    const std::string link = KeeperUnitLink();
    if (unit.empty()) {
        if (wanted) {
            Cannot("written: no home folder is known", ENOENT);
        }
        return;
    }
    if (!wanted) {
        for (const std::string& path : {link, unit}) {
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                Cannot("removed from " + path, errno);
            }
        }
        return;
    }
    const std::string text = UnitText(keeperPath);
    if (Contents(unit) != text) {
        MakeFolders(UnitFolder());
        const std::string temporary = unit + ".new";
        {
            std::ofstream file(temporary, std::ios::trunc);
            file << text;
            file.close();
            if (!file || rename(temporary.c_str(), unit.c_str()) != 0) {
                const int error = errno ? errno : EIO;
                unlink(temporary.c_str());
                Cannot("written in " + unit, error);
            }
        }
    }
    if (LinkTarget(link) != unit) {
        MakeFolders(link.substr(0, link.rfind('/')));
        unlink(link.c_str());
        if (symlink(unit.c_str(), link.c_str()) != 0) {
            Cannot("enabled at " + link, errno);
        }
    }
}
