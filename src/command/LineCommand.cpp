#include "LineCommand.h"

#include "DeviceLines.h"
#include "RS232_Tavrel.h"
#include "Refusals.h"
#include "SerialPorts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>

using Line = LineDevice::Line;
using namespace RS232_Tavrel;
using KeeperProtocol::Answer;
using KeeperProtocol::Request;

namespace {

// The name a port is given on the command line: "COM1", else its device's, "ttyUSB0".
std::string ArgumentName(const PortItem& item) {
    if (item.text.starts_with("COM ")) {
        return "COM" + item.text.substr(4);
    }
    return item.text;
}

std::string DeviceName(const std::string& node) {
    return node.substr(node.rfind('/') + 1);
}

bool Names(const PortItem& item, const std::string& port) {
    std::string upper = port;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.starts_with("COM")) {
        return upper == ArgumentName(item) || upper == item.text;
    }
    return port == item.text ||
           (!item.device.empty() && (port == item.device || port == DeviceName(item.device)));
}

const char* RouteWord(Route route) {
    switch (route) {
    case Route::Registers:
        return "registers";
    case Route::Driver:
        return "driver";
    case Route::None:
        break;
    }
    return "none";
}

std::string Json(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

class Command {
  public:
    explicit Command(LineEnvironment& environment) : env_(environment) {}

    int List(bool json) {
        const bool reachable = Reachable();
        const std::vector<PortItem> items = env_.ports();
        const std::vector<std::string> kept = Kept();
        if (json) {
            env_.out << "[";
        }
        for (std::size_t index = 0; index < items.size(); ++index) {
            const PortItem& item = items[index];
            const Route way = RouteOf(item, reachable);
            const char* route = RouteWord(way);
            const bool keeps = way == Route::Driver &&
                               std::find(kept.begin(), kept.end(), item.device) != kept.end();
            if (json) {
                env_.out << (index ? ",\n " : "\n ") << "{\"port\": " << Json(ArgumentName(item))
                         << ", \"item\": " << Json(item.text)
                         << ", \"device\": " << Json(item.device) << ", \"route\": \"" << route
                         << "\", \"kept\": " << (keeps ? "true" : "false")
                         << ", \"kernel\": " << Json(item.tooltip) << "}";
            } else {
                const std::string kernel =
                    item.tooltip + (keeps ? (item.tooltip.empty() ? "" : " · ") + KeptWord : "");
                env_.out << ArgumentName(item) << '\t' << item.text << '\t'
                         << (item.device.empty() ? "-" : item.device) << '\t' << route << '\t'
                         << (kernel.empty() ? "-" : kernel) << '\n';
            }
        }
        if (json) {
            env_.out << "\n]\n";
        }
        return 0;
    }

    // Which port, and which way; a usage error where the list has no such port.
    void Choose(const std::string& port) {
        const std::vector<PortItem> items = env_.ports();
        const auto item = std::find_if(items.begin(), items.end(),
                                       [&](const PortItem& i) { return Names(i, port); });
        if (item == items.end() || !Selectable(*item)) {
            throw UsageError("unknown port \"" + port +
                             "\": rs232tavrel-line list shows the ports there are");
        }
        chosen_ = *item;
        route_ = RouteOf(*item, Reachable());
        UsePorts(env_.registers);
        ComBase = item->base;
        ComDevice = nullptr;
        if (route_ == Route::Driver) {
            // Where the open may have raised DTR and RTS, nothing is known of what they were:
            // off is the side that keys nothing.
            device_ = std::make_unique<DeviceLines>(
                item->device, [](Line) { return false; }, env_.tty, item->adapterName, env_.keeper);
            ComDevice = device_.get();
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

    int State() {
        const auto word = [](bool on) { return on ? "on" : "off"; };
        if (route_ == Route::Driver) {
            const DeviceLines::Lines lines = device_->Read();
            if (device_->OpenMayHaveRaised()) {
                env_.err << RaisedNote() << " before they were read.\n";
            }
            env_.out << "txd " << (lines.txd ? word(*lines.txd) : "unknown") << " rts "
                     << word(lines.rts) << " dtr " << word(lines.dtr) << '\n';
            return 0;
        }
        const std::uint8_t lcr = ReadPort(static_cast<std::uint16_t>(ComBase + LineControlOffset));
        const std::uint8_t mcr = ReadPort(static_cast<std::uint16_t>(ComBase + ModemControlOffset));
        env_.out << "txd " << word(lcr & BreakControl.mask) << " rts "
                 << word(mcr & RequestToSend.mask) << " dtr " << word(mcr & TerminalReady.mask)
                 << '\n';
        return 0;
    }

    // Holds a driver's port open, its lines as they are, so that the opens of other runs in the
    // meantime are not the first; a port switched in its registers has nothing to hold.
    int Hold() {
        int descriptor = -1;
        if (route_ == Route::Driver) {
            descriptor = device_->Hold();
            if (device_->OpenMayHaveRaised()) {
                env_.err << RaisedNote() << ".\n";
            }
            env_.out << "Holding " << chosen_.device
                     << " open until interrupted; its lines stay as they are." << std::endl;
        } else {
            env_.out << chosen_.text
                     << " is switched in its UART's registers, which need nothing held open; "
                        "waiting until interrupted."
                     << std::endl;
        }
        if (!env_.hold(descriptor)) {
            device_->Release();
            env_.err << AsSentence(DeviceGoneMessage(chosen_.device)) << "\n";
            return 1;
        }
        return 0;
    }

    // The keeper lets go of the port, or of every port where none is named; the lines stay.
    int Release(bool all) {
        if (!all && route_ != Route::Driver) {
            env_.out << chosen_.text << " is switched in its UART's registers: nothing keeps it."
                     << std::endl;
            return 0;
        }
        Request request{all ? Request::ReleaseAll : Request::Release, chosen_.device};
        const auto reply = env_.keeper ? env_.keeper->Ask(request) : std::nullopt;
        std::string released;
        if (reply && reply->answer.kind == Answer::Done) {
            released = all ? "" : chosen_.device;
            for (const std::string& device : reply->answer.devices) {
                released += (released.empty() ? "" : ", ") + device;
            }
        }
        if (released.empty()) {
            env_.out << (all ? std::string("No port is kept.") : chosen_.device + " is not kept.")
                     << std::endl;
        } else {
            env_.out << "Let go of " << released << "; the lines stay as they are." << std::endl;
        }
        return 0;
    }

  private:
    static inline const std::string KeptWord = "kept open";

    // The devices the keeper holds; none where no keeper runs, which this never starts.
    std::vector<std::string> Kept() {
        const auto reply = env_.keeper ? env_.keeper->Ask({Request::List}) : std::nullopt;
        return reply && reply->answer.kind == Answer::Done ? reply->answer.devices
                                                           : std::vector<std::string>{};
    }

    bool Reachable() {
        if (!reachable_) {
            reachable_ = env_.registers.Reachable(true).value_or(false);
        }
        return *reachable_;
    }

    std::string RaisedNote() const {
        return "Opening " + chosen_.device +
               " may have raised DTR and RTS, as a port's first open after the machine starts or "
               "the adapter is plugged in does, and every open does on some drivers; so both "
               "were put back to off";
    }

    void Set(Line line, bool on) {
        const LineState state = on ? LineState::On : LineState::Off;
        switch (line) {
        case Line::TxD:
            SetTxD(state);
            break;
        case Line::RTS:
            SetRTS(state);
            break;
        case Line::DTR:
            SetDTR(state);
            break;
        }
    }

    LineEnvironment& env_;
    std::optional<bool> reachable_;
    PortItem chosen_;
    Route route_ = Route::None;
    std::unique_ptr<DeviceLines> device_;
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
    try {
        const LineArguments parsed = ParseLineArguments(arguments);
        switch (parsed.form) {
        case LineArguments::Help:
            environment.out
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
                   "which); hold the port open with PORT hold, or use PORT -.\n";
            return 0;
        case LineArguments::Version:
            environment.out << "rs232tavrel-line " << RS232TAVREL_VERSION << "\n";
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
            break;
        }
        command.Choose(parsed.port);
        if (parsed.form == LineArguments::State) {
            return command.State();
        }
        if (parsed.form == LineArguments::Hold) {
            return command.Hold();
        }
        if (parsed.form == LineArguments::Release) {
            return command.Release(false);
        }
        if (parsed.form == LineArguments::Script) {
            return Script(command, environment.in, environment.err);
        }
        for (const LineStep& step : parsed.steps) {
            command.Run(step);
        }
        return 0;
    } catch (const UsageError& error) {
        environment.err << "rs232tavrel-line: " << error.what() << "\n" << LineUsage;
        return 2;
    } catch (const std::exception& error) {
        environment.err << AsSentence(error.what()) << "\n";
        return 1;
    }
}
