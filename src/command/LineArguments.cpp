/*
 * Judges from the parsed arguments alone whether a run may need the registers, and calls launch
 * only then; otherwise a refusal object stands in, so that the caller gets a PortAccess either
 * way.
 */
#include "command/LineArguments.h"

#include "linecontrol/NetworkPorts.h"
#include "linecontrol/PortRefusal.h"

std::unique_ptr<PortAccess>
RegistersFor(const ReadArguments& read,
             const std::function<std::unique_ptr<PortAccess>()>& launch) {
    if (MayUseRegisters(read)) {
        return launch();
    }
    return std::make_unique<PortRefusal>("This run reaches no port through its registers");
}

bool RunsCommand(const ReadArguments& read) {
    return read.asked && read.asked->kind == LineArguments::HoldWhile;
}

bool MayUseRegisters(const ReadArguments& read) {
    if (!read.asked) {
        return false;
    }
    const LineArguments& parsed = *read.asked;
    switch (parsed.kind) {
    case LineArguments::Help:
    case LineArguments::Version:
    case LineArguments::ReleaseAll:
    case LineArguments::Preset:
    case LineArguments::Sequences:
        return false;
    case LineArguments::List:
        return true;
    default:
        break;
    }
    if (ParseNetworkAddress(parsed.port)) {
        return false;
    }
    // With the prefix gone, /dev/ttyUSB0 is judged as ttyUSB0 and gives false, while /dev/ttyS4
    // gives true, as does COM 1, which lacks tty altogether.
    std::string_view name = parsed.port;
    if (name.starts_with("/dev/")) {
        name.remove_prefix(5);
    }
    // Only the UART driver's ports, ttyS, may sit in I/O space.
    return !name.starts_with("tty") || name.starts_with("ttyS");
}
