/*
 * Reads, writes and edits the file that says which lines each adapter is given. ParseLine turns
 * the words of one line into a preset and PresetLine turns a preset back into a line, with Escape
 * and Unescape keeping a serial number to a single word. ReadPresets keeps the last preset of each
 * adapter, using PresetLine without lines as the adapter's key. SavePreset works on the text
 * rather than on parsed presets, so that comments and unreadable lines survive, and does its
 * reading, writing and follow-up under one lock of the settings folder.
 */
#include "settings/PresetsFile.h"

#include "linecontrol/LineWords.h"
#include "linecontrol/SplitWords.h"
#include "settings/Settings.h"
#include "settings/SettingsFolder.h"
#include "settings/WholeFile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace {

bool Escaped(char c) {
    // Without the cast, a byte from 0x80 up would be negative where char is signed, and would
    // count as a control; as it is, such bytes are written unchanged.
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\';
}

std::string Escape(const std::string& text) {
    std::string written;
    for (const char c : text) {
        if (Escaped(c)) {
            // Room for the backslash, the x, two hex digits and the closing null.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
            written += escape;
        } else {
            written += c;
        }
    }
    return written;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string read;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            read += text[at];
            continue;
        }
        unsigned value = 0;
        // An escape takes four characters, so \x20 at the start of a text needs a size of at least
        // 4, and \x2 is refused before substr or from_chars looks past the end. IsHex checks both
        // digits because from_chars alone would accept 2g as 2. A null character is refused too.
        if (at + 3 >= text.size() || text[at + 1] != 'x' || !IsHex(text.substr(at + 2, 2)) ||
            std::from_chars(text.data() + at + 2, text.data() + at + 4, value, 16).ec !=
                std::errc() ||
            value == 0) {
            return std::nullopt;
        }
        read += static_cast<char>(value);
        // Together with the loop's own step this passes all four characters of the escape.
        at += 3;
    }
    return read;
}

// One line of the file: the preset, or why it is none.
std::optional<AdapterPreset> ParseLine(const std::vector<std::string>& words, std::string& why) {
    AdapterPreset preset;
    // The caller must have ruled out an empty list of words, as both callers do through
    // SaysNothing.
    const std::optional<std::string> ids = VendorProduct(words[0]);
    if (!ids) {
        why = "\"" + words[0] + "\" is not a vendor and product id, such as 0403:6001";
        return std::nullopt;
    }
    preset.adapter.vendorProduct = *ids;
    std::size_t at = 1;
    if (at + 1 < words.size() && words[at] == "serial") {
        const std::optional<std::string> serial = Unescape(words[at + 1]);
        if (!serial || serial->empty()) {
            why = "its serial number \"" + words[at + 1] + "\" cannot be read";
            return std::nullopt;
        }
        preset.adapter.serial = *serial;
    } else if (at + 1 < words.size() && words[at] == "port" && IsUsbPath(words[at + 1])) {
        preset.adapter.usbPath = words[at + 1];
    } else {
        why = "it names neither a serial number (serial SERIAL) nor a USB port (port 1-2)";
        return std::nullopt;
    }
    at += 2;
    if (at + 1 < words.size() && words[at] == "interface") {
        unsigned number = 0;
        const std::string& text = words[at + 1];
        if (std::from_chars(text.data(), text.data() + text.size(), number).ptr !=
                text.data() + text.size() ||
            number > 255) {
            why = "its interface \"" + text + "\" is not a number from 0 to 255";
            return std::nullopt;
        }
        preset.adapter.interface = number;
        at += 2;
    }
    if (at == words.size()) {
        why = "it names no line";
        return std::nullopt;
    }
    // The rest goes in pairs of a line and its state. A lone last word has no state, so it is
    // refused like an unknown one, and the message then quotes just that word.
    for (; at < words.size(); at += 2) {
        const std::optional<LineDevice::Line> line = LineNamed(words[at]);
        const std::optional<bool> on =
            at + 1 < words.size() ? StateNamed(words[at + 1]) : std::nullopt;
        if (!line || !on) {
            why = "\"" + words[at] + (at + 1 < words.size() ? " " + words[at + 1] : "") +
                  "\" is not a line and its state, such as rts off";
            return std::nullopt;
        }
        if (std::any_of(preset.lines.begin(), preset.lines.end(),
                        [&](const LineDevice::Change& given) { return given.line == *line; })) {
            why = std::string("it names ") + LineWord(*line) + " twice";
            return std::nullopt;
        }
        preset.lines.push_back({*line, *on});
    }
    // In a fixed order, so that "rts off dtr on" and "dtr on rts off" give the same preset.
    std::sort(
        preset.lines.begin(), preset.lines.end(),
        [](const LineDevice::Change& a, const LineDevice::Change& b) { return a.line < b.line; });
    return preset;
}

// Must be asked before ParseLine, so that blank lines and comments are not reported as problems.
bool SaysNothing(const std::vector<std::string>& words) {
    return words.empty() || words.front().starts_with('#');
}

