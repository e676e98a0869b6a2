#pragma once

#include "linecontrol/PortList.h"

#include <QCoreApplication>

#include <functional>
#include <vector>

class QComboBox;

// The port list's rows as the user sees them: each port's text, a network port marked as one in
// the list itself and to a screen reader, what the kernel knows of it as its tooltip, or, once
// the broker has said whether it reaches the registers, the route each click takes. A tooltip
// is shown as written, never as markup: its text may come from a server on the network.
class PortRows {
    Q_DECLARE_TR_FUNCTIONS(PortRows)

  public:
    // The first time, before the form scales itself, so that every item gets the designed
    // height; rows added later take the first one's. The layout's own rows, COM 1 to COM 4,
    // stay; the rest are made anew.
    static void Fill(QComboBox& list, const std::vector<PortItem>& items);
    // Each row's tooltip says its route; kept says whether the keeper holds a port.
    static void ShowRoutes(QComboBox& list, const std::vector<PortItem>& items,
                           bool registersReachable,
                           const std::function<bool(const PortItem&)>& kept);
};
