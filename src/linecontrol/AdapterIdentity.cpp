/*
 * Builds and compares the key by which a USB adapter is recognised when its tty name changes.
 * IdentityOf makes the key only from ids that VendorProduct accepts, plus a serial number or,
 * failing that, a path that IsUsbPath accepts; PresetOf then finds a preset by comparing whole
 * keys.
 */
#include "linecontrol/AdapterIdentity.h"

#include "linecontrol/LineWords.h"

#include <algorithm>
#include <cctype>

// True for empty text as well, so a caller has to check the length itself, as VendorProduct does.
bool IsHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::optional<std::string> VendorProduct(std::string text) {
    // The length is tested first, which keeps text[4] and both substr calls in range.
    if (text.size() != 9 || text[4] != ':' || !IsHex(text.substr(0, 4)) || !IsHex(text.substr(5))) {
        return std::nullopt;
    }
    // Identities are compared as plain strings, so "1A86:7523" and "1a86:7523" have to end up the
    // same.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsUsbPath(std::string_view text) {
    const auto dash = text.find('-');
    // "2-1.4" passes; "-1", "2-", "2-1.", "2-.4" and "2-1..4" do not. Empty text has no dash and
    // stops here, before back() is called.
    return dash != 0 && dash != std::string_view::npos && dash + 1 < text.size() &&
           text.back() != '.' &&
           std::all_of(text.begin(), text.end(),
                       [](char c) {
                           return std::isdigit(static_cast<unsigned char>(c)) || c == '-' ||
                                  c == '.';
                       }) &&
           std::count(text.begin(), text.end(), '-') == 1 && text.find("..") == text.npos &&
           text[dash + 1] != '.';
}

namespace {

// TxD, RTS and DTR, as a sentence names each beside its state.
const char* ShortName(LineDevice::Line line) {
    return line == LineDevice::Line::TxD ? "TxD" : LineName(line);
}

} // namespace

std::optional<AdapterIdentity> IdentityOf(const SerialAdapter& adapter) {
    const std::optional<std::string> ids = VendorProduct(adapter.vendorProduct);
    if (!ids || (adapter.serial.empty() && !IsUsbPath(adapter.usbPath))) {
        return std::nullopt;
    }
    // The path is dropped where there is a serial number, so such an adapter keeps its identity in
    // another socket.
    return AdapterIdentity{*ids, adapter.serial, adapter.serial.empty() ? adapter.usbPath : "",
                           adapter.interface};
}

std::string PresetText(const std::vector<LineDevice::Change>& lines) {
    std::string text;
    for (const LineDevice::Change& change : lines) {
        text += (text.empty() ? "" : ", ") + std::string(ShortName(change.line)) + " " +
                StateWord(change.on);
    }
    return text;
}

const AdapterPreset* PresetOf(const std::vector<AdapterPreset>& presets,
                              const AdapterIdentity& adapter) {
    const auto found = std::find_if(presets.begin(), presets.end(), [&](const AdapterPreset& each) {
        return each.adapter == adapter;
    });
    // Points into presets, so it holds only while that vector is neither changed nor destroyed.
    return found == presets.end() ? nullptr : &*found;
}
