#pragma once

#include "linecontrol/PortList.h"

#include <vector>

// The port list, and news of ports that come and go.
class PortWatch {
  public:
    virtual ~PortWatch() = default;
    virtual std::vector<PortItem> List() = 0;
    // Turns readable when the list may have changed; -1 where it never does.
    virtual int Descriptor() = 0;
    // Takes the news waiting; whether the list changed.
    virtual bool Changed() = 0;
    // Starts looking for the ports that servers announce on the network, unless the user turned
    // that off: a descriptor that turns readable as they come and go, -1 where none are looked
    // for. Found turns that news into whether the list changed.
    virtual int Browse() { return -1; }
    virtual bool Found() { return false; }
};
