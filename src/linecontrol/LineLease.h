#pragma once

#include <string>

// A line held on: on for as long as this lives and its holder's process with it. Should the
// process die, whoever holds the port for it switches the line off: the line broker, its child,
// as its socket closes; the port keeper, as the lease's connection closes.
class LineLease {
  public:
    virtual ~LineLease() = default;
    // Switches the line off now, and raises what went wrong. Letting the lease go without this
    // switches it off too, saying nothing.
    virtual void End() = 0;
    // Readable or hung up once whoever holds the lease for this process has gone, as a keeper
    // that ended; -1 where none can.
    virtual int Descriptor() const { return -1; }
    // Once Descriptor has hung up: the line switched off here where this process can, and what
    // the user is told of it.
    virtual std::string Lost() { return {}; }
};
