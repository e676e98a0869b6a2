/*
 * Saves the preset first and only then has the keeper read the presets again, so that it finds the
 * new state.
 */
#include "routes/keeper/PresetSaving.h"

#include "settings/PresetsFile.h"

#include "routes/keeper/KeeperAtLogin.h"

std::vector<std::string> SavePresetFor(const AdapterIdentity& adapter,
                                       const std::optional<std::vector<LineDevice::Change>>& lines,
                                       KeeperLink* keeper, const std::string& keeperPath) {
    const bool any =
        SavePreset(adapter, lines, [&](bool left) { StartKeeperAtLogin(left, keeperPath); });
    // A keeper that runs has seen the file change; with presets left, one must run.
    if (!any || !keeper) {
        return {};
    }
    // No reply, as where no keeper can be had, adds no sentence here.
    const std::optional<KeeperLink::Reply> reply = keeper->Ask(KeeperProtocol::Presets{});
    // Ask hands back a refusal only from a keeper whose version is too early for this request;
    // other refusals are thrown.
    if (reply && reply->As<KeeperProtocol::Refused>()) {
        return {"Your port keeper is of an earlier version, which sets nothing at plug-in; the "
                "next login starts one that does, as does a run once rs232tavrel-line release "
                "has ended it"};
    }
    return {};
}
