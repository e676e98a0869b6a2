#pragma once

#include "linecontrol/KernelUarts.h"
#include "linecontrol/LineDevice.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which adapter is which, whatever name the kernel gives it, and the lines it is given as it is
// plugged in (its preset), as the user's presets file (PresetsFile.h) keeps them.

// What tells one adapter from every other, whatever name the kernel gives it.
struct AdapterIdentity {
    std::string vendorProduct; // "0403:6001"
    // Its serial number, or where it has none, where it is plugged in: one of them is empty.
    std::string serial;
    std::string usbPath;
    // Which port of a chip with several.
    unsigned interface = 0;
    bool operator==(const AdapterIdentity&) const = default;
};

// An adapter's identity; one with no vendor and product ids is no USB device, and has none.
std::optional<AdapterIdentity> IdentityOf(const SerialAdapter& adapter);
// "0403:6001", in lower case; nothing for anything else.
std::optional<std::string> VendorProduct(std::string text);
// A USB port as the kernel names it: the bus, then each port on the way, "2-1.4".
bool IsUsbPath(std::string_view text);
// Whether every character is a hexadecimal digit.
bool IsHex(std::string_view text);

struct AdapterPreset {
    AdapterIdentity adapter;
    // In the order TxD, RTS, DTR. A line not named ends off, as the set-up leaves it.
    std::vector<LineDevice::Change> lines;
};

// The lines as a sentence says them: "RTS off, DTR on".
std::string PresetText(const std::vector<LineDevice::Change>& lines);
// The adapter's preset among presets; null where it has none.
const AdapterPreset* PresetOf(const std::vector<AdapterPreset>& presets,
                              const AdapterIdentity& adapter);
