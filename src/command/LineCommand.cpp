#include "command/LineCommand.h"

#include "command/ChildProcess.h"
#include "command/HelpText.h"
#include "command/InputRuns.h"
#include "command/KeeperRuns.h"
#include "command/LinePrinting.h"
#include "command/PortChoice.h"
#include "command/PortListing.h"
#include "command/SequenceRuns.h"
#include "linecontrol/StepMaker.h"

#include "linecontrol/LineWords.h"
#include "linecontrol/Messages.h"
#include "settings/Settings.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>

using Line = LineDevice::Line;
using KeeperProtocol::Request;

namespace {

// Reading a line that was there at once takes no time.
constexpr std::chrono::milliseconds InputWaited{1};

class Command {
  public:
    // The environment is held by reference and must outlive the command.
    explicit Command(LineEnvironment& environment) : env_(environment) {}

    // Every connection the keeper holds is listed, and said to be kept, its port named by its
    // address alone where nothing else lists it.
    int List(bool json) {
        const bool reachable = Reachable();
        std::vector<PortItem> items = env_.announced ? env_.announced() : env_.ports();
        const std::vector<std::string> kept = Kept();
        for (const std::string& port : kept) {
            const std::optional<NetworkAddress> address = ParseNetworkAddress(port);
            if (address && std::none_of(items.begin(), items.end(), [&](const PortItem& item) {
                    return item.network == port;
                })) {
                items.push_back(NetworkItems({NetworkPort{*address, {}}}).front());
            }
        }
        PrintPorts(env_.out(), items, reachable, kept, json);
        return 0;
    }

    void Choose(const std::string& port) {
        device_ = ChoosePort(port, env_, [this] { return Reachable(); });
        steps_.emplace(*device_, schedule_);
    }
    LineDevice& Chosen() { return *device_; }

    // Steps from the command line, or read from standard input a line at a time: each made at
    // its moment, and a wait that no step followed waited for; then, where asked, when each step
    // made was due, made and answered, whatever ended the run. An interrupt, a closed terminal
    // or a stop ends the steps where they are; so does a line of input that cannot be read, with
    // 2 where no step was made yet and StepsCutShort where some were.
    int Steps(const LineArguments& parsed) {
        // A single step is over too soon to be worth taking the signals for.
        if (parsed.kind == LineArguments::Script || parsed.steps.size() > 1 ||
            parsed.steps.front().kind == LineStep::Pulse) {
            env_.takeSignals();
            // The keeper's descriptor or connection is taken first, so that the first step
            // costs what the others do.
            device_->Ready();
        }
        int status = 0;
        try {
            if (parsed.kind == LineArguments::Script) {
                status = Script();
            } else {
                for (const LineStep& step : parsed.steps) {
                    steps_->Make(step);
                }
            }
            if (status == 0) {
                schedule_.Finish();
            }
        } catch (const LineSchedule::Interrupted&) {
            env_.err() << AsSentence(StepsInterruptedMessage(device_->Port(), steps_->Made(),
                                                             steps_->CutPulse(), env_.signal()))
                       << "\n";
            status = 128 + env_.signal();
        } catch (const std::exception& error) {
            env_.err() << AsSentence(error.what()) << "\n";
            status = 1;
        }
        if (parsed.timing) {
            PrintTimings(env_.out(), schedule_.Timings(), parsed.json);
        }
        return status;
    }

    int State(bool json) {
        const LineStates states = device_->Read();
        for (const std::string& note : device_->ReadNotes(states)) {
            env_.err() << AsSentence(note) << "\n";
        }
        if (device_->OpenMayHaveRaised()) {
            env_.err() << OpenRaisedMessage(device_->Port()) << " before they were read.\n";
        }
        PrintLines(env_.out(), states, json);
        return 0;
    }

