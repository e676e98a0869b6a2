/*
 * Builds the sentences the user reads when a line, port, server, keeper or hold fails, is refused
 * or changes state. Each function only joins its arguments into a new string: it does no I/O and
 * checks nothing, so the caller must pick the message that fits what has happened. Small helpers
 * name a held line, round a time, count steps and word a signal. Many messages end without a full
 * stop, so that they can stand inside other text, and AsSentence adds one; others are whole
 * sentences already.
 */
#include "linecontrol/Messages.h"

#include "linecontrol/AdapterIdentity.h"
#include "linecontrol/LineWords.h"

#include <charconv>
#include <csignal>
#include <cstdio>

namespace {

// A std::string at namespace scope is built during start-up, so a message that begins with it must
// not be asked for by another file's static initialiser, which may run earlier.
const std::string Prefix = "Privileged instruction: ";

// Makes an owned copy that + can join to literals; a string_view and a literal have no + between
// them. The finished message therefore does not depend on the caller's buffer.
std::string Text(std::string_view text) {
    return std::string(text);
}

// "RTS of COM 1", as a held line is named.
std::string LineOf(LineDevice::Line line, std::string_view port) {
    // The parameters run line, then port, the reverse of the messages that call this. A swapped
    // call does not compile, as a string_view does not convert to the enum.
    return std::string(LineName(line)) + " of " + Text(port);
}

} // namespace

std::string NotInGroupMessage(std::string_view user, std::string_view group) {
    // The sentence names the group first, but adduser takes the user and then the group: user u
    // and group g give "sudo adduser u g".
    return Prefix + "only members of the " + Text(group) +
           " group may switch the serial ports' lines, and you are not one. Ask an "
           "administrator to add you (sudo adduser " +
           Text(user) + " " + Text(group) + "), then log out and log in again";
}

std::string NoRightMessage(std::string_view brokerPath) {
    // The path is used twice, as the program that lacks the right and as the argument of setcap.
    // File capabilities belong to one file, so it must be the path of the broker's executable, not
    // a bare name.
    return Prefix + "the line broker " + Text(brokerPath) +
           " has no right to reach the serial ports' registers. Install the program from its "
           "package, which gives the broker the CAP_SYS_RAWIO capability, or give it yourself "
           "(sudo setcap cap_sys_rawio+ep " +
           Text(brokerPath) +
           "); a file system mounted nosuid ignores the capability, so keep the broker on "
           "another";
}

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
    // The reason stands in parentheses in mid-sentence, here and in the device and network
    // messages that take one, so it should be a fragment without a full stop of its own.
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
    // An empty adapter makes the port itself the subject; otherwise both are named, as in "The
    // adapter A at D". The rest of the sentence has to read well after either.
    const std::string who = adapter.empty()
                                ? "The serial port " + Text(device)
                                : "The adapter " + Text(adapter) + " at " + Text(device);
    // TxD returns here with advice of its own, so the general sentence below is reached for RTS
    // and DTR alone.
    if (line == LineDevice::Line::TxD) {
        return who +
               " cannot hold TxD in break: its driver refuses to. RTS and DTR still switch; for a "
               "break, use an adapter that offers one";
    }
    return who + " cannot switch " + LineName(line) + ": its driver refuses to";
}

std::string DeviceFailedMessage(std::string_view device, std::string_view line,
                                std::string_view reason) {
    // The line comes as text here, not as the enum, so LineName is not applied: the caller passes
    // the wording the user is to read.
    return "Switching " + Text(line) + " of the serial port " + Text(device) + " failed (" +
           Text(reason) + ")";
}

std::string DeviceUnreadableMessage(std::string_view device, std::string_view reason) {
    return "The lines of the serial port " + Text(device) + " could not be read (" + Text(reason) +
           ")";
}

