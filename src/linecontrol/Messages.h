#pragma once

#include "linecontrol/LineDevice.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The sentences the user reads of a port, the window's and the command's alike: what happened
// and what to do when a line cannot be switched, what is noted beside a result, and what a run
// says it did. A usage error's words are the grammar's (CommandGrammar.h). Those of the register
// route start with "Privileged instruction", the error of a refused port access.

// The account is not in the group that may start the line broker.
std::string NotInGroupMessage(std::string_view user, std::string_view group);
// The broker runs but could reach no port: it lacks its capability.
std::string NoRightMessage(std::string_view brokerPath);
// The kernel's lockdown ("integrity", "confidentiality") forbids port access even to root.
std::string LockedDownMessage(std::string_view mode);
std::string BrokerMissingMessage(std::string_view brokerPath);
std::string BrokerUnstartableMessage(std::string_view brokerPath, std::string_view reason);
std::string BrokerEndedMessage();
// The broker refused the access: a fault of this program, never of the user.
std::string OutOfPolicyMessage(std::uint16_t port);

// Through the kernel's driver of a serial device, such as /dev/ttyUSB0: what happened to the
// device, and what to do.
// It has gone: unplugged, or its driver let it go.
std::string DeviceGoneMessage(std::string_view device);
// Another program holds it open for itself alone.
std::string DeviceBusyMessage(std::string_view device);
// Its driver cannot switch that line, as some adapters cannot hold a break; adapter is what the
// adapter calls itself, empty for a UART.
std::string DeviceCannotMessage(std::string_view device, std::string_view adapter,
                                LineDevice::Line line);
// Anything else, with the system's reason.
std::string DeviceFailedMessage(std::string_view device, std::string_view line,
                                std::string_view reason);
// A line cannot be held on: it is on already, and so not this run's to drop.
std::string AlreadyOnMessage(std::string_view port, LineDevice::Line line);
// ... or another run holds it.
std::string HeldAlreadyMessage(std::string_view port, LineDevice::Line line);
// Another run switched a held line, which ended the hold, the line left as that run set it.
std::string HoldSwitchedMessage(std::string_view port, LineDevice::Line line);
// ... or nothing would switch it off should this process die.
std::string HoldNeedsKeeperMessage(std::string_view port, LineDevice::Line line);
std::string HoldUnsupportedMessage(std::string_view port);
// The keeper ended while the line was held: switched off here, or, where this process cannot,
// left to the server.
std::string HoldLostMessage(std::string_view port, LineDevice::Line line, bool switchedOff);
// The hold-limit setting, as written, is no duration: why says what was wrong.
std::string HoldLimitUnreadableMessage(std::string_view written, std::string_view why);
// The line was held for the most allowed, and switched off.
std::string HoldLimitMessage(std::string_view port, LineDevice::Line line, std::string_view limit);
// Its holder was interrupted, its terminal closed or it was stopped (signal, as SIGINT): the line
// was switched off.
std::string HoldInterruptedMessage(std::string_view port, LineDevice::Line line, int signal);
// Steps were interrupted, as by signal, after made steps; the pulse that followed, where one was
// cut short, had its line switched off.
std::string StepsInterruptedMessage(std::string_view port, int made,
                                    std::optional<LineDevice::Line> cutPulse, int signal);
// Steps read from standard input ended at a line that could not be read, after made steps.
std::string StepsCutShortMessage(std::string_view port, int made);
// The command a line was to be held for was started, but the line could not be held: it was
// asked to end.
std::string CommandStoppedMessage(std::string_view reason, std::string_view command);
// The same where no line was being switched, only read or held.
std::string DeviceUnreadableMessage(std::string_view device, std::string_view reason);

// The inputs of a port switched in its registers are not read while the kernel's driver has it
// open; port is how the user names it, "COM 1".
std::string InputsWithDriverMessage(std::string_view port);
// The driver of a device cannot read the port's lines.
std::string LinesUnreadableMessage(std::string_view device);

// A port served over the network, at where ("host:2000"): what went wrong, and what to do.
// The name of its host is not known: reason is the resolver's.
std::string NetworkNameMessage(std::string_view where, std::string_view reason);
// The connection was refused or failed, with the system's reason.
std::string NetworkUnreachableMessage(std::string_view where, std::string_view reason);
// Nothing answered within the time: doing is what was asked, "to turn RTS on".
std::string NetworkSilentMessage(std::string_view where, std::string_view doing,
                                 std::chrono::milliseconds patience);
