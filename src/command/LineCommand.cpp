#include "command/LineCommand.h"

#include "command/PortListing.h"

#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"
#include "routes/driver/DeviceLines.h"
#include "routes/driver/InputNotices.h"
#include "routes/network/KeptNetworkLines.h"
#include "routes/registers/RegisterLines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>

using Line = LineDevice::Line;
using KeeperProtocol::Request;

namespace {

// How far past its limit a wait may take to hear the keeper's last answer.
constexpr std::chrono::milliseconds WaitOverrun{50};

std::string DeviceName(const std::string& node) {
    return node.substr(node.rfind('/') + 1);
}

bool Names(const PortItem& item, const std::string& port) {
    if (!item.network.empty()) {
        return port == item.network || port == item.text;
    }
    std::string upper = port;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.starts_with("COM")) {
        return upper == ArgumentName(item) || upper == item.text;
    }
    return port == item.text ||
           (!item.device.empty() && (port == item.device || port == DeviceName(item.device)));
}

// Local time to the millisecond, as ISO 8601 writes it: 2026-12-16T10:40:01.123+01:00.
std::string Stamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            time - std::chrono::system_clock::from_time_t(seconds))
                            .count();
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    char fraction[16];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::size_t zoneLength = std::strftime(zone, sizeof zone, "%z", &local);
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    // %z gives +0100; ISO 8601's extended form, as the date is, writes +01:00.
    const std::string offset(zone, zoneLength);
    return date + std::string(fraction) +
           (offset.size() == 5 ? offset.substr(0, 3) + ":" + offset.substr(3) : offset);
}

class Command {
  public:
    explicit Command(LineEnvironment& environment) : env_(environment) {}

    int List(bool json) {
        const bool reachable = Reachable();
        PrintPorts(env_.out(), env_.announced ? env_.announced() : env_.ports(), reachable, Kept(),
                   json);
        return 0;
    }

    // Which port, and which way; a usage error where the list has no such port. A network
    // port's address is taken whether or not the user's list has it, and an adapter named by its
    // node is found alone: neither needs the list read.
    void Choose(const std::string& port) {
        std::optional<PortItem> item;
        if (const std::optional<NetworkAddress> address = ParseNetworkAddress(port)) {
            item = NetworkItems({NetworkPort{*address, {}}}).front();
        } else if (env_.named) {
            item = env_.named(port);
        }
        if (!item) {
            std::vector<PortItem> items = env_.ports();
            auto listed = std::find_if(items.begin(), items.end(),
                                       [&](const PortItem& i) { return Names(i, port); });
            // Only a name the machine and the user's list lack is looked for on the network.
            if (listed == items.end() && env_.announced) {
                items = env_.announced();
                listed = std::find_if(items.begin(), items.end(),
                                      [&](const PortItem& i) { return Names(i, port); });
            }
            if (listed == items.end() || !Selectable(*listed)) {
                throw UsageError("unknown port \"" + port +
                                 "\": rs232tavrel-line list shows the ports there are");
            }
            item = *listed;
        }
        UsePorts(env_.registers);
        switch (RouteOf(*item, Reachable())) {
        case Route::Driver:
            // Where the open may have raised DTR and RTS, nothing is known of what they were:
            // off is the side that keys nothing.
            device_ = std::make_unique<DeviceLines>(
                item->device, [](Line) { return false; }, env_.tty,
                [this, device = item->device, known = item->adapterName] {
                    return known.empty() && env_.adapterName ? env_.adapterName(device) : known;
                },
                env_.keeper);
            break;
        case Route::Network:
            device_ = std::make_unique<KeptNetworkLines>(*ParseNetworkAddress(item->network),
                                                         env_.keeper);
            break;
        case Route::Registers:
        case Route::None:
            // Where neither route reaches the port, its registers' refusal says why.
            device_ = std::make_unique<RegisterLines>(item->base, item->text);
            break;
        }
    }

    void Run(const LineStep& step) {
        switch (step.kind) {
        case LineStep::Set:
            Set(step.line, step.on);
            break;
        case LineStep::Pulse:
            Set(step.line, true);
            env_.wait(step.duration);
            Set(step.line, false);
            break;
        case LineStep::Sleep:
            env_.wait(step.duration);
            break;
        }
    }

