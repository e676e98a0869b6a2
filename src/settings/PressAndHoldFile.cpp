/*
 * Keeps a set of text entries in a settings file, one a line. Each change reads the whole set,
 * alters one entry and writes it all back, so the file comes out sorted and without duplicates or
 * blank lines.
 */
#include "settings/PressAndHoldFile.h"

#include "linecontrol/Descriptor.h"
#include "settings/SettingsFolder.h"
#include "settings/WholeFile.h"

#include <cerrno>
#include <fstream>

namespace {

std::string PressAndHoldPath() {
    return SettingsPath("held-buttons");
}

} // namespace

std::set<std::string> ReadPressAndHold() {
    std::set<std::string> entries;
    // A file that cannot be opened gives no lines, and so an empty set.
    std::ifstream file(PressAndHoldPath());
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) {
            entries.insert(line);
        }
    }
    return entries;
}

bool KeepPressAndHold(const std::string& entry, bool kept) {
    const Descriptor folder = LockSettingsFolder();
    if (!folder) {
        return false;
    }
    // Read only once the lock is held, so that an entry another writer has just kept is not lost.
    std::set<std::string> entries = ReadPressAndHold();
    if (kept) {
        entries.insert(entry);
    } else {
        entries.erase(entry);
    }
    std::string text;
    for (const std::string& entry : entries) {
        text += entry + '\n';
    }
    return WriteWholeFile(PressAndHoldPath(), text);
}
