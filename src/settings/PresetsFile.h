#pragma once

#include "linecontrol/AdapterIdentity.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// The lines an adapter is given as it is plugged in, by the user's keeper, so that the kernel's
// raise at a port's first open comes then rather than at the first click. One adapter a line of
// the presets file, by its USB ids and serial number, or where it has none, the USB port it is
// plugged into; then each line it names, once:
//
//   0403:6001 serial A50285BI rts off dtr on
//   1a86:7523 port 1-2 dtr on
//   0403:6010 serial FT4XYZ interface 1 txd off
//
// A serial number's spaces, backslashes and controls are written \xHH. Blank lines and those
// starting with '#' say nothing.

// The most of a presets file that is read, far more than any user's adapters, so that no file
// can hold the keeper up: what lies beyond is left unread, and said.
inline constexpr int MostPresetLines = 10000;
inline constexpr std::size_t MostPresetBytes = 1 << 20;

// The presets, one an adapter: a later line for the same adapter takes its place. A line that
// cannot be read is skipped and said in problems, with its number; so is a file past the most.
std::vector<AdapterPreset> ReadPresets(std::istream& in, std::vector<std::string>& problems);
// The line that gives a preset, as ReadPresets reads it.
std::string PresetLine(const AdapterPreset& preset);

// The presets file in the user's settings folder; empty where no home is known.
std::string PresetsPath();
// The presets in that file, none where there is none; a file that cannot be read is said in
// problems.
std::vector<AdapterPreset> UserPresets(std::vector<std::string>& problems);

// Gives the adapter lines in that file, or with none, removes its preset. Every other line is
// kept as it was, and the file is replaced whole, so that no reader ever finds half of it.
// Returns whether any preset is left; raises an error that says why where it cannot be written;
// alongside: what follows from whether any preset is left, done under the same lock, so that
// saves at once each find what the one before them left.
bool SavePreset(const AdapterIdentity& adapter,
                const std::optional<std::vector<LineDevice::Change>>& lines,
                const std::function<void(bool any)>& alongside = {});
