/*
 * Builds the sentences that tell the user why a line could not be switched or read, and puts the
 * caller's names and reasons into them. Nothing is looked up or thrown here: each function returns
 * a new string, and choosing the right one is the caller's work. The refusals of port access share
 * one prefix, while those about a device or a port's inputs go without it. The messages end
 * without a full stop, which AsSentence can add.
 */
#include "Refusals.h"

#include <charconv>

namespace {

// Built during static initialization, so the functions that use it must not be called from another
// file's static initializers.
const std::string Prefix = "Privileged instruction: ";

// operator+ does not join a std::string with a std::string_view, so each view is copied into a
// string first.
std::string Text(std::string_view text) {
    return std::string(text);
}

} // namespace

// User and group are filled into the command so that it can be copied as it stands. Logging in
// again is part of the advice because a running session keeps the groups it got at login.
std::string NotInGroupMessage(std::string_view user, std::string_view group) {
    return Prefix + "only members of the " + Text(group) +
           " group may switch the serial ports' lines, and you are not one. Ask an "
           "administrator to add you (sudo adduser " +
           Text(user) + " " + Text(group) + "), then log out and log in again";
}

// The path comes twice, as setcap needs the very file that is started: a file capability is stored
// with the executable, and a new copy of the broker does not inherit it.
std::string NoRightMessage(std::string_view brokerPath) {
    return Prefix + "the line broker " + Text(brokerPath) +
           " has no right to reach the serial ports' registers. Install the program from its "
           "package, which gives the broker the CAP_SYS_RAWIO capability, or give it yourself "
           "(sudo setcap cap_sys_rawio+ep " +
           Text(brokerPath) +
           "); a file system mounted nosuid ignores the capability, so keep the broker on "
           "another";
}

// Lockdown refuses raw port access even to a process that holds CAP_SYS_RAWIO, so this message
// offers no command that grants a right.
std::string LockedDownMessage(std::string_view mode) {
    return Prefix + "the kernel is locked down (" + Text(mode) +
           "), which forbids raw I/O port access to every program. Turn off the kernel's "
           "lockdown (on most PCs it comes with Secure Boot) to use this program";
}

std::string BrokerMissingMessage(std::string_view brokerPath) {
    return Prefix + "the line broker " + Text(brokerPath) +
           ", which switches the lines for this program, is missing. Reinstall the program";
}

std::string BrokerUnstartableMessage(std::string_view brokerPath, std::string_view reason) {
    return Prefix + "the line broker " + Text(brokerPath) + " cannot be started (" + Text(reason) +
           "). Reinstall the program";
}

std::string BrokerEndedMessage() {
    return Prefix + "the line broker, which switches the lines for this program, has ended. "
                    "Close the program and start it again";
}

std::string OutOfPolicyMessage(std::uint16_t port) {
    return Prefix + "the line broker refused an access to port " + PortText(port) +
           " that switches no line. Please report this fault of the program";
}

std::string DeviceGoneMessage(std::string_view device) {
    return "The serial port " + Text(device) +
           " is gone: it was unplugged, or its driver let it go. Plug it in again, then try "
           "once more";
}

std::string DeviceBusyMessage(std::string_view device) {
    return "Another program holds the serial port " + Text(device) +
           " for itself alone, so its lines cannot be switched. Close that program, then try "
           "again";
}

std::string DeviceCannotMessage(std::string_view device, std::string_view adapter,
                                LineDevice::Line line) {
    // An adapter without a name is told by its device alone: "The serial port /dev/ttyUSB0",
    // against "The adapter NAME at /dev/ttyUSB0".
    const std::string who = adapter.empty()
                                ? "The serial port " + Text(device)
                                : "The adapter " + Text(adapter) + " at " + Text(device);
    // TxD has its own wording because a break is asked of a driver separately from the modem
    // control lines, so RTS and DTR can work where it does not.
    if (line == LineDevice::Line::TxD) {
        return who +
               " cannot hold TxD in break: its driver refuses to. RTS and DTR still switch; for a "
               "break, use an adapter that offers one";
    }
    return who + " cannot switch " + LineName(line) + ": its driver refuses to";
}

// Takes the line as text, unlike DeviceCannotMessage, so one message can also name two lines
// switched together.
std::string DeviceFailedMessage(std::string_view device, std::string_view line,
                                std::string_view reason) {
    return "Switching " + Text(line) + " of the serial port " + Text(device) + " failed (" +
           Text(reason) + ")";
}

std::string DeviceUnreadableMessage(std::string_view device, std::string_view reason) {
    return "The lines of the serial port " + Text(device) + " could not be read (" + Text(reason) +
           ")";
}

// Reading the Modem Status Register clears its change bits, by which a driver learns that an input
// such as CTS has moved.
std::string InputsWithDriverMessage(std::string_view port) {
    return "The inputs of " + Text(port) +
           " are not read while the kernel's serial driver has the port open, as reading them "
           "would take from it the changes it waits for. Close the program that has it open, "
           "then ask again";
}

std::string LinesUnreadableMessage(std::string_view device) {
    return "The driver of " + Text(device) +
           " cannot read the port's lines (RTS, DTR, CTS, DSR, DCD and RI); switching them "
           "still works, and an adapter of another kind can be read";
}

// A letter or digit at the end gets a full stop, a full stop already there gets no second one, and
// an empty message stays empty.
std::string AsSentence(std::string_view message) {
    // Compared as bytes, a character beyond ASCII sorts after the full stop, as it does whole.
    return !message.empty() && static_cast<unsigned char>(message.back()) > '.'
               ? Text(message) + "."
               : Text(message);
}

std::string PortText(std::uint16_t port) {
    // Four digits hold the highest port, 0xffff, so to_chars cannot run out of room and its error
    // code is not looked at. It writes no terminating null, hence the string made from the two
    // pointers: 0x3FB gives "0x3fb".
    char hex[4];
    const auto end = std::to_chars(hex, hex + sizeof hex, port, 16).ptr;
    return "0x" + std::string(hex, end);
}
