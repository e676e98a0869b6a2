#pragma once

#include "linecontrol/Descriptor.h"

#include <cstdint>
#include <string>
#include <utility>

// Which broker on this machine, whoever's, holds a lease of a line: each takes a line's lease
// under the line's own name in the abstract socket namespace, which the kernel lets one socket
// bind at a time and lets go of with it, however its broker ends. So two runs holding one line
// find each other in one step; and a broker that switches a line off tells the name's holder,
// which then reads the line and lets its lease go where it is off indeed.
class LeaseNames {
  public:
    // prefix: the names' first word, the program's own but in tests.
    explicit LeaseNames(std::string prefix = "rs232tavrel-lease");

    // The line's name taken: a descriptor that turns readable as another broker says it switched
    // the line off. Empty with errno EADDRINUSE where another holds it; empty with another errno
    // where no name can be had, and then the lease is this broker's alone.
    Descriptor Take(std::uint16_t port, std::uint8_t mask) const;
    // Tells the line's holder, if another broker, that the line was switched off here.
    void SwitchedOff(std::uint16_t port, std::uint8_t mask) const;
    // Whether the holder of name was told so since, each telling taken.
    static bool Told(int name);

  private:
    std::string Name(std::uint16_t port, std::uint8_t mask) const;

    std::string prefix_;
    // The socket that tells, made at the first telling, so that a broker that never tells holds
    // nothing for it.
    mutable Descriptor teller_;
};