// Why the file cannot be written, as a sentence says it.
[[noreturn]] void CannotWrite(const std::string& path, int error) {
    throw std::runtime_error("The presets file " + path + " cannot be written (" +
                             std::strerror(error) +
                             "). Check that your settings folder is yours and has room, then "
                             "try again");
}

} // namespace

std::vector<AdapterPreset> ReadPresets(std::istream& in, std::vector<std::string>& problems) {
    // In one pass, however long the file: a later line for the same adapter voids the earlier
    // one, found by where each adapter's preset is.
    std::vector<std::optional<AdapterPreset>> read;
    std::unordered_map<std::string, std::size_t> at;
    ForEachLine(in, {MostPresetLines, MostPresetBytes, "a presets file"}, problems,
                [&](int number, const std::string& text) {
                    const std::vector<std::string> words = SplitWords(text);
                    if (SaysNothing(words)) {
                        return;
                    }
                    std::string why;
                    std::optional<AdapterPreset> preset = ParseLine(words, why);
                    if (!preset) {
                        problems.push_back("line " + std::to_string(number) +
                                           " was skipped: " + why);
                        return;
                    }
                    // The key is the adapter's part of the line, such as "0403:6001 serial A5",
                    // and read.size() is the index that the push_back below will fill.
                    const auto [place, added] =
                        at.try_emplace(PresetLine({preset->adapter, {}}), read.size());
                    if (!added) {
                        // The earlier preset is emptied in place, since erasing it would shift the
                        // indexes held in the map. For adapters A, B, A, read ends as nothing, B,
                        // A and the result is B, A.
                        read[place->second].reset();
                        place->second = read.size();
                    }
                    read.push_back(std::move(preset));
                });
    std::vector<AdapterPreset> presets;
    for (std::optional<AdapterPreset>& preset : read) {
        if (preset) {
            presets.push_back(std::move(*preset));
        }
    }
    return presets;
}

std::string PresetLine(const AdapterPreset& preset) {
    const AdapterIdentity& adapter = preset.adapter;
    // A serial number wins over the USB port, which is written only where there is no serial. An
    // interface of 0 is left out.
    std::string line =
        adapter.vendorProduct +
        (adapter.serial.empty() ? " port " + adapter.usbPath : " serial " + Escape(adapter.serial));
    if (adapter.interface != 0) {
        line += " interface " + std::to_string(adapter.interface);
    }
    for (const LineDevice::Change& change : preset.lines) {
        line += std::string(" ") + LineWord(change.line) + " " + StateWord(change.on);
    }
    return line;
}

std::string PresetsPath() {
    return SettingsPath("presets");
}

std::vector<AdapterPreset> UserPresets(std::vector<std::string>& problems) {
    return ReadSettingsFile(PresetsPath(), ReadPresets, problems);
}

bool SavePreset(const AdapterIdentity& adapter,
                const std::optional<std::vector<LineDevice::Change>>& lines,
                const std::function<void(bool any)>& alongside) {
    const std::string path = PresetsPath();
    if (path.empty()) {
        throw std::runtime_error("No presets can be kept: neither XDG_CONFIG_HOME nor a home "
                                 "folder is known. Set HOME, then try again");
    }
    // One writer at a time, so that two saves at once both land.
    const Descriptor folder = LockSettingsFolder();
    if (!folder) {
        CannotWrite(path, errno);
    }
    std::string text;
    bool any = false;
    {
        std::istringstream file(FileText(path));
        for (std::string line; std::getline(file, line);) {
            const std::vector<std::string> words = SplitWords(line);
            std::string why;
            // Comments, blank lines and lines that do not parse give no preset, so they are copied
            // below and do not count towards any.
            const std::optional<AdapterPreset> preset =
                SaysNothing(words) ? std::nullopt : ParseLine(words, why);
            // Every line for this adapter is dropped, repeated ones included, so removing a preset
            // cannot bring an earlier line back into force.
            if (preset && preset->adapter == adapter) {
                continue;
            }
            any = any || preset;
            text += line + '\n';
        }
    }
    // A new file, or one whose every line was just dropped, starts with this explanation; a file
    // that kept some text does not get it again.
    if (text.empty()) {
        text = "# The lines each adapter is given as it is plugged in, one adapter a line: its\n"
               "# USB ids, then its serial number, or where it has none, the USB port it is\n"
               "# plugged into; then its lines. See rs232tavrel-line(1).\n";
    }
    if (lines) {
        // The adapter's new line goes last, wherever its old one stood.
        text += PresetLine({adapter, *lines}) + '\n';
        any = true;
    }
    if (!WriteWholeFile(path, text)) {
        CannotWrite(path, errno);
    }
    // Reached only once the file is written, as CannotWrite throws; an empty function is skipped.
    if (alongside) {
        alongside(any);
    }
    return any;
}
