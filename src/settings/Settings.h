#pragma once

#include "linecontrol/LineLease.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The user's settings, one "name = value" a line in the settings folder's file settings: the
// value of the last line that gives the name, spaces around it dropped; nothing where none does.
std::optional<std::string> UserSetting(const std::string& name);

// The most a line is held, hold-limit: as written, a duration such as "3m" or "90s"; three
// minutes, a transmitter's usual time-out, where it is not set; nothing where it says "none".
// One that cannot be read raises the sentence that says so: no line is held then, rather than
// held for longer than the user asked.
std::optional<HoldLimit> HoldLimitSetting();

// Whether ports that servers announce on the network are looked for: unless the settings file
// has the line "browse-network = off".
bool NetworkBrowsingWanted();

// The most of a file that is read, so that no file can hold a reader up: its lines and bytes,
// and what it is, for the sentence that says the rest was left unread.
struct FileBound {
    int lines;
    std::size_t bytes;
    const char* what;
};
// Each line of in with its number, up to the bound; past it, that is said in problems.
void ForEachLine(std::istream& in, const FileBound& most, std::vector<std::string>& problems,
                 const std::function<void(int number, const std::string& text)>& each);

// A file of the user's settings folder at path, read by read, which says each line it skips in
// problems: each then says the file's path too. Nothing where there is no such file, or no path;
// a file that cannot be read is said.
template <typename Item>
std::vector<Item> ReadSettingsFile(const std::string& path,
                                   std::vector<Item> (*read)(std::istream&,
                                                             std::vector<std::string>&),
                                   std::vector<std::string>& problems) {
    if (path.empty()) {
        return {};
    }
    std::ifstream file(path);
    if (!file) {
        if (errno != ENOENT) {
            problems.push_back(path + " cannot be read (" + std::strerror(errno) + ")");
        }
        return {};
    }
    std::vector<std::string> found;
    std::vector<Item> items = read(file, found);
    for (const std::string& problem : found) {
        problems.push_back(path + ", " + problem);
    }
    return items;
}
