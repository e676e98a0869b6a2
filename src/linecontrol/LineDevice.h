#pragma once

#include "linecontrol/InputLines.h"
#include "linecontrol/LineLease.h"
#include "linecontrol/LineStates.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The chosen port's lines, whatever switches them: its UART's registers, through the line broker;
// the kernel's serial driver, for one that I/O ports cannot reach, such as a USB adapter or a
// memory-mapped UART, or any port while the kernel keeps the registers from this program; or a
// serial server on the network. Besides switching, it says what can be known of it without
// moving a line, so that the window and the command need not know which it is.
class LineDevice {
  public:
    enum class Line { TxD, RTS, DTR };
    // A line and the state asked of it.
    struct Change {
        Line line;
        bool on;
        bool operator==(const Change&) const = default;
    };

    virtual ~LineDevice() = default;
    virtual void Switch(Line line, bool on) = 0;
    // RTS and DTR, one each, changed by one request where the route has one, so that a circuit
    // driven by the two (a board's reset) never sees one moved without the other; elsewhere one
    // request each, in the order given.
    virtual void SwitchTogether(Change first, Change second) {
        Switch(first.line, first.on);
        Switch(second.line, second.on);
    }
    // The four inputs, as the registers or the driver read them, or the server reports them.
    virtual InputLines Inputs() = 0;
    // Every line as far as it can be known, which may take an open or a connection.
    virtual LineStates Read() = 0;

    // The port as the user and the keeper name it: its device node, its network address, or,
    // where its registers switch it, its name in the list.
    virtual const std::string& Port() const = 0;
    // Whether the keeper can keep it; a UART switched in its registers has nothing to keep.
    virtual bool Keepable() const { return true; }
    // Keeps the port open as its lines are, so that the opens of other runs meanwhile are not the
    // first: the descriptor on which a hang-up is waited for, or -1.
    virtual int KeepOpen() { return -1; }
    // Lets go of what KeepOpen keeps open here, as once the port has gone.
    virtual void Release() {}
    // Whether its descriptor carries the driver's notices of changes of its inputs.
    virtual bool HasNotices() const { return false; }
    // Whether its inputs are read only while the user asks: a read of a UART's Modem Status
    // Register clears its change bits.
    virtual bool WatchedOnRequest() const { return false; }
    // What the user is told of lines a read found: why some are not known, or not as reported.
    virtual std::vector<std::string> ReadNotes(const LineStates& lines) const {
        static_cast<void>(lines);
        return {};
    }
    // Whether the open that held it may have raised DTR and RTS, which were then put back.
    virtual bool OpenMayHaveRaised() const { return false; }
    // A time by which every later request ends, as a wait's limit.
    virtual void AnswerBy(std::chrono::steady_clock::time_point by) { static_cast<void>(by); }
    // Whether the port is open, here or by the keeper, or its connection held, so that its lines
    // can be read and its inputs followed without an open or a new connection, which could move
    // a line: as last known, which asks nothing.
    virtual bool IsOpen() { return false; }
    // Whether the user's port keeper is known to hold it.
    virtual bool Kept() const { return false; }
    // The lines as far as they are known, where the port is held; nothing where knowing them
    // would take an open or a new connection.
    virtual std::optional<LineStates> Peek() { return std::nullopt; }
    // Switches the line on for as long as the lease lives, and its holder, and at most for limit:
    // off when it ends, and off by whoever holds the port for this process should it die, hang
    // or be stopped, or the limit pass. Raises why where the route cannot hold it so, or the line
    // is on already, or held by another run.
    virtual std::unique_ptr<LineLease> HoldOn(Line line, const std::optional<HoldLimit>& limit);
    // Switches the line on for a pulse of length, its end the lease's: where the route keeps a
    // lease without a request more, as the line broker does, the pulse falls should this process
    // die, and a little after its length should it hang or be stopped; elsewhere it is switched
    // on, and the lease's end switches it off. A line on already stays on until the pulse's end.
    // Raises why where another run holds the line.
    virtual std::unique_ptr<LineLease> PulseOn(Line line, std::chrono::microseconds length);
    // Takes what the keeper holds of the port, its descriptor or its connection, so that the
    // first of timed steps costs what the others do: nothing is opened, read or switched.
    virtual void Ready() {}
    // A descriptor of the open port, on which the driver's notices of its inputs are waited for;
    // -1 where there is none.
    virtual int NoticeDescriptor() { return -1; }
    // The inputs as they are followed: read from the port, or, where a server reports them, its
    // latest report, which asks it nothing. Nothing where none has come.
    virtual std::optional<InputLines> FollowedInputs() { return Inputs(); }
    // Whether a switch or a read may wait on a server across the network.
    virtual bool Remote() const { return false; }
    // Whether switching line, or with none a peek, may wait on another process: the keeper, or a
    // server.
    virtual bool MayWait(std::optional<Line> line = std::nullopt) const {
        static_cast<void>(line);
        return Remote();
    }
};
