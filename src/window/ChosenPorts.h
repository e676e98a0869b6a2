#pragma once

#include "linecontrol/PortList.h"
#include "routes/driver/DeviceLines.h"
#include "routes/network/KeptNetworkLines.h"
#include "routes/registers/RegisterLines.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

// The lines of each port the window has chosen, made at its first choice and kept until the
// window closes or the adapter goes, so that a port chosen again is the same open; and which of
// them the user's keeper is known to hold.
class ChosenPorts {
  public:
    ChosenPorts(TtyCalls& tty, KeeperLink* keeper, DeviceLines::Restore restore);

    // The port's lines on its route: where neither the driver nor a server switches it, its
    // registers, whose refusal says why where they cannot be reached; null where it has none. An
    // adapter chosen while it is pulled out (unplugged) gets lines that say it is gone. Choosing
    // opens nothing: the first click does.
    LineDevice* Of(const PortItem& port, Route route, const std::optional<PortItem>& unplugged);
    // Closes what is open of each adapter that is not in now, so that the kernel gives it back its
    // old name when it returns; letting is told of each first. One that inUse says a request is
    // answering is closed once it has settled.
    void ReleaseGone(const std::vector<PortItem>& now,
                     const std::function<void(LineDevice&)>& letting,
                     const std::function<bool(const LineDevice&)>& inUse);
    // Its requests answered: a port that went meanwhile is closed now.
    void Answered(const LineDevice& lines);

    bool Kept(const PortItem& port) const;
    // Notes that the keeper holds the port: whether that is news.
    bool NoteKept(const LineDevice& lines);

  private:
    TtyCalls& tty_;
    KeeperLink* keeper_;
    DeviceLines::Restore restore_;
    // By node and adapter.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<DeviceLines>> devices_;
    // By node: each kept, as the unit may still point to it.
    std::map<std::string, UnpluggedLines> unplugged_;
    // By base address.
    std::map<std::uint16_t, RegisterLines> registers_;
    // By address; the connection is the keeper's.
    std::map<std::string, std::unique_ptr<KeptNetworkLines>> network_;
    std::set<std::string> kept_;
    // Gone while a request was answering them.
    std::set<const LineDevice*> leaving_;
};
