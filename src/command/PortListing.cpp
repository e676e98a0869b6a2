/*
 * Writes one record for each port item, either as a JSON object in an array or as a tab-separated
 * line. Both forms take the route from RouteOf and the name from ArgumentName, and both work out
 * whether the port is kept before they part. The JSON form gives presets and announced fields keys
 * of their own, while the text form folds the preset and the kept state into its last column.
 */
#include "command/PortListing.h"

#include "command/LinePrinting.h"

#include "linecontrol/LineWords.h"
#include "linecontrol/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

const char* RouteWord(Route route) {
    switch (route) {
    case Route::Registers:
        return "registers";
    case Route::Driver:
        return "driver";
    case Route::Network:
        return "network";
    case Route::None:
        break;
    }
    return "none";
}

} // namespace

// The name a port is given on the command line: "COM1", else its device's, "ttyUSB0", or a
// network port's address.
std::string ArgumentName(const PortItem& item) {
    // The address comes first, so a network port is never named by its text, which need not be
    // unique.
    if (!item.network.empty()) {
        return item.network;
    }
    // Drops the space, so that the name is one shell word: "COM 3" gives "COM" + substr(4),
    // "COM3".
    if (item.text.starts_with("COM ")) {
        return "COM" + item.text.substr(4);
    }
    return item.text;
}

void PrintPorts(std::ostream& out, const std::vector<PortItem>& items, bool registersReachable,
                const std::vector<std::string>& kept, bool json) {
    if (json) {
        out << "[";
    }
    for (std::size_t index = 0; index < items.size(); ++index) {
        const PortItem& item = items[index];
        const Route way = RouteOf(item, registersReachable);
        const char* route = RouteWord(way);
        // The kept list holds addresses for network ports and device paths for the driver's, so
        // the route decides which of the two is looked up. A port reached by its registers, or not
        // at all, is never reported as kept.
        const std::string& held = way == Route::Network ? item.network : item.device;
        const bool keeps = (way == Route::Driver || way == Route::Network) &&
                           std::find(kept.begin(), kept.end(), held) != kept.end();
        if (json) {
            out << (index ? ",\n " : "\n ") << "{\"port\": " << JsonString(ArgumentName(item))
                << ", \"item\": " << JsonString(item.text)
                << ", \"device\": " << JsonString(item.device) << ", \"route\": \"" << route
                << "\", \"kept\": " << (keeps ? "true" : "false")
                << ", \"kernel\": " << JsonString(item.tooltip);
            // The key is there for USB items alone: null says that such an adapter has no preset,
            // a missing key that the item is not USB.
            if (item.usb) {
                out << ", \"preset\": ";
                if (item.preset) {
                    out << "{";
                    for (std::size_t at = 0; at < item.preset->size(); ++at) {
                        const LineDevice::Change& change = (*item.preset)[at];
                        out << (at ? ", " : "") << '"' << LineWord(change.line)
                            << "\": " << (change.on ? "true" : "false");
                    }
                    out << "}";
                } else {
                    out << "null";
                }
            }
            if (item.found) {
                out << ", \"found\": \"mdns\", \"announced\": {";
                for (std::size_t field = 0; field < item.identity.size(); ++field) {
                    out << (field ? ", " : "") << JsonString(item.identity[field].first) << ": "
                        << JsonString(item.identity[field].second);
                }
                out << "}";
            }
            out << "}";
        } else {
            std::string kernel = item.tooltip;
            // Empty strings stand for what does not apply and are passed over, so the separator
            // comes only between two texts: an empty tooltip on a kept port gives "kept open",
            // with no leading dot.
            for (const std::string& also :
                 {item.preset ? "set at plug-in: " + PresetText(*item.preset) : std::string(),
                  keeps ? std::string("kept open") : std::string()}) {
                if (!also.empty()) {
                    kernel += (kernel.empty() ? "" : " · ") + also;
                }
            }
            // An empty device or kernel text becomes "-", so that tools which merge neighbouring
            // tabs still count five fields.
            out << ArgumentName(item) << '\t' << item.text << '\t'
                << (item.device.empty() ? "-" : item.device) << '\t' << route << '\t'
                << (kernel.empty() ? "-" : kernel) << '\n';
        }
    }
    if (json) {
        out << "\n]\n";
    }
}
