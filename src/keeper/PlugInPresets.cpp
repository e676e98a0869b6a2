/*
 * Keeps the presets in memory in step with the settings folder and matches adapters against them.
 * An inotify event leads Take to Reread, which loads the presets anew, starts or drops the udev
 * monitor and updates the start at login; only then are new adapters matched. Descriptors gives
 * the caller what to poll, and its result can change after each reread.
 */
#include "keeper/PlugInPresets.h"

#include "keeper/KeeperLog.h"
#include "routes/keeper/KeeperAtLogin.h"
#include "settings/PresetsFile.h"
#include "settings/SettingsFolder.h"

#include <stdexcept>
#include <sys/inotify.h>
#include <syslog.h>

PlugInPresets::PlugInPresets(std::string keeperPath)
    : keeperPath_(std::move(keeperPath)), changes_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    Reread();
}

PlugInPresets::~PlugInPresets() = default;

// The settings folder rather than the file, which is replaced whole at each save, and may not
// be there yet.
void PlugInPresets::Watch() {
    // A negative watch means none is set, so a folder that could not be watched is tried again at
    // each reread.
    if (changes_ && watched_ < 0) {
        watched_ = inotify_add_watch(changes_.Get(), UserConfigDirectory().c_str(),
                                     IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
}

void PlugInPresets::Reread() {
    // Watched before it is read, so that an edit made during the read still raises an event.
    Watch();
    std::vector<std::string> problems;
    presets_ = UserPresets(problems);
    for (const std::string& problem : problems) {
        KeeperLog(LOG_WARNING, problem);
    }
    // A monitor already running is kept, and with it any news not yet taken. One without a
    // descriptor is kept too, so the warning is not repeated at each reread.
    if (Wanted() && !monitor_) {
        monitor_ = std::make_unique<SerialMonitor>();
        if (monitor_->Descriptor() < 0) {
            KeeperLog(LOG_WARNING, "cannot follow adapters as they are plugged in: udev tells "
                                   "nothing here, so presets are set at login alone");
        }
    } else if (!Wanted()) {
        monitor_.reset();
    }
    try {
        StartKeeperAtLogin(Wanted(), keeperPath_);
    } catch (const std::runtime_error& error) {
        KeeperLog(LOG_WARNING, error.what());
    }
}

std::vector<int> PlugInPresets::Descriptors() const {
    std::vector<int> descriptors;
    if (changes_) {
        descriptors.push_back(changes_.Get());
    }
    if (monitor_ && monitor_->Descriptor() >= 0) {
        descriptors.push_back(monitor_->Descriptor());
    }
    return descriptors;
}

std::vector<PlugInPresets::Arrival> PlugInPresets::Take() {
    alignas(inotify_event) char events[4096];
    bool changed = false;
    ssize_t length;
    // Read until nothing is left, so that a burst of events costs a single reread.
    while (changes_ && (length = read(changes_.Get(), events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // The watch follows the folder itself, not its path. Once that folder is gone or
            // moved, the watch is dropped so that Reread can set one on whatever stands at the
            // path now.
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                inotify_rm_watch(changes_.Get(), watched_);
                watched_ = -1;
            }
            changed = true;
            // Events vary in length: a 16-byte header with a 16-byte name field puts the next one
            // 32 bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (changed) {
        Reread();
    }
    std::vector<SerialAdapter> arrived;
    if (monitor_) {
        monitor_->Changed(arrived);
    }
    return WithPresets(arrived);
}

std::vector<PlugInPresets::Arrival> PlugInPresets::Present() const {
    return Wanted() ? WithPresets(FindSerialDevices().adapters) : std::vector<Arrival>();
}

std::vector<PlugInPresets::Arrival>
PlugInPresets::WithPresets(const std::vector<SerialAdapter>& adapters) const {
    std::vector<Arrival> found;
    for (const SerialAdapter& adapter : adapters) {
        const std::optional<AdapterIdentity> identity = IdentityOf(adapter);
        if (const AdapterPreset* preset = identity ? PresetOf(presets_, *identity) : nullptr) {
            // The preset is copied, as a later reread replaces the list it points into.
            found.push_back({adapter, *preset});
        }
    }
    return found;
}
