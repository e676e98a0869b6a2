/*
 * Finds the chosen port of the old list among the new ports, and tells which row is chosen next
 * and whose lines it takes. gone_ and standIn_ carry over between calls of Follow, so a port that
 * went is looked for each time until it is back or another row is chosen.
 */
#include "window/ShownPorts.h"

#include <algorithm>

ShownPorts::Change ShownPorts::Follow(std::vector<PortItem> now, int chosenRow) {
    Change change;
    const bool standInChosen = gone_ && standIn_ && static_cast<int>(*standIn_) == chosenRow;
    if (!standInChosen) {
        gone_.reset();
    }
    standIn_.reset();
    if (chosenRow >= 0 && chosenRow < static_cast<int>(items_.size())) {
        const PortItem chosen = standInChosen ? *gone_ : items_[chosenRow];
        // A network port by its address, as its text may change as others come and go.
        const auto same = [&](const PortItem& port) {
            return !chosen.adapter.empty()   ? SameAdapter(port, chosen)
                   : !chosen.network.empty() ? port.network == chosen.network
                                             : port.network.empty() && port.text == chosen.text;
        };
        if (std::count_if(now.begin(), now.end(), same) == 1) {
            const auto found = std::find_if(now.begin(), now.end(), same);
            gone_.reset();
            if (!found->adapter.empty()) {
                change.taken = *found;
            }
            change.chosen = static_cast<int>(found - now.begin());
        } else {
            // Only as it goes: later news leaves taken empty while it is out.
            if (!gone_) {
                gone_ = chosen;
                change.taken = chosen;
            }
            PortItem standIn = chosen;
            standIn.tooltip +=
                (standIn.tooltip.empty() ? "" : " · ") +
                std::string(standIn.network.empty() ? "unplugged" : "no longer announced");
            standIn_ = now.size();
            change.chosen = static_cast<int>(now.size());
            now.push_back(std::move(standIn));
        }
    }
    items_ = std::move(now);
    return change;
}