    int State(bool json) {
        const LineStates states = device_->Read();
        for (const std::string& note : device_->ReadNotes(states)) {
            env_.err() << AsSentence(note) << "\n";
        }
        if (device_->OpenMayHaveRaised()) {
            env_.err() << RaisedNote() << " before they were read.\n";
        }
        const std::pair<const char*, std::optional<bool>> lines[] = {
            {"txd", states.txd}, {"rts", states.rts}, {"dtr", states.dtr}, {"cts", states.cts},
            {"dsr", states.dsr}, {"dcd", states.dcd}, {"ri", states.ri}};
        const char* between = json ? "{" : "";
        for (const auto& [name, on] : lines) {
            if (json) {
                env_.out() << between << '"' << name
                           << "\": " << (on ? *on ? "true" : "false" : "null");
                between = ", ";
            } else {
                env_.out() << between << name << ' ' << StateWord(on);
                between = " ";
            }
        }
        env_.out() << (json ? "}\n" : "\n");
        return 0;
    }

    // Holds a driver's port open, its lines as they are, so that the opens of other runs in the
    // meantime are not the first; a port switched in its registers has nothing to hold.
    int Hold() {
        const int descriptor = device_->Hold();
        if (device_->OpenMayHaveRaised()) {
            env_.err() << RaisedNote() << ".\n";
        }
        if (!device_->Keepable()) {
            env_.out() << device_->Port()
                       << " is switched in its UART's registers, which need nothing held open; "
                          "waiting until interrupted."
                       << std::endl;
        } else if (device_->Remote()) {
            env_.out() << "Connected to " << device_->Port()
                       << " until interrupted, so that its server keeps the port open; its lines "
                          "stay as they are."
                       << std::endl;
        } else {
            env_.out() << "Holding " << device_->Port()
                       << " open until interrupted; its lines stay as they are." << std::endl;
        }
        if (env_.await(descriptor, -1, std::nullopt) == Woken::HungUp) {
            return Gone();
        }
        return 0;
    }

    // The inputs as they are, then each change, each line with its time, until interrupted.
    int Watch(bool json) {
        Listen();
        InputLines last = Inputs();
        for (const Input input : AllInputs) {
            Print(json, input, last.Level(input));
        }
        for (;;) {
            switch (Next(std::nullopt)) {
            case Woken::Interrupted:
                return 0;
            case Woken::HungUp:
                return Gone();
            case Woken::Notice:
            case Woken::TimeUp:
                break;
            }
            const InputLines now = Inputs();
            for (const Input input : AllInputs) {
                if (now.Level(input) != last.Level(input)) {
                    Print(json, input, now.Level(input));
                }
            }
            last = now;
        }
    }

    // 0 once the input is in the state, 1 when the limit passes first, WaitFailed otherwise.
    int Wait(Input input, bool on, std::chrono::microseconds limit, const std::string& limitText) {
        const auto until = env_.clock() + limit;
        const std::string what = std::string(InputName(input)) + " of " + device_->Port();
        // A server's port is asked through the keeper, or a connection of its own, either of which
        // answers by the limit or not at all.
        const auto due = std::chrono::steady_clock::now() + limit + WaitOverrun;
        if (env_.keeper) {
            env_.keeper->AnswerBy(due);
        }
        device_->AnswerBy(due);
        Listen();
        while (Inputs().Level(input) != on) {
            switch (Next(until)) {
            case Woken::Interrupted:
                env_.err() << "Interrupted while waiting for " << what << " to turn "
                           << (on ? "on" : "off") << ".\n";
                return WaitFailed;
            case Woken::HungUp:
                Gone();
                return WaitFailed;
            case Woken::TimeUp:
                if (env_.clock() >= until) {
                    env_.err() << what << " did not turn " << (on ? "on" : "off") << " within "
                               << limitText << ".\n";
                    return 1;
                }
                break;
            case Woken::Notice:
                break;
            }
        }
        return 0;
    }