    // Holds a driver's port open, its lines as they are, so that the opens of other runs in the
    // meantime are not the first; a port switched in its registers has nothing to hold.
    int KeepOpen() {
        const int descriptor = device_->KeepOpen();
        if (device_->OpenMayHaveRaised()) {
            env_.err() << OpenRaisedMessage(device_->Port()) << ".\n";
        }
        env_.out() << HeldOpenMessage(device_->Port(), !device_->Keepable(), device_->Remote())
                   << std::endl;
        if (env_.await(descriptor, -1, std::nullopt) == Woken::HungUp) {
            return DeviceGone(env_.err(), *device_);
        }
        return 0;
    }

    // The line on, as a lease, while the command runs, or with none until interrupted; off as it
    // ends, as the limit passes, or should this run die. The command is started first, so that
    // one that cannot be run moves nothing. Its exit status is passed on; a held line whose
    // limit ended it, or whose keeper went, gives 1, and a held line interrupted 128 and the
    // signal's number.
    int HoldOn(Line line, const std::vector<std::string>& command,
               std::optional<std::chrono::microseconds> atMost, const std::string& atMostText) {
        const std::optional<HoldLimit> limit =
            atMost ? std::optional(HoldLimit{*atMost, atMostText}) : HoldLimitSetting();
        env_.takeSignals();
        std::optional<ChildProcess> child;
        if (!command.empty()) {
            try {
                child.emplace(command);
            } catch (const std::runtime_error& error) {
                env_.err() << AsSentence(error.what()) << "\n";
                return 127;
            }
        }
        std::unique_ptr<LineLease> lease;
        try {
            lease = device_->HoldOn(line, limit);
        } catch (const std::exception& error) {
            if (!child) {
                throw;
            }
            child->Stop();
            child->Wait();
            env_.err() << AsSentence(CommandStoppedMessage(error.what(), command.front())) << "\n";
            return 1;
        }
        const auto until = limit ? std::optional(env_.clock() + limit->most) : std::nullopt;
        int status = 0;
        for (;;) {
            const int held = lease ? lease->Descriptor() : -1;
            const Woken woken =
                env_.await(held, child ? child->Descriptor() : -1, lease ? until : std::nullopt);
            if (woken == Woken::Notice) {
                status = child->Wait();
                break;
            }
            if (woken == Woken::Interrupted) {
                if (lease) {
                    const bool off = lease->End();
                    env_.err() << AsSentence(off ? HoldInterruptedMessage(device_->Port(), line,
                                                                          env_.signal())
                                                 : HoldSwitchedMessage(device_->Port(), line))
                               << "\n";
                }
                if (!child) {
                    return 128 + env_.signal();
                }
                child->Stop();
                return child->Wait();
            }
            if (woken == Woken::HungUp) {
                env_.err() << AsSentence(lease->Lost()) << "\n";
            } else if (lease && until && env_.clock() >= *until) {
                lease->End();
                env_.err() << AsSentence(HoldLimitMessage(device_->Port(), line, limit->text))
                           << "\n";
            } else {
                continue;
            }
            lease.reset();
            status = 1;
            if (!child) {
                return status;
            }
        }
        // A lease another run ended meanwhile, by its switch, is said, though the command's
        // status is still passed on.
        if (lease && !lease->End()) {
            env_.err() << AsSentence(HoldSwitchedMessage(device_->Port(), line)) << "\n";
        }
        return status;
    }

