/*
 * Asks the keeper to let go of ports, or saves an adapter's preset, and prints what came of it.
 * Both runs return 0 at their end, even where nothing was kept. A refusal leaves as an exception
 * instead, which RunLineCommand turns into 2 with the usage for a UsageError, and into 1 for
 * others.
 */
#include "command/KeeperRuns.h"

#include "command/LineArguments.h"
#include "command/PortChoice.h"
#include "command/PortListing.h"
#include "linecontrol/Messages.h"
#include "routes/keeper/PresetSaving.h"
#include "routes/keeper/SocketKeeper.h"

#include <ostream>
#include <stdexcept>

namespace KeeperRuns {

int Release(LineEnvironment& env, LineDevice* device) {
    using namespace KeeperProtocol;
    const bool all = device == nullptr;
    if (!all && device->Remote()) {
        const auto reply =
            env.keeper ? env.keeper->Ask(KeeperProtocol::Release{device->Port()}) : std::nullopt;
        env.out() << (reply && reply->As<Done>() ? ConnectionLetGoMessage(device->Port())
                                                 : NoConnectionKeptMessage(device->Port()))
                  << std::endl;
        return 0;
    }
    if (!all && !device->Keepable()) {
        env.out() << NothingKeepsMessage(device->Port()) << std::endl;
        return 0;
    }
    const Request request =
        all ? Request(ReleaseAll{}) : Request(KeeperProtocol::Release{device->Port()});
    // Without a keeper, or with a reply other than Done, both lists stay empty and the run says
    // that nothing was kept.
    const auto reply = env.keeper ? env.keeper->Ask(request) : std::nullopt;
    std::string devices;
    std::string connections;
    if (const auto* done = reply ? reply->As<Done>() : nullptr) {
        // For a single port, Done alone is enough to name it, whatever ports the reply lists; for
        // all, only the listed ones count.
        devices = all ? "" : device->Port();
        for (const std::string& port : done->ports) {
            std::string& released = IsNetworkAddress(port) ? connections : devices;
            released += (released.empty() ? "" : ", ") + port;
        }
    }
    if (devices.empty() && connections.empty()) {
        env.out() << NotKeptMessage(all ? "" : device->Port()) << std::endl;
    }
    if (!devices.empty()) {
        env.out() << DevicesLetGoMessage(devices) << std::endl;
    }
    if (!connections.empty()) {
        env.out() << ConnectionLetGoMessage(connections) << std::endl;
    }
    return 0;
}

int Preset(LineEnvironment& env, const std::string& port,
           const std::optional<std::vector<LineDevice::Change>>& lines) {
    if (ParseNetworkAddress(port)) {
        throw UsageError("a preset is for a USB adapter, and " + port +
                         " is a network port: its server sets it up");
    }
    const PortItem item = LocalPort(port, env);
    const std::string name = ArgumentName(item);
    if (item.adapter.empty()) {
        throw UsageError("a preset is for a USB adapter, and " + name +
                         " is none: nothing plugs it in");
    }
    // The arguments were well formed here, so this is a runtime_error and ends in 1, without the
    // usage.
    if (!item.usb) {
        throw std::runtime_error(PresetUnnamableMessage(name));
    }
    for (const std::string& note : SavePresetFor(*item.usb, lines, env.keeper, KeeperPath())) {
        env.err() << AsSentence(note) << "\n";
    }
    // The item was read before the save, so its preset tells whether an earlier one was there.
    env.out() << PresetSavedMessage(name, lines, item.preset.has_value()) << std::endl;
    return 0;
}

} // namespace KeeperRuns
