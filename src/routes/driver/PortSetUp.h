#pragma once

#include "routes/driver/TtyCalls.h"

#include <string>

// A serial device opened for its lines alone, and set up so that no later open moves them.
//
// The kernel raises DTR and RTS at every open unless the port's speed is the hang-up speed, B0,
// and drops them at the last close while the hang-up on close is on. So a port that still has
// the settings the kernel gives a new port gets B0 with no hang-up on close, and raw mode with
// no echo, so that nothing the far end sends is sent back out on TxD and the kernel never sends
// XOFF. A port that another program has set up, or the kernel's console, keeps its settings but
// the hang-up on close, which is turned off.
struct OpenedPort {
    // Empty on failure, with error the errno.
    Descriptor fd;
    int error = 0;
    // Whether the open may have raised DTR and RTS: its speed was not B0. They were then put
    // back to restore.
    bool raised = false;
};

// restore: the TIOCM_DTR and TIOCM_RTS bits to put back where the open raised the lines;
// switching: those left alone, as a switch is about to move them. Where onlyNew, a port that no
// longer has the settings the kernel gives a new one, as one that another program has set up,
// is closed again untouched, with EBUSY.
OpenedPort OpenAndSetUp(TtyCalls& tty, const std::string& device, int restore, int switching,
                        bool onlyNew = false);
