/*
 * Brings a systemd user unit and the symbolic link that enables it into line with what the caller
 * wants, or takes both away. The paths are worked out anew from UserConfigHome at each call, and
 * an empty path stands for no known home. When the unit is wanted, the text and the link target
 * are compared with what is on disk, and only what differs is written, the unit before the link. A
 * step that fails ends the call with a runtime_error, so a later call picks up from whatever is
 * then on disk.
 */
#include "routes/keeper/KeeperAtLogin.h"

#include "settings/SettingsFolder.h"
#include "settings/WholeFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* UnitName = "rs232tavrel-keeper.service";

std::string UnitFolder() {
    const std::string home = UserConfigHome();
    return home.empty() ? home : home + "/systemd/user";
}

// The command's path as ExecStart= takes it: quoted, so that a space splits nothing, and each %
// doubled, so that none is read as a specifier (systemd expands no variable in it). Nothing for
// a path that systemd refuses to run: one with a quote, a backslash or a control character.
std::optional<std::string> Quoted(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        // The cast matters where char is signed: bytes of a UTF-8 name are 0x80 and up, and as
        // negative numbers they would pass for control characters.
        if (c == '"' || c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20 ||
            c == 0x7f) {
            return std::nullopt;
        }
        quoted += c;
        // A path /opt/a%b comes out as "/opt/a%%b", with the quotes.
        if (c == '%') {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string UnitText(const std::string& command) {
    return "# Written by RS232 Tavrel while you have presets, and removed with the last of them.\n"
           "[Unit]\n"
           "Description=RS232 Tavrel's port keeper, which sets each adapter's preset lines as it "
           "is plugged in\n"
           "Documentation=man:rs232tavrel-line(1)\n"
           "\n"
           "[Service]\n"
           "ExecStart=" +
           command +
           " --at-login\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    // readlink adds no terminating zero and cuts a long target without saying so, so a result that
    // fills the buffer counts as no target. A missing link, or a plain file in its place, gives
    // the empty string too, which never equals the unit's path.
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 && length < PATH_MAX ? std::string(target, length) : std::string();
}

// A name beside a file for its next version, this thread's own.
std::string Unique() {
    return ".new." + std::to_string(gettid());
}

[[noreturn]] void Cannot(const std::string& what, int error) {
    throw std::runtime_error("The port keeper's start at login cannot be " + what + " (" +
                             std::strerror(error) + "). Check that " + UnitFolder() +
                             " is yours, then try again");
}

void MakeFolders(const std::string& path) {
    // Starts past the leading slash: for /home/u/.config it tries /home, then /home/u. Failures
    // here are passed over, as these folders mostly exist already; the last mkdir below tells
    // whether the path could be made.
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
        // The link goes first, so that stopping halfway never leaves it pointing at a unit that is
        // gone. A name already missing counts as removed.
        for (const std::string& path : {link, unit}) {
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                Cannot("removed from " + path, errno);
            }
        }
        return;
    }
    const std::optional<std::string> command = Quoted(keeperPath);
    if (!command) {
        throw std::runtime_error("The port keeper's start at login cannot be written: systemd "
                                 "runs no program from a path holding a quote, a backslash or a "
                                 "control character, as " +
                                 keeperPath +
                                 " does. Install the program elsewhere to have presets set "
                                 "from your login on");
    }
    const std::string text = UnitText(*command);
    // The text holds the command, so a keeper that has moved to another path gets its unit
    // rewritten here.
    if (FileText(unit) != text) {
        MakeFolders(UnitFolder());
        if (!WriteWholeFile(unit, text)) {
            Cannot("written in " + unit, errno);
        }
    }
    if (LinkTarget(link) != unit) {
        MakeFolders(link.substr(0, link.rfind('/')));
        // Made aside and moved in place, so that two writers at once both succeed.
        const std::string temporary = link + Unique();
        // symlink refuses a name that exists, while rename replaces an old link in one step.
        if (symlink(unit.c_str(), temporary.c_str()) != 0 ||
            rename(temporary.c_str(), link.c_str()) != 0) {
            // Kept before unlink, which may set errno itself.
            const int error = errno;
            unlink(temporary.c_str());
            Cannot("enabled at " + link, error);
        }
    }
}