    // The keeper lets go of the port, or of every port where none is named; the lines stay.
    int Release(bool all) {
        if (!all && device_->Remote()) {
            const std::string& port = device_->Port();
            const auto reply =
                env_.keeper ? env_.keeper->Ask(KeeperProtocol::Release{port}) : std::nullopt;
            env_.out() << (reply && reply->As<KeeperProtocol::Done>()
                               ? "Let go of the connection to " + port +
                                     "; its server may now close the port, which can drop its "
                                     "lines."
                               : "No connection to " + port + " is kept.")
                       << std::endl;
            return 0;
        }
        if (!all && !device_->Keepable()) {
            env_.out() << device_->Port()
                       << " is switched in its UART's registers: nothing keeps it." << std::endl;
            return 0;
        }
        const Request request = all ? Request(KeeperProtocol::ReleaseAll{})
                                    : Request(KeeperProtocol::Release{device_->Port()});
        const auto reply = env_.keeper ? env_.keeper->Ask(request) : std::nullopt;
        // A device's lines stay as they are; a network port's server may drop them as it closes
        // its device once the connection goes.
        std::string devices;
        std::string connections;
        if (const auto* done = reply ? reply->As<KeeperProtocol::Done>() : nullptr) {
            devices = all ? "" : device_->Port();
            for (const std::string& port : done->ports) {
                std::string& released = KeeperProtocol::NetworkNode(port) ? connections : devices;
                released += (released.empty() ? "" : ", ") + port;
            }
        }
        if (devices.empty() && connections.empty()) {
            env_.out() << (all ? std::string("No port is kept.")
                               : device_->Port() + " is not kept.")
                       << std::endl;
        }
        if (!devices.empty()) {
            env_.out() << "Let go of " << devices << "; the lines stay as they are." << std::endl;
        }
        if (!connections.empty()) {
            env_.out() << "Let go of the connection to " << connections
                       << "; its server may now close the port, which can drop its lines."
                       << std::endl;
        }
        return 0;
    }

  private:
    int Gone() {
        notices_.reset();
        device_->Release();
        env_.err() << AsSentence(DeviceGoneMessage(device_->Port())) << "\n";
        return 1;
    }

    InputLines Inputs() { return device_->Inputs(); }

    // A driver's news of changes, waited for from before the first read, so that none is
    // missed in between.
    void Listen() {
        if (device_->HasNotices() && !notices_) {
            notices_ = std::make_unique<InputNotices>(env_.tty, device_->Hold());
        }
    }

    // Until the inputs may have changed (Notice, or TimeUp before until), or the wait ends.
    // With news, the check each second reads only where the driver's counts of changes moved.
    Woken Next(std::optional<std::chrono::steady_clock::time_point> until) {
        const int descriptor = device_->HasNotices() ? device_->Hold() : -1;
        for (;;) {
            const int notice = notices_ && notices_->Notifies() ? notices_->Descriptor() : -1;
            auto next = env_.clock() + (notice >= 0 ? InputCheckInterval : InputReadInterval);
            if (until && *until < next) {
                next = *until;
            }
            const Woken woken = env_.await(descriptor, notice, next);
            if (woken == Woken::Notice) {
                notices_->Acknowledge();
                notices_->Unchanged();
                return woken;
            }
            if (woken == Woken::TimeUp && notice >= 0 && (!until || env_.clock() < *until) &&
                notices_->Unchanged()) {
                continue;
            }
            return woken;
        }
    }

    void Print(bool json, Input input, bool on) {
        const std::string time = Stamp(env_.now());
        if (json) {
            env_.out() << "{\"time\": \"" << time << "\", \"line\": \"" << InputWord(input)
                       << "\", \"on\": " << (on ? "true" : "false") << "}" << std::endl;
        } else {
            env_.out() << time << ' ' << InputWord(input) << ' ' << (on ? "on" : "off")
                       << std::endl;
        }
    }

    // The devices the keeper holds; none where no keeper runs, which this never starts.
    std::vector<std::string> Kept() {
        const auto reply = env_.keeper ? env_.keeper->Ask(KeeperProtocol::List{}) : std::nullopt;
        const auto* done = reply ? reply->As<KeeperProtocol::Done>() : nullptr;
        return done ? done->ports : std::vector<std::string>{};
    }

