// rs232tavrel-line: switches, pulses and lists serial lines from a shell, as the window does.
#include "command/CommandGrammar.h"
#include "command/LineArguments.h"
#include "command/LineCommand.h"
#include "command/StandardStreams.h"
#include "command/Waiting.h"
#include "discovery/AnnouncedPorts.h"
#include "discovery/SerialDevices.h"
#include "linecontrol/Privileges.h"
#include "linecontrol/Utf8.h"
#include "routes/keeper/SocketKeeper.h"
#include "routes/registers/BrokerLaunch.h"
#include "settings/NetworkPortsFile.h"
#include "settings/PresetsFile.h"
#include "settings/SequencesFile.h"
#include "settings/Settings.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// How long a list waits for the servers on the network to be told: avahi answers from what it
// already knows at once, and asks the network for the rest. While it still tells of ports, as
// under a flood of announcements, the list waits on, but never beyond the most.
constexpr std::chrono::seconds AnnouncedQuiet{1};
constexpr std::chrono::seconds AnnouncedMost{5};

} // namespace

int main(int argc, char* argv[]) {
    // As the window does: the line broker first, while this process may still start it with its
    // capability, then every privilege dropped before anything else runs; but only where the run
    // may reach a port's registers, as starting it costs a process.
    const ReadArguments read = CommandGrammar::ReadLineArguments({argv + 1, argv + argc});
    const std::unique_ptr<PortAccess> registers =
        RegistersFor(read, [] { return StartBroker(BrokerPath()); });
    try {
        // A command run while a line is held is given what a shell would give it, so that sudo,
        // or a run of this command that starts its own broker, works there.
        DropPrivileges(!RunsCommand(read));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rs232tavrel-line cannot start safely: %s.\n", error.what());
        return EXIT_FAILURE;
    }
    // Said at most once, on standard error, so that a script's output stays its own.
    SocketKeeper keeper(KeeperPath(),
                        [](const std::string& sentence) { StandardError() << sentence << '\n'; });
    std::optional<Waiting> waiting;
    // The machine's ports and the user's, then, where searched, those announced on the network.
    // Where wanted is given, only the services whose names it takes are looked at.
    const auto list = [](bool search, std::function<bool(const std::string&)> wanted = {}) {
        // Looked for at once, while the machine's own are read.
        std::optional<AnnouncedPorts> announced;
        if (search && NetworkBrowsingWanted()) {
            announced.emplace(std::move(wanted));
        }
        const SerialDevices devices = FindSerialDevices();
        std::vector<std::string> problems;
        std::vector<PortItem> items =
            ListPorts(devices.uarts, devices.adapters, UserPresets(problems));
        std::vector<NetworkPort> network = UserNetworkPorts(problems);
        if (announced) {
            announced->WaitUntilSettled(AnnouncedQuiet,
                                        std::chrono::steady_clock::now() + AnnouncedMost);
            network = WithFound(std::move(network), announced->Ports());
            if (const std::string why = announced->Why(); !why.empty()) {
                problems.push_back("no ports were looked for on the network: " + why);
            }
            if (announced->Cut()) {
                problems.push_back("more ports are announced on the network than the " +
                                   std::to_string(NetworkBrowser::MostServices) +
                                   " kept; those announced last are not listed");
            }
        }
        for (PortItem& item : NetworkItems(network)) {
            items.push_back(std::move(item));
        }
        // Each said once, however often the list is read.
        static std::vector<std::string> said;
        for (const std::string& problem : problems) {
            if (std::find(said.begin(), said.end(), problem) == said.end()) {
                StandardError() << "rs232tavrel-line: " << problem << ".\n";
                said.push_back(problem);
            }
        }
        return items;
    };
    LineEnvironment environment{
        [&list] { return list(false); }, *registers, KernelTty(), &keeper,
        [&waiting](std::chrono::steady_clock::time_point moment) {
            if (!waiting) {
                SleepUntil(moment);
                return true;
            }
            return waiting->SleepUntil(moment);
        },
        // The first wait takes the ending signals for itself, and keeps them from then on.
        [&waiting](int descriptor, int notice,
                   std::optional<std::chrono::steady_clock::time_point> until) {
            if (!waiting) {
                waiting.emplace();
            }
            return waiting->Until(descriptor, notice, until);
        },
        [] { return std::chrono::steady_clock::now(); },
        [] { return std::chrono::system_clock::now(); }, StandardIn, StandardOut, StandardError,
        [](const std::string& port) -> std::optional<PortItem> {
            const std::string name = port.starts_with("/dev/") ? port.substr(5) : port;
            const std::optional<std::string> node = AdapterNode(name);
            return node ? std::optional(PortItem{name, 0, {}, *node}) : std::nullopt;
        },
        [](const std::string& device) {
            const std::optional<SerialAdapter> adapter =
                device.starts_with("/dev/") ? FindAdapter(device.substr(5)) : std::nullopt;
            return adapter ? AdapterItem(*adapter).adapterName : std::string();
        },
        [&list] { return list(true); },
        [&list](const std::string& name) {
            // As the list would show it, so that every name that reads alike is looked at.
            return list(true, [reading = Reading(name)](const std::string& announced) {
                return Reading(VisibleText(announced, announced.size() * 6)) == reading;
            });
        }};
    environment.sequences = [](std::vector<std::string>& problems) {
        return WithYourSequences(UserSequences(problems));
    };
    environment.takeSignals = [&waiting] {
        if (!waiting) {
            waiting.emplace(true);
        }
    };
    environment.signal = [&waiting] { return waiting ? waiting->Signal() : SIGINT; };
    environment.awaitInput = [&waiting] {
        if (!waiting) {
            return true;
        }
        // Unbuffered, so that nothing read waits in stdio's buffer while the descriptor is
        // waited on: each line is read as it comes.
        static const bool unbuffered = setvbuf(stdin, nullptr, _IONBF, 0) == 0;
        return !unbuffered || waiting->Until(-1, STDIN_FILENO, std::nullopt) != Woken::Interrupted;
    };
    return RunLineCommand(read, environment);
}