  private:
    // Each line's steps as it comes. A line that kept the run waiting, as typed or sent later,
    // moves the moments of the steps after it.
    int Script() {
        std::istream& in = env_.in();
        std::string text;
        for (int number = 1;; ++number) {
            const auto asked = env_.clock();
            if (!env_.awaitInput()) {
                throw LineSchedule::Interrupted{};
            }
            if (!std::getline(in, text)) {
                return 0;
            }
            if (const auto came = env_.clock(); came - asked > InputWaited) {
                schedule_.NotBefore(came);
            }
            const auto first = text.find_first_not_of(" \t");
            if (first == std::string::npos || text[first] == '#') {
                continue;
            }
            std::vector<LineStep> steps;
            try {
                steps = ParseScriptLine(text);
            } catch (const UsageError& error) {
                env_.err() << "rs232tavrel-line: standard input, line " << number << ": "
                           << error.what() << "\n";
                if (steps_->Made() == 0) {
                    return 2;
                }
                env_.err() << AsSentence(StepsCutShortMessage(device_->Port(), steps_->Made()))
                           << "\n";
                return StepsCutShort;
            }
            for (const LineStep& step : steps) {
                steps_->Make(step);
            }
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
            // Asked once and remembered for the run. No answer counts as not reachable.
            reachable_ = env_.registers.Reachable(true).value_or(false);
        }
        return *reachable_;
    }

    LineEnvironment& env_;
    LineSchedule schedule_{env_.clock, env_.sleepUntil};
    // Made once the port is chosen.
    std::optional<StepMaker> steps_;
    std::optional<bool> reachable_;
    std::unique_ptr<LineDevice> device_;
};

} // namespace

int RunLineCommand(const ReadArguments& read, LineEnvironment& environment) {
    const auto usageError = [&environment](const std::string& what) {
        environment.err() << "rs232tavrel-line: " << what << "\n" << LineUsage();
        return 2;
    };
    if (!read.asked) {
        return usageError(read.usageError);
    }
    Command command(environment);
    // A wait tells a script its failure apart from its limit passing.
    int failed = 1;
    try {
        const LineArguments& parsed = *read.asked;
        if (parsed.kind == LineArguments::Wait) {
            failed = WaitFailed;
        }
        switch (parsed.kind) {
        case LineArguments::Help:
            environment.out() << LineUsage() << LineHelp;
            return 0;
        case LineArguments::Version:
            environment.out() << "rs232tavrel-line " << RS232TAVREL_VERSION << "\n";
            return 0;
        case LineArguments::List:
            return command.List(parsed.json);
        case LineArguments::ReleaseAll:
            return KeeperRuns::Release(environment, nullptr);
        case LineArguments::Preset:
            return KeeperRuns::Preset(environment, parsed.port, parsed.preset);
        case LineArguments::Sequences:
            return SequenceRuns::List(environment, parsed.json);
        case LineArguments::Switch:
        case LineArguments::State:
        case LineArguments::Script:
        case LineArguments::KeepOpen:
        case LineArguments::Release:
        case LineArguments::Watch:
        case LineArguments::Wait:
        case LineArguments::HoldWhile:
        case LineArguments::Held:
        case LineArguments::Run:
            break;
        }
        // A sequence's steps are found before its port is touched, as a usage error moves
        // nothing.
        LineArguments run = parsed;
        if (parsed.kind == LineArguments::Run) {
            run.steps = SequenceRuns::StepsOf(environment, parsed.sequence);
        }
        command.Choose(parsed.port);
        if (parsed.kind == LineArguments::State) {
            return command.State(parsed.json);
        }
        if (parsed.kind == LineArguments::KeepOpen) {
            return command.KeepOpen();
        }
        if (parsed.kind == LineArguments::Watch) {
            return InputRuns(environment, command.Chosen()).Watch(parsed.json);
        }
        if (parsed.kind == LineArguments::Wait) {
            return InputRuns(environment, command.Chosen())
                .Wait(parsed.input, parsed.on, parsed.limit, parsed.limitText);
        }
        if (parsed.kind == LineArguments::Release) {
            return KeeperRuns::Release(environment, &command.Chosen());
        }
        if (parsed.kind == LineArguments::HoldWhile || parsed.kind == LineArguments::Held) {
            return command.HoldOn(parsed.line, parsed.command, parsed.atMost, parsed.atMostText);
        }
        return command.Steps(run);
    } catch (const UsageError& error) {
        return usageError(error.what());
    } catch (const std::exception& error) {
        environment.err() << AsSentence(error.what()) << "\n";
        return failed;
    }
}