std::string InputsWithDriverMessage(std::string_view port) {
    // Reading a UART's modem status register clears its change bits, so a second reader could make
    // the driver miss an edge. That is why the inputs are refused rather than read while the
    // driver has the port open.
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

std::string NetworkNameMessage(std::string_view where, std::string_view reason) {
    return "The host of the network port " + Text(where) + " could not be found (" + Text(reason) +
           "). Check its name in the port's address, then try again";
}

std::string NetworkUnreachableMessage(std::string_view where, std::string_view reason) {
    return "The serial server at " + Text(where) + " could not be reached (" + Text(reason) +
           "). Check that it runs and serves the port there, then try again";
}

namespace {

// "5 s", "0.3 s".
std::string Seconds(std::chrono::milliseconds time) {
    // Adding 50 before the division rounds to the nearest tenth: 1250 ms gives 13 tenths, "1.3 s",
    // and 5000 ms gives 50, "5 s". Below 50 ms the result is "0 s". The rounding and the split
    // into whole and tenth hold for times of zero or more. The cast makes the count match %lld
    // whatever type the library counts in.
    const auto tenths = static_cast<long long>((time.count() + 50) / 100);
    // The whole seconds in a 64-bit count of milliseconds take 16 digits at most, so the text and
    // its terminator fit with room to spare.
    char text[32];
    if (tenths % 10) {
        std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    } else {
        std::snprintf(text, sizeof text, "%lld s", tenths / 10);
    }
    return text;
}

} // namespace

std::string NetworkSilentMessage(std::string_view where, std::string_view doing,
                                 std::chrono::milliseconds patience) {
    // The words in doing follow "when asked", so they must be an infinitive phrase such as "to
    // turn RTS on". The patience should be the time really waited, as the user is told it.
    return "The serial server at " + Text(where) + " did not answer within " + Seconds(patience) +
           " when asked " + Text(doing) +
           ". Check that it runs and that the network reaches it, then try again";
}

std::string NetworkNoControlMessage(std::string_view where) {
    return "The server at " + Text(where) +
           " does not let its port's lines be switched: it refused the Telnet COM port option "
           "(RFC 2217), and may serve the port's data alone. Serve the port with that option, "
           "then try again";
}

std::string NetworkRefusedMessage(std::string_view where, LineDevice::Line line, bool on) {
    // Here on is the state that was asked for, and the answered state is written as its opposite.
    // With RTS and true this reads "did not turn RTS on: it answered that the line is off", so it
    // fits only where the server reported the contrary state, not where it gave no answer.
    return "The serial server at " + Text(where) + " did not turn " + LineName(line) +
           (on ? " on" : " off") + ": it answered that the line is " + (on ? "off" : "on") +
           ". Its port may lack that line, or its settings keep it as it is";
}

std::string NetworkGarbledMessage(std::string_view where) {
    return "The server at " + Text(where) +
           " answered with what is not the Telnet COM port option (RFC 2217), so nothing more was "
           "asked of it. Check that the address names a serial server's port";
}

std::string NetworkDroppedMessage(std::string_view where) {
    return "The connection to the serial server at " + Text(where) +
           " ended, and the server may have closed its port, which can drop the lines. Check "
           "the server, then try again: the next switch connects afresh";
}

std::string NetworkLetGoMessage(std::string_view port) {
    return "The connection to " + Text(port) +
           " was let go before this request's turn came, so nothing was sent. Try again: the "
           "next switch connects afresh";
}

std::string NetworkUnreportedMessage(std::string_view where) {
    return "The serial server at " + Text(where) +
           " does not report the state of RTS and DTR, so they are shown as this program last "
           "set them, and as unknown where it has not";
}

std::string NetworkInputsUnknownMessage(std::string_view where) {
    return "The serial server at " + Text(where) +
           " has not reported its port's input lines (CTS, DSR, DCD and RI), though asked to; "
           "switching the outputs still works";
}

std::string NetworkUntrustedMessage(std::string_view where, std::string_view reason) {
    // TLS's reason is a few sentences of its own, ending with a full stop and a space.
    const std::size_t end = reason.find_last_not_of(". ");
    return "The serial server at " + Text(where) +
           " could not be trusted, so nothing was sent to it (" +
           Text(reason.substr(0, end == std::string_view::npos ? 0 : end + 1)) +
           "). Check the address; where the server's certificate is signed by your own "
           "authority, put that authority's certificate in ~/.config/rs232tavrel/ca.pem";
}

std::string NetworkTlsFailedMessage(std::string_view where, std::string_view reason) {
    return "A secure connection to the serial server at " + Text(where) + " could not be made (" +
           Text(reason) +
           "). Check that it serves TLS there; a server without TLS is named rfc2217://";
}

std::string TlsLibraryMessage(std::string_view reason) {
    return "The TLS library that secure connections use could not be loaded (" + Text(reason) +
           "). Install the package libgnutls30, then try again";
}

std::string NetworkTlsFileMessage(std::string_view path, std::string_view holding) {
    // The words in holding fit between "as the" and "it should hold", so they are a bare noun:
    // "certificate" gives "as the certificate it should hold (PEM)".
    return "The file " + Text(path) + " could not be read as the " + Text(holding) +
           " it should hold (PEM). Mend or remove it, then try again";
}

std::string NetworkKeyOpenMessage(std::string_view path) {
    // Mode 600 leaves reading and writing to the owner and nothing to the group or others, which
    // is what the refusal asks for.
    return "The key " + Text(path) +
           " can be read by other accounts, so it was not used. Make it yours alone (chmod 600), "
           "then try again";
}

std::string NoKeeperMessage(std::string_view why) {
    // The reason opens the sentence and is followed by a semicolon, so it needs a capital and no
    // full stop. The result already ends with one, and AsSentence leaves it as it is.
    return Text(why) +
           "; so no keeper holds the port between runs, and each run opens its port: this one "
           "opens the port itself, as its driver may then move lines at the open.";
}

std::string KeeperSilentMessage(std::chrono::milliseconds patience) {
    return "The port keeper did not answer within " + Seconds(patience) +
           ", so nothing was done here; it may be waiting on the port's server. Try again, or "
           "let the keeper end with \"rs232tavrel-line release\" (which lets every port go)";
}

std::string KeeperRefusedMessage() {
    return "The port keeper that runs is of another version of this program and did not take "
           "the request, so nothing was done. Let it end with \"rs232tavrel-line release\" "
           "(which lets every port go), then try again";
}

std::string KeeperUnreadableMessage(std::string_view socket) {
    return "What answers at the port keeper's socket " + Text(socket) +
           " did not answer as this program's keeper does, so nothing was done. End the "
           "process that holds it, or remove the socket, then try again";
}

std::string AsSentence(std::string_view message) {
    // Compared as bytes, a character beyond ASCII sorts after the full stop, as it does whole.
    return !message.empty() && static_cast<unsigned char>(message.back()) > '.'
               ? Text(message) + "."
               : Text(message);
}

std::string PortText(std::uint16_t port) {
    // Four digits hold the largest port, 65535, as "ffff", so the conversion cannot run out of
    // room. to_chars writes no terminator, so the string is made from the range up to its end
    // pointer. Nothing is padded: 1016 gives "0x3f8".
    char hex[4];
    const auto end = std::to_chars(hex, hex + sizeof hex, port, 16).ptr;
    return "0x" + std::string(hex, end);
}

std::string AlreadyOnMessage(std::string_view port, LineDevice::Line line) {
    return LineOf(line, port) +
           " is on already, switched on rather than held, so it cannot be held: switch it off "
           "first, then hold it";
}

std::string HeldAlreadyMessage(std::string_view port, LineDevice::Line line) {
    return LineOf(line, port) +
           " is held by another run already, and a line has one holder: end that run first, "
           "then hold it";
}

std::string HoldSwitchedMessage(std::string_view port, LineDevice::Line line) {
    return LineOf(line, port) +
           " was switched by another run, which ended this hold; it is left as that run set it";
}

std::string HoldNeedsKeeperMessage(std::string_view port, LineDevice::Line line) {
    return LineOf(line, port) +
           " can be held only through your port keeper, which switches it off should this "
           "program die, and there is none outside a login session (no XDG_RUNTIME_DIR): "
           "switch it on and off instead";
}

std::string HoldUnsupportedMessage(std::string_view port) {
    return "No line of " + Text(port) + " can be held: switch it on and off instead";
}

std::string HoldLostMessage(std::string_view port, LineDevice::Line line, bool switchedOff) {
    // Where the switch-off could not be done here, the message gives the command for it. That
    // takes LineWord, not LineName, as the command line reads the lower-case word: port P and RTS
    // give "rs232tavrel-line P rts off".
    return "Your port keeper ended while " + LineOf(line, port) + " was held" +
           (switchedOff ? ", so it was switched off here"
                        : "; it may still be on: switch it off with rs232tavrel-line " +
                              Text(port) + " " + LineWord(line) + " off");
}

namespace {

// What a run that the signal ended went through.
std::string Why(int signal) {
    // Each phrase continues a sentence whose subject is the run, so it begins with a verb in the
    // past. A signal not listed, SIGINT among them, is told as an interruption.
    return signal == SIGHUP    ? "had its terminal closed"
           : signal == SIGTSTP ? "was stopped from its terminal"
           : signal == SIGQUIT ? "was told to quit"
           : signal == SIGTERM ? "was asked to end"
                               : "was interrupted";
}

std::string Steps(int count) {
    return count == 1 ? "1 step" : std::to_string(count) + " steps";
}

} // namespace

std::string HoldInterruptedMessage(std::string_view port, LineDevice::Line line, int signal) {
    // The switch-off is told as done, so this belongs after the lease has been ended, not before.
    return LineOf(line, port) + " was switched off, as the run that held it " + Why(signal);
}

std::string StepsInterruptedMessage(std::string_view port, int made,
                                    std::optional<LineDevice::Line> cutPulse, int signal) {
    // The count in made covers finished steps only, so a pulse that was cut is the one after them:
    // with 2 made it is "in step 3". With no cut pulse the same count reads "after 2 steps". What
    // decides is whether cutPulse holds a line, not which line it is.
    const std::string where =
        cutPulse
            ? "in step " + std::to_string(made + 1) + ", a pulse, whose " +
                  LineOf(*cutPulse, port) + " was switched off at once"
            : "after " + Steps(made) + " on " + Text(port) + ", the lines left as those made them";
    return "The steps stopped " + where + ", as the run " + Why(signal) +
           "; the steps after were not made";
}

std::string StepsCutShortMessage(std::string_view port, int made) {
    // The word "there" points back, so this has to follow a message that tells the user which
    // place is meant.
    return "The steps stopped there, after " + Steps(made) + " on " + Text(port) +
           " were made, the lines left as those made them; mend the line, then run the rest";
}

std::string CommandStoppedMessage(std::string_view reason, std::string_view command) {
    // The reason starts the sentence and so takes no full stop. The command is said to have been
    // asked to end, not to have ended, so this may be shown while it is still running.
    return Text(reason) + "; so " + Text(command) + ", started for it, was asked to end";
}

std::string HoldLimitUnreadableMessage(std::string_view written, std::string_view why) {
    return "No line was held, as hold-limit in ~/.config/rs232tavrel/settings, \"" + Text(written) +
           "\", cannot be read (" + Text(why) + "): write a duration such as 3m, or none";
}

std::string HoldLimitMessage(std::string_view port, LineDevice::Line line, std::string_view limit) {
    // The limit is text, so that it can be shown as the user wrote it: "3m" stays "3m", where a
    // duration passed through Seconds would read "180 s".
    return LineOf(line, port) + " was held for " + Text(limit) +
           ", the most allowed, so it was switched off; hold-limit in "
           "~/.config/rs232tavrel/settings sets the most";
}

std::string ConnectionLetGoMessage(std::string_view connections) {
    return "Let go of the connection to " + Text(connections) +
           "; its server may now close the port, which can drop its lines.";
}

std::string NoConnectionKeptMessage(std::string_view port) {
    return "No connection to " + Text(port) + " is kept.";
}

std::string NothingKeepsMessage(std::string_view port) {
    return Text(port) + " is switched in its UART's registers: nothing keeps it.";
}

std::string NotKeptMessage(std::string_view port) {
    // An empty port stands for no port in particular and gets the general sentence; without the
    // test the text would begin with a blank.
    return port.empty() ? std::string("No port is kept.") : Text(port) + " is not kept.";
}

std::string DevicesLetGoMessage(std::string_view devices) {
    return "Let go of " + Text(devices) + "; the lines stay as they are.";
}

std::string PresetSavedMessage(std::string_view adapter,
                               const std::optional<std::vector<LineDevice::Change>>& lines,
                               bool had) {
    // Lines that are present mean a preset was saved, and had is then not looked at. Without
    // lines, had tells a preset that was removed from one that was not there. A present but empty
    // list still counts as saved, and its wording is left to PresetText.
    if (lines) {
        return Text(adapter) + " is given " + PresetText(*lines) +
               " as it is plugged in, from its next plug-in on; its lines now stay as they are.";
    }
    return Text(adapter) +
           (had ? " is given nothing as it is plugged in any more." : " has no preset.");
}

std::string HeldOpenMessage(std::string_view port, bool registers, bool network) {
    // The registers are tested first, so they decide the sentence even if network is true as well.
    // With neither set, the port is taken to be a device held open on this machine.
    if (registers) {
        return Text(port) + " is switched in its UART's registers, which need nothing held open; "
                            "waiting until interrupted.";
    }
    if (network) {
        return "Connected to " + Text(port) +
               " until interrupted, so that its server keeps the port open; its lines stay as "
               "they are.";
    }
    return "Holding " + Text(port) + " open until interrupted; its lines stay as they are.";
}

std::string OpenRaisedMessage(std::string_view port) {
    // Both lines are said to be off again, so this is to be shown once they have been put back.
    return "Opening " + Text(port) +
           " may have raised DTR and RTS, as a port's first open after the machine starts or "
           "the adapter is plugged in does, and every open does on some drivers; so both were "
           "put back to off";
}

std::string WaitInterruptedMessage(std::string_view input, bool on) {
    // Here on is the state that was waited for, not the one the input has; the time-out message
    // below uses it in the same way.
    return "Interrupted while waiting for " + Text(input) + " to turn " + (on ? "on" : "off") + ".";
}

std::string WaitTimedOutMessage(std::string_view input, bool on, std::string_view limit) {
    return Text(input) + " did not turn " + (on ? "on" : "off") + " within " + Text(limit) + ".";
}

std::string PresetUnnamableMessage(std::string_view adapter) {
    return Text(adapter) + " gives no USB ids, so no preset can name it";
}

std::string CommandUnrunnableMessage(std::string_view command, std::string_view reason) {
    return "The command " + Text(command) + " could not be run (" + Text(reason) +
           "): check its name and its path";
}

std::string SequenceBusyMessage(std::string_view port, std::string_view sequence) {
    return "A sequence, or a click, is being answered on " + Text(port) +
           " already: wait for it to end, then run " + Text(sequence) + " again";
}

std::string SequenceWouldSwitchHeldMessage(std::string_view port, LineDevice::Line line,
                                           std::string_view sequence) {
    // The sequence is named twice, after "and" and after "run", so its wording has to fit both
    // places.
    return std::string(LineName(line)) + " of " + Text(port) + " is held on, and " +
           Text(sequence) + " would switch it: let go of it first, then run " + Text(sequence) +
           " again";
}
