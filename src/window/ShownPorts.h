#pragma once

#include "linecontrol/PortList.h"

#include <optional>
#include <vector>

// The ports the window's list shows, in its order, and the chosen one's place as ports come and
// go. An adapter that goes leaves the list, unless it is the chosen one: that stays, as a stand-in
// at the end marked "unplugged" ("no longer announced" for a network port), so that a click says
// it is gone; once the same adapter is back, under whatever name, it is the chosen one again. Two
// alike adapters that cannot be told apart are taken for neither.
class ShownPorts {
  public:
    explicit ShownPorts(std::vector<PortItem> items) : items_(std::move(items)) {}

    const std::vector<PortItem>& Items() const { return items_; }
    // The chosen port while it has gone, as it was before it went.
    const std::optional<PortItem>& Gone() const { return gone_; }

    struct Change {
        // The chosen one's row in the new list; -1 where none was chosen.
        int chosen = -1;
        // The port whose lines the chosen one now takes: an adapter found again, or the chosen
        // one as it went.
        std::optional<PortItem> taken;
    };
    // The ports there are now; chosenRow is the chosen one's row in the list as it was.
    Change Follow(std::vector<PortItem> now, int chosenRow);

  private:
    std::vector<PortItem> items_;
    std::optional<PortItem> gone_;
    // The stand-in's row, while the chosen port has gone.
    std::optional<std::size_t> standIn_;
};