// The server refused the COM port option: it serves the port's data only.
std::string NetworkNoControlMessage(std::string_view where);
// It answered that the line is still in the other state.
std::string NetworkRefusedMessage(std::string_view where, LineDevice::Line line, bool on);
// It sent what cannot be read as the option's answer.
std::string NetworkGarbledMessage(std::string_view where);
// The connection ended.
std::string NetworkDroppedMessage(std::string_view where);
// The keeper let go of its connection before a request's turn came.
std::string NetworkLetGoMessage(std::string_view port);
// It leaves questions about RTS's and DTR's state unanswered.
std::string NetworkUnreportedMessage(std::string_view where);
// It has not reported the inputs.
std::string NetworkInputsUnknownMessage(std::string_view where);
// Over TLS: its certificate could not be trusted, for the reason given.
std::string NetworkUntrustedMessage(std::string_view where, std::string_view reason);
// The secure connection failed, with TLS's reason.
std::string NetworkTlsFailedMessage(std::string_view where, std::string_view reason);
// A file of this client's could not be read as the certificates or key pair it should hold.
std::string NetworkTlsFileMessage(std::string_view path, std::string_view holding);
// The TLS library could not be loaded, for the reason given.
std::string TlsLibraryMessage(std::string_view reason);
// This client's key can be read by others.
std::string NetworkKeyOpenMessage(std::string_view path);

// No port keeper can be had, for the reason given (the start of a sentence): the port is opened
// by the run itself.
std::string NoKeeperMessage(std::string_view why);
// The keeper runs but did not answer within the time, as one waiting on a slow server may not.
std::string KeeperSilentMessage(std::chrono::milliseconds patience);
// The keeper runs but refused a request it should know: it is of another version.
std::string KeeperRefusedMessage();
// What answers at the keeper's socket cannot be read as this program's keeper's answer.
std::string KeeperUnreadableMessage(std::string_view socket);

// What a run that asks the keeper alone says it did. The keeper let go of a connection, or of
// several, named so: its server may drop the port's lines.
std::string ConnectionLetGoMessage(std::string_view connections);
// Nothing of the network port is kept.
std::string NoConnectionKeptMessage(std::string_view port);
// A UART switched in its registers has nothing to keep.
std::string NothingKeepsMessage(std::string_view port);
// The port is not kept; where none is named, none is.
std::string NotKeptMessage(std::string_view port);
// The keeper let go of the devices named so; their lines stay.
std::string DevicesLetGoMessage(std::string_view devices);
// An adapter named so is given those lines from its next plug-in on, or none, where it had a
// preset or had none.
std::string PresetSavedMessage(std::string_view adapter,
                               const std::optional<std::vector<LineDevice::Change>>& lines,
                               bool had);

// An adapter that gives no USB ids cannot be named by a preset.
std::string PresetUnnamableMessage(std::string_view adapter);
// The command to run while a line is held could not be started, for the reason given.
std::string CommandUnrunnableMessage(std::string_view command, std::string_view reason);

// A sequence is not run where the port answers a request already, nor where it would switch a
// line held on.
std::string SequenceBusyMessage(std::string_view port, std::string_view sequence);
std::string SequenceWouldSwitchHeldMessage(std::string_view port, LineDevice::Line line,
                                           std::string_view sequence);

// A port held open is said so until interrupted: one switched in its registers needs nothing
// held, a network port's connection is kept, a device's open is.
std::string HeldOpenMessage(std::string_view port, bool registers, bool network);
// Opening the port may have raised DTR and RTS, which were put back to off.
std::string OpenRaisedMessage(std::string_view port);
// A wait for an input's state, for the sentences that end it: interrupted, or past its limit.
std::string WaitInterruptedMessage(std::string_view input, bool on);
std::string WaitTimedOutMessage(std::string_view input, bool on, std::string_view limit);

// A message as the error box shows it: with a full stop after it when its last character sorts
// after one.
std::string AsSentence(std::string_view message);

// A port as the user reads it in a message: 0x3fb.
std::string PortText(std::uint16_t port);