    bool Reachable() {
        if (!reachable_) {
            reachable_ = env_.registers.Reachable(true).value_or(false);
        }
        return *reachable_;
    }

    std::string RaisedNote() const {
        return "Opening " + device_->Port() +
               " may have raised DTR and RTS, as a port's first open after the machine starts or "
               "the adapter is plugged in does, and every open does on some drivers; so both "
               "were put back to off";
    }

    void Set(Line line, bool on) { device_->Switch(line, on); }

    LineEnvironment& env_;
    std::optional<bool> reachable_;
    std::unique_ptr<LineDevice> device_;
    // Declared after the device, so that the wait on its descriptor ends before it closes.
    std::unique_ptr<InputNotices> notices_;
};

int Script(Command& command, std::istream& in, std::ostream& err) {
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        const auto first = text.find_first_not_of(" \t");
        if (first == std::string::npos || text[first] == '#') {
            continue;
        }
        LineStep step;
        try {
            step = ParseScriptLine(text);
        } catch (const UsageError& error) {
            err << "rs232tavrel-line: standard input, line " << number << ": " << error.what()
                << "\n";
            return 2;
        }
        command.Run(step);
    }
    return 0;
}

} // namespace

int RunLineCommand(const std::vector<std::string>& arguments, LineEnvironment& environment) {
    Command command(environment);
    // A wait tells a script its failure apart from its limit passing.
    int failed = 1;
    try {
        const LineArguments parsed = ParseLineArguments(arguments);
        if (parsed.form == LineArguments::Wait) {
            failed = WaitFailed;
        }
        switch (parsed.form) {
        case LineArguments::Help:
            environment.out()
                << LineUsage
                << "A port switched through the kernel's driver (rs232tavrel-line list says "
                   "which)\nis opened once: its first run starts a keeper of your own, which "
                   "opens it,\nsets it up so that no open raises a line and nothing is echoed, "
                   "and holds it\nopen from then on. Later runs, and the window, use the "
                   "keeper's open, so they\nmove only the lines they name; the first puts the "
                   "lines it does not name back\nto off. The keeper lets go of an adapter "
                   "pulled out, and of a port on release,\nand ends when it holds nothing. "
                   "Outside a login session (no XDG_RUNTIME_DIR)\nthere is no keeper: each run "
                   "opens the port, and some drivers move lines at an\nopen (the README says "
                   "which); hold the port open with PORT hold, or use PORT -.\nA network "
                   "port's connection is kept the same way, so that its server keeps\nthe port "
                   "open. Name your network ports, one per line with an optional label,\nin "
                   "~/.config/rs232tavrel/network-ports: rfc2217://rack1.lab:2001 Radio\n";
            return 0;
        case LineArguments::Version:
            environment.out() << "rs232tavrel-line " << RS232TAVREL_VERSION << "\n";
            return 0;
        case LineArguments::List:
            return command.List(parsed.json);
        case LineArguments::ReleaseAll:
            return command.Release(true);
        case LineArguments::Switch:
        case LineArguments::State:
        case LineArguments::Script:
        case LineArguments::Hold:
        case LineArguments::Release:
        case LineArguments::Watch:
        case LineArguments::Wait:
            break;
        }
        command.Choose(parsed.port);
        if (parsed.form == LineArguments::State) {
            return command.State(parsed.json);
        }
        if (parsed.form == LineArguments::Hold) {
            return command.Hold();
        }
        if (parsed.form == LineArguments::Watch) {
            return command.Watch(parsed.json);
        }
        if (parsed.form == LineArguments::Wait) {
            return command.Wait(parsed.input, parsed.on, parsed.limit, parsed.limitText);
        }
        if (parsed.form == LineArguments::Release) {
            return command.Release(false);
        }
        if (parsed.form == LineArguments::Script) {
            return Script(command, environment.in(), environment.err());
        }
        for (const LineStep& step : parsed.steps) {
            command.Run(step);
        }
        return 0;
    } catch (const UsageError& error) {
        environment.err() << "rs232tavrel-line: " << error.what() << "\n" << LineUsage;
        return 2;
    } catch (const std::exception& error) {
        environment.err() << AsSentence(error.what()) << "\n";
        return failed;
    }
}
