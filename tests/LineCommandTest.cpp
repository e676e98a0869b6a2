/*
 * Runs the line-switching command from its arguments to its exit status inside the test process,
 * and checks its output and the exact order of its register accesses, driver calls and waits. A
 * test sets members of LineCommandTest, such as the machine's ports, the events to come and the
 * keeper, then calls Run(), which builds a LineEnvironment from them and hands it to
 * RunLineCommand. Time in a run is simulated: a wait is written into the record and moves elapsed,
 * and Happen() plays the next event during it. init() renews most of this state before each data
 * row, but within one test the UART, the device and the clock carry over from run to run. A few
 * tests use real signals, sockets or the real clock where the waiting itself is what they check.
 */
#include "command/LineCommand.h"
#include "BrokerOnThread.h"
#include "ConfigHome.h"
#include "KeeperInProcess.h"
#include "LoopbackListener.h"
#include "ScriptedServer.h"
#include "SimulatedTty.h"
#include "SimulatedUart.h"
#include "command/CommandGrammar.h"
#include "command/HelpText.h"
#include "command/LineArguments.h"
#include "command/Waiting.h"
#include "discovery/FoundPorts.h"
#include "linecontrol/Messages.h"
#include "routes/registers/BrokerPorts.h"
#include "settings/PresetsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <link.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace BrokerProtocol;

namespace {

// Whether the TLS library is among those this process has loaded.
bool TlsLoaded() {
    // dl_iterate_phdr stops at the first callback that returns non-zero and gives that value back.
    // So 1 means that the library was found, and 0 that the whole list was gone through without a
    // match.
    return dl_iterate_phdr(
               [](dl_phdr_info* library, std::size_t, void*) {
                   // The name is the path the library was loaded from, with its directory and
                   // number suffix, so a part of it is searched for. The main program's own entry
                   // has an empty name and matches nothing.
                   return std::string_view(library->dlpi_name).find("libgnutls") !=
                                  std::string_view::npos
                              ? 1
                              : 0;
               },
               nullptr) != 0;
}

// Two legacy ports, COM 3 and COM 4 without a UART, a card in I/O space, and an adapter.
std::vector<PortItem> Machine() {
    // COM 3 and COM 4 are not given here: ListPorts adds them itself. The fifth value of a UART is
    // its IRQ, as the list rows print it: 4, 3 and 16. The adapter has no USB ids, which the row
    // about a preset that cannot name its adapter counts on.
    return ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, false, "/dev/ttyS0"},
                      {"ttyS1", 0x2F8, 0, 4, 3, 0, false, "/dev/ttyS1"},
                      {"ttyS4", 0xE0C0, 0, 4, 16, 0, false, "/dev/ttyS4"}},
                     {{"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI"}});
}

// The flags are compared as text, so a change to how the driver route opens a port shows in every
// row that uses this. O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the
// port from becoming the controlling terminal, and O_CLOEXEC keeps the descriptor out of programs
// the run starts.
const QString Opening = "open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC";
// Each run opens a driver's port afresh, and closes it, its lines as set, as it ends. The first
// open sets a new port up: B0, which drops both lines, so none needs putting back to off.
const QStringList FirstOpen{Opening, "tcgetattr 7", "tcsetattr 7 B0 -HUPCL raw", "tcgetattr 7",
                            "TIOCMGET 7"};
// The beginning of the message is enough, as everyFormDoesWhatItSays compares errors by their
// start. A row may stop here, or add the rest, as the row for the adapter's state does.
const QString Raised = "Opening /dev/ttyUSB0 may have raised DTR and RTS";

} // namespace

// One object serves every test, so a member that init() does not renew keeps its value from the
// test before. That holds for named, listed, searched and adapterNamed: a test that counts lists
// or searches sets the count to 0 before each run, and the test that sets named clears it at its
// end.
class LineCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The watch prints local time.
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the zone just set. Had it read another zone earlier, the
        // watch's times would carry that offset in place of the +00:00 that the rows expect.
        tzset();
    }

    // Qt Test calls this before each data row as well as before each plain test, but after the
    // _data function. So rows do not affect each other, and a member set in a _data function would
    // be overwritten here.
    void init() {
        // In a new UART the modem control register reads 08 and the line control register 03,
        // which is where the first reads in the rows come from. The bases are COM 1 to COM 4 and
        // the card; an address outside them belongs to no port of this machine.
        uart = SimulatedUart({0x3F8, 0x2F8, 0x3E8, 0x2E8, 0xE0C0});
        tty = SimulatedTty();
        machine = Machine();
        announced.clear();
        deviceGoesWhileHeld = false;
        sleepsBeforeSignal = 0;
        signal = SIGINT;
        // Tests point this at a keeper that is a local of theirs, which is gone when they return.
        // Clearing it here keeps the next test from using the dead object, and makes "no keeper"
        // the state that a test starts from.
        keeper = nullptr;
        happenings.clear();
        // The waits are recorded as moments on this clock, not as lengths. Starting again from 0
        // lets a row write a wait of 100 ms after its first step as "wait until 100000 us".
        elapsed = {};
        tick = {};
    }

    // Each form, through the broker's own loop and policy in front of a simulated UART, and the
    // driver route in front of a simulated device: the exit status, what is printed, and every
    // access and call in order, waits among them.
    void everyFormDoesWhatItSays_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("accesses");
        QTest::addColumn<QStringList>("calls");
        // The last three parameters have defaults: no driver calls, no standard input, and
        // registers within reach. A row that needs a later one must write out those before it,
        // which is why rows with standard input pass an empty {} for the calls.
        const auto row = [](const char* name, QStringList arguments, int status, QString out,
                            QString err, QString accesses, QStringList calls = {},
                            QString input = "", bool reachable = true) {
            QTest::newRow(name) << arguments << input << reachable << status << out << err
                                << accesses << calls;
        };
        const QString usage = QString::fromStdString(LineUsage());

        // The modem control register is at base + 4, so 3f8 gives 3fc; DTR is its bit 01 and RTS
        // its bit 02. The register is read first and written back with one bit changed, 08 | 02 =
        // 0a, so that the bits the command does not own stay as they were.
        row("RTS on", {"COM1", "rts", "on"}, 0, "", "", "in  03fc 08, out 03fc 0a");
        // Switching off a line that is off already is still written, here as the same 08. The
        // write is not skipped on the strength of the read.
        row("as the window names it, any case", {"COM 1", "RTS", "Off"}, 0, "", "",
            "in  03fc 08, out 03fc 08");
        // TxD is held on by the break bit, 40, of the line control register at base + 3: 03 | 40 =
        // 43. The low bits, which set the word format, must survive. DTR lies in another register,
        // so this makes two reads and two writes.
        row("pairs in order", {"com2", "txd", "on", "dtr", "on"}, 0, "", "",
            "in  02fb 03, out 02fb 43, in  02fc 08, out 02fc 09");
        // The register is read again after the wait, and only the DTR bit is taken out, 09 to 08.
        // Writing back the value from before the pulse would undo what another program changed
        // during it.
        row("a DTR pulse", {"COM1", "dtr", "pulse", "100ms"}, 0, "", "",
            "in  03fc 08, out 03fc 09, wait until 100000 us, in  03fc 09, out 03fc 08");
        // A card's port is named by its device and not by a COM number. Its registers follow the
        // same layout from its own base: e0c0 + 4 = e0c4.
        row("a card by its device", {"ttyS4", "rts", "on"}, 0, "", "", "in  e0c4 08, out e0c4 0a");
        // Named with no wait between, RTS and DTR are one write; TxD's break is its own, after.
        row("RTS and DTR together", {"COM1", "dtr", "on", "rts", "on"}, 0, "", "",
            "in  03fc 08, out 03fc 0b");
        // DTR is named last but is moved up to where RTS stands, as both bits share a register: 08
        // | 02 | 01 = 0b in one write. The break follows, although it was named before DTR.
        row("all three: RTS and DTR at the first's place, the break its own",
            {"COM1", "rts", "on", "txd", "on", "dtr", "on"}, 0, "", "",
            "in  03fc 08, out 03fc 0b, in  03fb 03, out 03fb 43");
        // Traced through the register: DTR off and RTS on is 0a, DTR on and RTS off is 09, both
        // off is 08. Each pair is one write, so a board never sees the state between. The second
        // wait counts from the first step: 100 ms + 50 ms = 150000 us.
        row("the boot loader's reset",
            {"COM1", "dtr", "off", "rts", "on", "100ms", "dtr", "on", "rts", "off", "50ms", "dtr",
             "off"},
            0, "", "",
            "in  03fc 08, out 03fc 0a, wait until 100000 us, in  03fc 0a, out 03fc 09, "
            "wait until 150000 us, in  03fc 09, out 03fc 08");
        // A named sequence is its steps, made as the same steps typed out are.
        row("the boot loader's reset by its name", {"COM1", "run", "esp32-boot"}, 0, "", "",
            "in  03fc 08, out 03fc 0a, wait until 100000 us, in  03fc 0a, out 03fc 09, "
            "wait until 150000 us, in  03fc 09, out 03fc 08");
        // The expected output stops after "due 0 us", as out is compared by its beginning. RTS is
        // off to begin with, so the first pair changes DTR alone, 08 to 09, and the last step
        // brings it back.
        row("an STM32 into its boot loader, timed", {"COM1", "--timing", "run", "stm32-boot"}, 0,
            "rts off dtr on: due 0 us", "",
            "in  03fc 08, out 03fc 09, wait until 100000 us, in  03fc 09, out 03fc 08");
        // Four fields with tabs between them: the name, the steps as they would be typed, where
        // the sequence comes from, and a description. The first sequence stands for the list here;
        // the names of the others are checked in the row with an unknown name.
        row("the sequences", {"sequences"}, 0,
            "esp32-boot\tdtr off rts on 100ms dtr on rts off 50ms dtr off\tbuilt in\tESP32-style "
            "auto-reset",
            "", "");
        row("a pulse of its waits", {"COM1", "rts", "on", "250ms", "rts", "off"}, 0, "", "",
            "in  03fc 08, out 03fc 0a, wait until 250000 us, in  03fc 0a, out 03fc 08");
        // RTS falls at 1000000 us, and DTR rises at that same moment but in a write of its own:
        // the end of a pulse is not joined with the step after it. The 10 ms then count from
        // there, giving 1010000 us.
        row("a pulse among pairs, those after it from its end",
            {"COM1", "rts", "pulse", "1s", "dtr", "on", "10ms", "dtr", "off"}, 0, "", "",
            "in  03fc 08, out 03fc 0a, wait until 1000000 us, in  03fc 0a, out 03fc 08, "
            "in  03fc 08, out 03fc 09, wait until 1010000 us, in  03fc 09, out 03fc 08");
        // TIOCMSET sets the whole group of lines at once, so the present lines are read with
        // TIOCMGET just before. It names RTS alone because DTR is to be off. A run that moves a
        // single line uses TIOCMBIS, which needs no such read.
        row("an adapter's RTS and DTR together: one TIOCMSET",
            {"ttyUSB0", "dtr", "off", "rts", "on"}, 0, "", "", "",
            FirstOpen + QStringList{"TIOCMGET 7", "TIOCMSET 7 RTS", "close 7"});
        // Gives the same accesses as the sequence typed as arguments, though it is spread over
        // lines. A duration alone on a line and one after "sleep" mean the same.
        row("the reset from standard input", {"COM1", "-"}, 0, "", "",
            "in  03fc 08, out 03fc 0a, wait until 100000 us, in  03fc 0a, out 03fc 09, "
            "wait until 150000 us, in  03fc 09, out 03fc 08",
            {}, "dtr off rts on\n100ms\ndtr on rts off\nsleep 50ms\ndtr off\n");
        // The clock does not move by itself here, as tick is zero, so made and answered equal due
        // exactly. RTS and DTR named together are one step and have one line of timing.
        row("the timing achieved",
            {"COM1", "--timing", "dtr", "on", "rts", "on", "1ms", "txd", "on"}, 0,
            "dtr on rts on: due 0 us, made 0 us, answered 0 us\n"
            "txd on: due 1000 us, made 1000 us, answered 1000 us\n",
            "", "in  03fc 08, out 03fc 0b, wait until 1000 us, in  03fb 03, out 03fb 43");
        // Held: on by a held write, which the broker undoes should the run die; off as it ends.
        const QString interrupted =
            QString::fromStdString(HoldInterruptedMessage("COM 1", LineDevice::Line::RTS, SIGINT)) +
            ".\n";
        // With neither --at-most nor a hold-limit in the settings, a hold lasts three minutes at
        // most: 180000 ms. As happenings is empty, Happen() plays an interruption in the wait, and
        // the status is 128 + SIGINT = 130.
        row("RTS held until interrupted", {"COM1", "rts", "held"}, 130, "", interrupted,
            "in  03fc 08, out 03fc 0a, await 180000 ms, in  03fc 0a, out 03fc 08");
        row("held for at most a set time", {"COM1", "--at-most", "2s", "rts", "held"}, 130, "",
            interrupted, "in  03fc 08, out 03fc 0a, await 2000 ms, in  03fc 0a, out 03fc 08");
        // The port is opened and set up before the hold is refused, hence the calls of FirstOpen,
        // but no line is switched. Only a keeper could put the line back off if the run died, so
        // without one the run does not begin the hold.
        row("a driver's line held with no keeper to drop it", {"ttyUSB0", "rts", "held"}, 1, "",
            QString::fromStdString(HoldNeedsKeeperMessage("/dev/ttyUSB0", LineDevice::Line::RTS)) +
                ".\n",
            "", FirstOpen + QStringList{"close 7"});
        // The options come after the steps here and are still taken as options. The JSON has
        // "late" beside the three moments that the plain form prints.
        row("the timing as JSON", {"COM1", "rts", "on", "--json", "--timing"}, 0,
            "[\n {\"step\": \"rts on\", \"due\": 0, \"made\": 0, \"answered\": 0, "
            "\"late\": 0}\n]\n",
            "", "in  03fc 08, out 03fc 0a");
        row("COM 1 by its device's name", {"ttyS0", "rts", "on"}, 0, "", "",
            "in  03fc 08, out 03fc 0a");
        // 86400 s is 86400000000 us, which does not fit in 32 bits, so the row also shows that due
        // times are kept in a wider type. One second more is refused, in a row below.
        row("a pulse of a day, the longest there is, in capitals",
            {"COM1", "DTR", "PULSE", "86400s"}, 0, "", "",
            "in  03fc 08, out 03fc 09, wait until 86400000000 us, in  03fc 09, out 03fc 08");
        // One line is raised with TIOCMBIS, which leaves the others untouched. The open itself has
        // already put both lines to off, which is why no call switches DTR off.
        row("an adapter's first run: set up, the others off", {"ttyUSB0", "rts", "on"}, 0, "", "",
            "", FirstOpen + QStringList{"TIOCMBIS 7 RTS", "close 7"});
        // "After 6 calls" places the wait among the driver's calls, which are kept in a list of
        // their own: five from FirstOpen and then TIOCSBRK. So the break was on before the wait
        // began, and TIOCCBRK came after it.
        row("a break of a set length", {"/dev/ttyUSB0", "txd", "pulse", "1.5s"}, 0, "", "",
            "wait until 1500000 us after 6 calls",
            FirstOpen + QStringList{"TIOCSBRK 7", "TIOCCBRK 7", "close 7"});
        // The first TIOCMGET belongs to the set-up and the second is the reading that is printed.
        // TxD is unknown because the driver can set a break but has no call that reads it back.
        row("an adapter's state, at its first run", {"ttyUSB0"}, 0,
            "txd unknown rts off dtr off cts off dsr off dcd off ri off\n",
            Raised + ", as a port's first open after the machine starts or the adapter is "
                     "plugged in does, and every open does on some drivers; so both were put "
                     "back to off before they were read.\n",
            "", FirstOpen + QStringList{"TIOCMGET 7", "close 7"});
        // "hold 7" is a wait with no time limit on the open descriptor, through which the run can
        // notice the device going. No line is read or moved between the set-up and the close.
        row("an adapter held, at its first run", {"ttyUSB0", "HOLD"}, 0,
            "Holding /dev/ttyUSB0 open until interrupted; its lines stay as they are.\n", Raised,
            "hold 7", FirstOpen + QStringList{"close 7"});
        // Descriptor -1 says that there is nothing to watch: the registers keep their values with
        // no file open. The run still waits, so that it behaves alike for either kind of port.
        row("a port of registers held: nothing to hold", {"COM1", "hold"}, 0,
            "COM 1 is switched in its UART's registers, which need nothing held open; waiting "
            "until interrupted.\n",
            "", "hold -1");
        // Traced: RTS on gives 0a, DTR on top of it 0b, and after 100 ms the pulse ends and leaves
        // 0a, with RTS still on. The sleep counts from the end of the pulse, 100 ms + 2 s =
        // 2100000 us. Comments, empty lines and leading blanks make no step.
        row("commands from standard input", {"COM1", "-"}, 0, "", "",
            "in  03fc 08, out 03fc 0a, in  03fc 0a, out 03fc 0b, wait until 100000 us, in  03fc "
            "0b, "
            "out 03fc 0a, wait until 2100000 us",
            {}, "rts on\n# a comment\n\n  dtr pulse 100ms\nsleep 2s\n");
        row("standard input with tabs and a DOS file's line ends", {"COM1", "-"}, 0, "", "",
            "in  03fc 08, out 03fc 0a, wait until 2000000 us, in  03fc 0a, out 03fc 08", {},
            "rts\ton\r\n\tsleep 2s\r\nrts off\r\n");
        // Both lines are switched between one open and one close. The sleep falls after the sixth
        // call, the TIOCMBIS for RTS, so the port stays open through it, and its lines with it.
        row("an adapter held open across steps", {"ttyUSB0", "-"}, 0, "", "",
            "wait until 1000000 us after 6 calls",
            FirstOpen + QStringList{"TIOCMBIS 7 RTS", "TIOCMBIS 7 DTR", "close 7"},
            "rts on\nsleep 1s\ndtr on\n");
        // Five fields with tabs between them: the name to type, the name a window shows, the
        // device, the route and what the kernel knows. A port without a device has "-" there, so
        // that a script still finds five fields.
        row("the list", {"list"}, 0,
            "COM1\tCOM 1\t/dev/ttyS0\tregisters\tttyS0 · 16550A · I/O 0x3F8 · IRQ 4\n"
            "COM2\tCOM 2\t/dev/ttyS1\tregisters\tttyS1 · 16550A · I/O 0x2F8 · IRQ 3\n"
            "COM3\tCOM 3\t-\tregisters\tthe kernel found no UART here\n"
            "COM4\tCOM 4\t-\tregisters\tthe kernel found no UART here\n"
            "ttyS4\tttyS4\t/dev/ttyS4\tregisters\tttyS4 · 16550A · I/O 0xE0C0 · IRQ 16\n"
            "ttyUSB0\tttyUSB0\t/dev/ttyUSB0\tdriver\tttyUSB0 · FT232R USB UART · FTDI · serial "
            "number A50285BI\n",
            "", "");
        // With the registers out of reach, the UARTs that have a device fall back to its driver,
        // and COM 3 and COM 4, which have none, keep no route at all. The adapter's line is the
        // same as before.
        row("the list, locked down", {"list"}, 0,
            "COM1\tCOM 1\t/dev/ttyS0\tdriver\tttyS0 · 16550A · I/O 0x3F8 · IRQ 4\n"
            "COM2\tCOM 2\t/dev/ttyS1\tdriver\tttyS1 · 16550A · I/O 0x2F8 · IRQ 3\n"
            "COM3\tCOM 3\t-\tnone\tthe kernel found no UART here\n"
            "COM4\tCOM 4\t-\tnone\tthe kernel found no UART here\n"
            "ttyS4\tttyS4\t/dev/ttyS4\tdriver\tttyS4 · 16550A · I/O 0xE0C0 · IRQ 16\n"
            "ttyUSB0\tttyUSB0\t/dev/ttyUSB0\tdriver\tttyUSB0 · FT232R USB UART · FTDI · serial "
            "number A50285BI\n",
            "", "", {}, "", false);
        // The same six ports as in the plain list, in the same order. A missing device is an empty
        // string here, not "-", and "kept" is false throughout as there is no keeper.
        row("the list as JSON", {"list", "--json"}, 0,
            "[\n {\"port\": \"COM1\", \"item\": \"COM 1\", \"device\": \"/dev/ttyS0\", \"route\": "
            "\"registers\", \"kept\": false, \"kernel\": \"ttyS0 · 16550A · I/O 0x3F8 · IRQ 4\"},\n"
            " {\"port\": \"COM2\", \"item\": \"COM 2\", \"device\": \"/dev/ttyS1\", \"route\": "
            "\"registers\", \"kept\": false, \"kernel\": \"ttyS1 · 16550A · I/O 0x2F8 · IRQ 3\"},\n"
            " {\"port\": \"COM3\", \"item\": \"COM 3\", \"device\": \"\", \"route\": "
            "\"registers\", \"kept\": false, \"kernel\": \"the kernel found no UART here\"},\n"
            " {\"port\": \"COM4\", \"item\": \"COM 4\", \"device\": \"\", \"route\": "
            "\"registers\", \"kept\": false, \"kernel\": \"the kernel found no UART here\"},\n"
            " {\"port\": \"ttyS4\", \"item\": \"ttyS4\", \"device\": \"/dev/ttyS4\", \"route\": "
            "\"registers\", \"kept\": false, \"kernel\": \"ttyS4 · 16550A · I/O 0xE0C0 · IRQ "
            "16\"},\n"
            " {\"port\": \"ttyUSB0\", \"item\": \"ttyUSB0\", \"device\": \"/dev/ttyUSB0\", "
            "\"route\": \"driver\", \"kept\": false, \"kernel\": \"ttyUSB0 · FT232R USB UART · "
            "FTDI · serial number "
            "A50285BI\"}\n]\n",
            "", "");
        row("help", {"--help"}, 0, usage, "", "");
        row("version", {"--version"}, 0, "rs232tavrel-line 1.0.0\n", "", "");

        // Usage errors: named, with the usage, and nothing touched.
        const auto usageError = [&](const char* name, QStringList arguments, QString what) {
            // Gives status 2, and leaves the accesses and calls empty, so each such row also
            // checks that the mistake was found before a port was opened. The usage follows the
            // message in full.
            row(name, arguments, 2, "", "rs232tavrel-line: " + what + "\n" + usage, "");
        };
        usageError("nothing", {}, "no port given");
        // A name shaped like a COM port or a device gets the longer message, which mentions an
        // unplugged adapter. A name of another shape, as in "Nowhere" below, gets the short one.
        usageError("an unknown port", {"COM9", "rts", "on"},
                   "unknown port \"COM9\": this machine has none, and an adapter may be "
                   "unplugged; rs232tavrel-line list shows the ports there are");
        usageError("a port of no device", {"ttyS7"},
                   "unknown port \"ttyS7\": this machine has none, and an adapter may be "
                   "unplugged; rs232tavrel-line list shows the ports there are");
        usageError("an unknown name", {"Nowhere", "rts", "on"},
                   "unknown port \"Nowhere\": rs232tavrel-line list shows the ports there are");
        usageError("an unknown line", {"COM1", "cts", "on"},
                   "unknown line \"cts\": use txd, rts or dtr");
        usageError("an unknown state", {"COM1", "rts", "maybe"},
                   "unknown state \"maybe\": use on or off");
        usageError("a line without a state", {"COM1", "rts", "on", "dtr"},
                   "no state after \"dtr\": use on, off or pulse DURATION");
        usageError("a pulse without a duration", {"COM1", "rts", "pulse"},
                   "no duration after \"pulse\": give one like 100ms or 1.5s");
        // Each breaks one rule of the form: no unit, an exponent, a sign, no digit before the
        // point, none after it, an unknown unit, and a fraction finer than a microsecond, as
        // 1.0000001 s would be 1000000.1 us.
        for (const char* duration : {"10", "1e3ms", "-5ms", ".5s", "5.s", "2d", "1.0000001s"}) {
            usageError(qPrintable(QString("the duration %1").arg(duration)),
                       {"COM1", "rts", "pulse", duration},
                       QString("unknown duration \"%1\": give one like 100ms, 1.5s or 250us")
                           .arg(duration));
        }
        // A well-formed duration outside the range has its own message, apart from one that cannot
        // be read. The bounds are above zero and up to 86400 s: that value passes in a row above,
        // and 86401s fails below.
        usageError("no time at all", {"COM1", "rts", "pulse", "0ms"},
                   "duration \"0ms\" out of range: more than nothing, a day at most");
        usageError("more than a day", {"COM1", "rts", "pulse", "86401s"},
                   "duration \"86401s\" out of range: more than nothing, a day at most");
        // Steps with no wait between them are made as one, and one write cannot hold both states
        // of a line. So the order "on, then off" is refused rather than guessed at.
        usageError("a line named twice with no wait between", {"COM1", "rts", "on", "rts", "off"},
                   "\"rts\" is named twice with no wait between: put a duration between them, "
                   "like 100ms");
        usageError("a wait first", {"COM1", "100ms", "rts", "on"},
                   "a wait before the first line: begin with LINE STATE");
        usageError("timing of a watch", {"COM1", "watch", "--timing"},
                   "--timing goes with steps, not with watch");
        usageError("timing of nothing", {"COM1", "--timing"},
                   "--timing goes with steps: PORT --timing LINE STATE ... or PORT --timing -");
        usageError("a line held off", {"COM1", "rts", "off", "while", "true"},
                   "a line is held on, not \"off\": use PORT LINE on while COMMAND");
        usageError("while with no command", {"COM1", "rts", "on", "while"},
                   "no command after \"while\": give the one to run, like while sleep 5");
        usageError("a limit with no hold", {"COM1", "--at-most", "2s", "rts", "on"},
                   "--at-most goes with a held line: PORT LINE held or PORT LINE on while COMMAND");
        usageError("JSON of steps with no timing", {"COM1", "rts", "on", "--json"},
                   "--json goes with list, PORT alone, PORT watch, or steps beside --timing");
        usageError("list with more", {"list", "all"}, "unknown argument \"all\" after list");
        usageError("a sequence of no name", {"COM1", "run", "esp32-bott"},
                   "unknown sequence \"esp32-bott\": the sequences are esp32-boot, esp32-reset, "
                   "arduino-reset, stm32-boot, stm32-run");
        usageError("run with no name", {"COM1", "run"},
                   "run takes one sequence's name, like run esp32-boot; rs232tavrel-line "
                   "sequences lists them");
        usageError("an unknown option", {"--all"}, "unknown option \"--all\"");
        // Once a step is made, a bad line is no usage error: the run says what was made.
        row("a bad command on standard input ends there", {"COM1", "-"}, StepsCutShort, "",
            "rs232tavrel-line: standard input, line 2: unknown state \"sideways\": use on or "
            "off\n" +
                QString::fromStdString(StepsCutShortMessage("COM 1", 1)) + ".\n",
            "in  03fc 08, out 03fc 0a", {}, "rts on\nrts sideways\ndtr on\n");
        row("a bad first command on standard input moves nothing", {"COM1", "-"}, 2, "",
            "rs232tavrel-line: standard input, line 2: unknown state \"sideways\": use on or off\n",
            "", {}, "# first\nrts sideways\ndtr on\n");

        // Refused or failed: the window's sentence.
        row("locked down, no device at that base", {"COM3", "rts", "on"}, 1, "",
            QString::fromStdString(LockedDownMessage("integrity")) + ".\n", "", {}, "", false);
        // COM 1 has a device, so the run opens /dev/ttyS0 and sets it up as it would an adapter.
        // The accesses are empty, which shows that no register was tried.
        row("locked down: COM 1 through its driver", {"COM1", "rts", "on"}, 0, "", "", "",
            {"open /dev/ttyS0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "tcgetattr 7",
             "tcsetattr 7 B0 -HUPCL raw", "tcgetattr 7", "TIOCMGET 7", "TIOCMBIS 7 RTS", "close 7"},
            "", false);
    }
    void everyFormDoesWhatItSays() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, input);
        QFETCH(bool, reachable);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, accesses);
        QFETCH(QStringList, calls);
        const Ran ran = Run(arguments, input, reachable);
        QCOMPARE(ran.status, status);
        // Compared by its beginning, cut to the length the row gives, so that a row can name just
        // the first lines of a long output, as the rows for the sequences and the timing of a
        // named one do.
        QCOMPARE(ran.out.left(out.size()), out);
        QVERIFY2(ran.err.startsWith(err), qPrintable(ran.err));
        // Every string starts with an empty one, so the comparison above would let an unexpected
        // message through in a row that expects none. This line catches it.
        QCOMPARE(ran.err.isEmpty(), err.isEmpty());
        QCOMPARE(ran.accesses, accesses);
        QCOMPARE(ran.calls, calls);
    }

    // The completion and the manual page know every verb, option and fixed word of the
    // command's grammar, as its usage is made from it.
    void theCompletionAndTheManualKnowEveryWord() {
        const auto text = [](const char* path) {
            QFile file(QStringLiteral(SOURCE_ROOT "/packaging/") + path);
            // A file that cannot be opened gives an empty string, which the check for emptiness
            // below turns into a failure. Otherwise the loop would blame a missing word.
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        const QString completion = text("rs232tavrel-line.bash-completion");
        QString manual = text("rs232tavrel-line.1");
        // In the manual page's source a hyphen is written as a backslash and a hyphen, and a
        // change of font as \fB, \fI, \fR or \fP. The first becomes a plain hyphen, and the second
        // a space, so that a word in bold stands alone.
        manual.replace("\\-", "-").replace(QRegularExpression("\\\\f[BIRP]"), " ");
        QVERIFY(!completion.isEmpty() && !manual.isEmpty());
        for (const std::string& word : CommandGrammar::LiteralWords()) {
            // The word must have a delimiter or an end of the text on both sides. Without this,
            // "on" would be found inside "option" and its absence would go unseen. The word is
            // escaped because it may hold characters that mean something in a pattern.
            const QRegularExpression alone(
                "(^|[\\s\"'=(|])" + QRegularExpression::escape(QString::fromStdString(word)) +
                "($|[\\s\"')|;,.])");
            QVERIFY2(completion.contains(alone), ("the completion lacks " + word).c_str());
            QVERIFY2(manual.contains(alone), ("the manual page lacks " + word).c_str());
        }
    }

    // Each step is due at its offset from the first, however long each request takes, so that
    // ten steps do not drift; a step whose moment passed behind a slow request is made at
    // once, and said to be late by how much.
    void everyStepIsOnItsOwnDeadline_data() {
        QTest::addColumn<int>("tickMs");
        QTest::addColumn<bool>("late");
        QTest::newRow("requests of 3 ms, waits of 100 ms") << 3 << false;
        QTest::newRow("requests of 150 ms, waits of 100 ms") << 150 << true;
    }
    void everyStepIsOnItsOwnDeadline() {
        QFETCH(int, tickMs);
        QFETCH(bool, late);
        // Each reading of the clock moves it by this much, which is how a request comes to take
        // time in a run with no real waiting. At 150 ms one reading is longer than the wait of 100
        // ms between two steps.
        tick = std::chrono::milliseconds(tickMs);
        QStringList arguments{"COM1", "--timing", "--json", "rts", "on"};
        // Nine waits and nine more steps follow the first, ten steps in all. The states alternate,
        // as odd steps switch off and even ones on, so each is a real change of the line.
        for (int step = 1; step < 10; ++step) {
            arguments << "100ms"
                      << "rts" << (step % 2 ? "off" : "on");
        }
        const Ran ran = Run(arguments);
        QCOMPARE(ran.status, 0);
        const QJsonArray timings = QJsonDocument::fromJson(ran.out.toUtf8()).array();
        QCOMPARE(timings.size(), 10);
        for (int step = 0; step < 10; ++step) {
            const QJsonObject timing = timings[step].toObject();
            QCOMPARE(timing["due"].toInteger(), step * 100000LL);
            const qint64 made = timing["made"].toInteger();
            QVERIFY(made >= timing["due"].toInteger());
            // A step on time has late at 0 even where made lies a few milliseconds after due, as
            // it does with requests of 3 ms. The first step is never late, for the others' moments
            // are counted from it.
            QCOMPARE(timing["late"].toInteger() > 0, late && step > 0);
            if (!late) {
                // The allowance is two readings of the clock, 2 * 3 * 1000 = 6000 us, and it is
                // the same for the tenth step as for the second. Were each wait counted from the
                // step before, the delay would grow from step to step and pass it.
                QVERIFY2(made - timing["due"].toInteger() <= 2 * tickMs * 1000,
                         qPrintable(ran.out));
            }
        }
        // On time, there is one wait before each of the nine later steps. With requests of 150 ms,
        // the moment of each has passed by the time it is looked at, so no wait is made at all.
        QCOMPARE(ran.accesses.count("wait until"), late ? 0 : 9);
    }

    // On while a command runs: its exit status passed on, the line off as it ends; the command's
    // own words, --timing among them, are its own. A held line falls at its limit, which is said,
    // and the run ends with 1; a line on already is not this run's to hold.
    void aLineIsHeldWhileACommandRunsAndNoLonger() {
        happenings = {"ended"};
        // The words after "while" go to the shell as they are, so --timing is one of its arguments
        // and changes nothing in the run. Status 3 can only be the command's own.
        const Ran ran = Run({"COM1", "rts", "on", "while", "/bin/sh", "-c", "exit 3", "--timing"});
        QCOMPARE(ran.status, 3);
        QCOMPARE(ran.err, QString());
        QCOMPARE(ran.accesses, "in  03fc 08, out 03fc 0a, await news, in  03fc 0a, out 03fc 08");

        // One empty event: nothing happens, so Happen() moves the clock to the end of the wait and
        // reports that the time is up. That is how a limit is reached without any real time
        // passing.
        happenings = {""};
        const Ran limited = Run({"COM1", "--at-most", "1s", "dtr", "held"});
        QCOMPARE(limited.status, 1);
        QCOMPARE(limited.err,
                 QString::fromStdString(HoldLimitMessage("COM 1", LineDevice::Line::DTR, "1s")) +
                     ".\n");
        QCOMPARE(limited.accesses,
                 "in  03fc 08, out 03fc 09, await 1000 ms, in  03fc 09, out 03fc 08");

        // A command found on PATH as a shell finds it, and one that a signal ended given as a
        // shell gives it.
        happenings = {"ended"};
        const Ran killed = Run({"COM1", "rts", "on", "while", "sh", "-c", "kill -TERM $$"});
        QCOMPARE(killed.status, 128 + SIGTERM);
        QCOMPARE(killed.accesses, "in  03fc 08, out 03fc 0a, await news, in  03fc 0a, out 03fc 08");

        // A command that cannot be run moves nothing: on DTR, even a blip resets a board.
        const Ran missing = Run({"COM1", "rts", "on", "while", "/nonexistent/command"});
        QCOMPARE(missing.status, 127);
        QVERIFY2(missing.err.startsWith("The command /nonexistent/command could not be run"),
                 qPrintable(missing.err));
        // The command is checked before the line is switched, since afterwards the line would
        // already have moved. The accesses are empty, with not even a read.
        QCOMPARE(missing.accesses, QString());

        // A pulse of a line on already: the broker's lease refused, it ends off all the same.
        uart.Poke(0x3FC, 0x0A);
        // The hold that reached its limit above left the clock at 1 s. Without this the pulse
        // would end at 1100000 us and not at the 100000 us expected below.
        elapsed = {};
        const Ran pulsed = Run({"COM1", "rts", "pulse", "100ms"});
        QCOMPARE(pulsed.status, 0);
        // The first read is the held write, which is refused as RTS, bit 02, is set in 0a. The
        // second read and the write of 0a are the ordinary way to switch it on. After the wait 0a
        // becomes 08, so the pulse still ends with the line off.
        QCOMPARE(pulsed.accesses, "in  03fc 0a, in  03fc 0a, out 03fc 0a, wait until 100000 us, "
                                  "in  03fc 0a, out 03fc 08");

        // The pulse left RTS off, so it is set again by hand, which this run needs to be refused.
        // The refusal takes one read and no write: had the run taken the line over, its end would
        // have switched off what another program had on.
        uart.Poke(0x3FC, 0x0A);
        const Ran already = Run({"COM1", "rts", "held"});
        QCOMPARE(already.status, 1);
        QCOMPARE(already.err,
                 QString::fromStdString(AlreadyOnMessage("COM 1", LineDevice::Line::RTS)) + ".\n");
        QCOMPARE(already.accesses, "in  03fc 0a");
    }

    // A terminal's Ctrl-C, its closing, a quit, Ctrl-Z, or kill: a held line is switched off, a
    // pulse cut short is switched off at once, steps stop where they are, and each run says so,
    // with the status a shell gives a run that the signal ended. What was made is still timed.
    void anInterruptedRunSwitchesOffWhatItHolds_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("sleeps");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("accesses");
        using Line = LineDevice::Line;
        // Messages are built by the same functions that the command uses, and printed with a full
        // stop and a line end. So the rows check which message is chosen and with what values, not
        // its wording.
        const auto said = [](const std::string& sentence) {
            return QString::fromStdString(sentence) + ".\n";
        };
        // The signal comes in the first sleep, so the wait of 5 s is recorded and then cut short.
        // The fall of DTR, 09 to 08, follows at once, and the status is 128 + 2 = 130.
        QTest::newRow("a pulse, Ctrl-C")
            << QStringList{"COM1", "dtr", "pulse", "5s"} << SIGINT << 1 << 130
            << said(StepsInterruptedMessage("COM 1", 0, Line::DTR, SIGINT))
            << "in  03fc 08, out 03fc 09, wait until 5000000 us, signal, in  03fc 09, out 03fc 08";
        // There is no write after the signal: plain steps stop where they are, and RTS stays on as
        // it was asked for. Only a pulse or a hold has something to put back. SIGHUP gives 128 + 1
        // = 129.
        QTest::newRow("steps, the terminal closed in a wait")
            << QStringList{"COM1", "rts", "on", "1s", "dtr", "on", "1s", "rts", "off"} << SIGHUP
            << 1 << 129 << said(StepsInterruptedMessage("COM 1", 2, std::nullopt, SIGHUP))
            << "in  03fc 08, out 03fc 0a, wait until 1000000 us, signal";
        // The first sleep passes and the second, after the last step, is cut short. It would have
        // ended at 1 s + 2 s = 3000000 us. Although no step was left to make, the run still
        // reports the interruption, with 128 + 3 = 131.
        QTest::newRow("steps, quit in their last wait")
            << QStringList{"COM1", "rts", "on", "1s", "rts", "off", "2s"} << SIGQUIT << 2 << 131
            << said(StepsInterruptedMessage("COM 1", 4, std::nullopt, SIGQUIT))
            << "in  03fc 08, out 03fc 0a, wait until 1000000 us, in  03fc 0a, out 03fc 08, wait "
               "until 3000000 us, signal";
        // A hold uses the other kind of wait, so the count of sleeps is 0 and the signal comes
        // from happenings. Ctrl-Z ends the run here instead of stopping it, as a stopped run would
        // leave the line on: 128 + 20 = 148.
        QTest::newRow("held, Ctrl-Z") << QStringList{"COM1", "rts", "held"} << SIGTSTP << 0 << 148
                                      << said(HoldInterruptedMessage("COM 1", Line::RTS, SIGTSTP))
                                      << "in  03fc 08, out 03fc 0a, await 180000 ms, in  03fc 0a, "
                                         "out 03fc 08";
        // The command is asked to end; at a terminal it has the signal itself.
        QTest::newRow("on while, the terminal closed")
            << QStringList{"COM1", "rts", "on", "while", "sleep", "30"} << SIGHUP << 0
            << 128 + SIGTERM << said(HoldInterruptedMessage("COM 1", Line::RTS, SIGHUP))
            << "in  03fc 08, out 03fc 0a, await news, in  03fc 0a, out 03fc 08";
    }
    void anInterruptedRunSwitchesOffWhatItHolds() {
        QFETCH(QStringList, arguments);
        QFETCH(int, signal);
        QFETCH(int, sleeps);
        QFETCH(int, status);
        QFETCH(QString, err);
        QFETCH(QString, accesses);
        // The fetched value has the same name as the member and hides it, hence this->. Run()
        // reads the member when the command asks which signal ended it.
        this->signal = signal;
        sleepsBeforeSignal = sleeps;
        happenings = {"interrupt"};
        const Ran ran = Run(arguments);
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.err, err);
        QCOMPARE(ran.accesses, accesses);
    }

    // hold-limit is read as every duration is: what the command would refuse holds no line,
    // rather than one held longer than asked.
    void theHoldLimitIsADurationOrNoLineIsHeld_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("accesses");
        // The row fills in its wait. Both readable limits, 90s and 1.5m, come to 90000 ms, so the
        // unit may be written either way.
        const QString held = "in  03fc 08, out 03fc 0a, await %1, in  03fc 0a, out 03fc 08";
        QTest::newRow("90s") << "90s" << 130 << held.arg("90000 ms");
        QTest::newRow("1.5m") << "1.5m" << 130 << held.arg("90000 ms");
        // "none" takes the limit away: the wait has no end, which Run() records as "hold -1". The
        // line is still switched off when the user interrupts.
        QTest::newRow("none") << "none" << 130
                              << "in  03fc 08, out 03fc 0a, hold -1, in  03fc 0a, "
                                 "out 03fc 08";
        // A space, more than a day, a sign, an exponent, a hexadecimal number, no unit, and
        // nothing at all. For each the expected accesses are empty, so the settings are read
        // before the port is touched.
        for (const char* unreadable : {"2 s", "25h", "-1s", "1e3ms", "0x3s", "3", ""}) {
            QTest::newRow(unreadable) << unreadable << 1 << "";
        }
    }
    void theHoldLimitIsADurationOrNoLineIsHeld() {
        QFETCH(QString, written);
        QFETCH(int, status);
        QFETCH(QString, accesses);
        const ConfigHome home;
        QDir().mkpath(home.filePath("rs232tavrel"));
        QFile settings(home.filePath("rs232tavrel/settings"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(("hold-limit = " + written + "\n").toUtf8());
        // Closed before the run, so that what was written has left the buffer of this QFile and
        // the command can read it from disk.
        settings.close();
        const Ran ran = Run({"COM1", "rts", "held"});
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.accesses, accesses);
        if (status == 1) {
            QVERIFY2(ran.err.startsWith("No line was held, as hold-limit in "
                                        "~/.config/rs232tavrel/settings, \"" +
                                        written + "\", cannot be read"),
                     qPrintable(ran.err));
        }
    }

    // --timing --json gives valid JSON of the steps made, however the run ended.
    void theTimingOfWhatWasMadeIsPrintedHoweverTheRunEnds() {
        const Ran cut = Run({"COM1", "--timing", "--json", "-"}, "rts on\nbogus\n");
        QCOMPARE(cut.status, StepsCutShort);
        QCOMPARE(QJsonDocument::fromJson(cut.out.toUtf8()).array().size(), 1);
        // The signal comes in the first sleep of the next run, which is the wait inside the pulse.
        sleepsBeforeSignal = 1;
        const Ran interrupted = Run({"COM1", "--timing", "--json", "rts", "pulse", "1s"});
        QCOMPARE(interrupted.status, 130);
        const QJsonArray made = QJsonDocument::fromJson(interrupted.out.toUtf8()).array();
        // Only "rts on" is listed. The switching off that follows an interruption is not one of
        // the steps asked for, so it has no timing, and the text must still be a closed array.
        QCOMPARE(made.size(), 1);
        QCOMPARE(made[0].toObject()["step"].toString(), "rts on");
    }

    // Once a port is set up, a run opens it without raising a line, and moves only those it
    // names: DTR, on before, stays on.
    void aLaterRunMovesOnlyTheLinesItNames_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("goes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("lines");
        // The open of a port that has been set up before: its attributes are read and found as the
        // set-up leaves them, so the tcsetattr, the second tcgetattr and the TIOCMGET of FirstOpen
        // do not come.
        const QStringList opened{Opening, "tcgetattr 7"};
        QTest::newRow("RTS on") << QStringList{"ttyUSB0", "rts", "on"} << false << 0 << ""
                                << "" << opened + QStringList{"TIOCMBIS 7 RTS", "close 7"}
                                << "DTR RTS -";
        QTest::newRow("its state")
            << QStringList{"ttyUSB0"} << false << 0
            << "txd unknown rts off dtr on cts off dsr off dcd off ri off\n"
            << "" << opened + QStringList{"TIOCMGET 7", "close 7"} << "DTR - -";
        QTest::newRow("held") << QStringList{"ttyUSB0", "hold"} << false << 0
                              << "Holding /dev/ttyUSB0 open until interrupted; its lines stay "
                                 "as they are.\n"
                              << "" << opened + QStringList{"close 7"} << "DTR - -";
        // Differs from the row above in how the wait ends: the device hangs up. That is a failure
        // with status 1 and a message, whereas an interruption is the normal end of a hold and
        // gives 0. The port is closed in both.
        QTest::newRow("held until it goes")
            << QStringList{"ttyUSB0", "hold"} << true << 1
            << "Holding /dev/ttyUSB0 open until interrupted; its lines stay as they are.\n"
            << QString::fromStdString(AsSentence(DeviceGoneMessage("/dev/ttyUSB0"))) + "\n"
            << opened + QStringList{"close 7"} << "DTR - -";
    }
    void aLaterRunMovesOnlyTheLinesItNames() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, goes);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QStringList, calls);
        QFETCH(QString, lines);
        // These lines leave the device as an earlier run would have: speed B0, no HUPCL, and DTR
        // on. The run takes the first two as the sign that the port is set up. DTR being on shows
        // whether it gets moved by accident.
        cfsetospeed(&tty.attributes, B0);
        tty.attributes.c_cflag &= ~HUPCL;
        tty.dtr = true;
        deviceGoesWhileHeld = goes;
        const Ran ran = Run(arguments);
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.out, out);
        QCOMPARE(ran.err, err);
        QCOMPARE(ran.calls, calls);
        // Three places, for DTR, RTS and the break, with "-" for one that is off. This is the
        // state after the port was closed, so it also shows that closing did not drop DTR.
        QCOMPARE(tty.Lines(), lines);
    }

    // The network is searched for a list, and for a name that the machine's and the user's
    // ports lack, alone: a run on COM 1 or a label waits on no search.
    void onlyAListOrAnUnknownNameSearchesTheNetwork() {
        machine = Machine();
        for (PortItem& item :
             NetworkItems({NetworkPort{NetworkAddress{"rack1.lab", 2001}, "Radio"}})) {
            machine.push_back(item);
        }
        // Kept apart from machine, so that "Bench radio" can be found only by a run that searches.
        // "Radio" is in machine, as one of the user's own ports.
        announced = NetworkItems(WithFound({}, {NetworkPort{NetworkAddress{"192.0.2.7", 3001},
                                                            "Bench radio", true, "rack1.local"}}));
        const std::pair<QStringList, int> runs[] = {
            {{"COM1", "rts", "on"}, 0},
            {{"Radio", "release"}, 0},
            {{"list"}, 1},
            {{"list", "--json"}, 1},
            {{"Bench radio", "release"}, 1},
            {{"Nowhere", "rts", "on"}, 1},
        };
        for (const auto& [arguments, searches] : runs) {
            // Run() adds to this count and nothing else sets it back, so it starts again for each
            // command line.
            searched = 0;
            const Ran ran = Run(arguments);
            QVERIFY2(searched == searches, qPrintable(arguments.join(' ')));
            // "Bench radio" gives 0, so the search found it, while "Nowhere" was searched for and
            // still is a usage error.
            QVERIFY2(ran.status == (arguments.first() == "Nowhere" ? 2 : 0), qPrintable(ran.err));
        }
        QVERIFY(Run({"list"}).out.contains("Bench radio"));
        announced.clear();
    }

    // A service announced by the name of a device, with no such device on this machine, is
    // never taken for it: the run says the machine has none, and searches nothing; the service
    // is listed as found, and named by its address.
    void aDevicesNameIsNeverLookedForOnTheNetwork() {
        machine = Machine();
        announced = machine;
        for (const char* name : {"ttyUSB5", "COM5", "/dev/ttyACM5"}) {
            for (PortItem& item : NetworkItems(WithFound(
                     {}, {NetworkPort{NetworkAddress{"192.0.2.7", 3001}, name, true, "x"}}))) {
                announced.push_back(item);
            }
        }
        // The announced names are now in the search results, and these runs must fail all the
        // same. A count of 0 shows that the decision is made from the shape of the name, before
        // any search.
        for (const char* name : {"ttyUSB5", "COM5", "/dev/ttyACM5"}) {
            searched = 0;
            const Ran ran = Run({name, "rts", "on"});
            QCOMPARE(ran.status, 2);
            QVERIFY2(ran.err.contains("this machine has none"), qPrintable(ran.err));
            QCOMPARE(searched, 0);
        }
        // The first column, the name to type, is the address, and the announced name is only shown
        // in the second. So the list never offers "ttyUSB5" as the name of something on the
        // network.
        QVERIFY(Run({"list"}).out.contains("rfc2217://192.0.2.7:3001\tttyUSB5\t-\tnetwork"));
    }

    // A name that two announced services share is refused as ambiguous, naming both and how to
    // choose; by its address each is one port. Whatever is announced, the JSON list parses.
    void aNameTwoServicesShareIsRefused() {
        FoundPorts found;
        Announcement genuine{
            "Lab radio", "rack1.local", "192.0.2.7", 3001, {"gensiostack=telnet(rfc2217),tcp"}};
        // The control character at the end of the name does not keep the two apart: it is gone
        // once the announcement is taken in. The product holds two bytes that are not valid UTF-8,
        // for the check that the JSON list still parses.
        Announcement twin{"Lab radio\x01",
                          "evil.local",
                          "192.0.2.66",
                          4001,
                          {"gensiostack=telnet(rfc2217),tcp", "product=\xff\xfe"}};
        QVERIFY(found.Announced(genuine));
        QVERIFY(found.Announced(twin));
        announced = Machine();
        for (PortItem& item : NetworkItems(WithFound({}, found.Ports()))) {
            announced.push_back(item);
        }
        // No port is chosen for the user and no connection is made, since either could be the
        // wrong device. Both addresses are in the message, and each is unambiguous when typed.
        const Ran ambiguous = Run({"Lab radio", "rts", "on"});
        QCOMPARE(ambiguous.status, 2);
        QVERIFY2(ambiguous.err.startsWith(
                     "rs232tavrel-line: \"Lab radio\" names more than one port, "
                     "rfc2217://192.0.2.7:3001 and rfc2217://192.0.2.66:4001: name the one you "
                     "mean by its address"),
                 qPrintable(ambiguous.err));
        QJsonParseError error{};
        QJsonDocument::fromJson(Run({"list", "--json"}).out.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(Run({"list"}).out.contains("Lab radio · rack1.local:3001"));
    }

    // A port its server announced is listed as found, with what the server says of the adapter
    // behind it, and is named by the name it was announced by.
    void aFoundPortIsListedAsFoundAndNamedByItsAnnouncedName() {
        using namespace TelnetComPort;
        ComPortServer script;
        // Passed by reference, so that the server answers from this very object. In other tests
        // script is changed or looked at while the server is in use, which would not work with a
        // copy.
        ScriptedServer server{std::ref(script)};
        std::vector<std::string> connected;
        // Called when the keeper wants a connection. It notes the address and gives a stream to
        // the scripted server, so no network is used, and the list of addresses shows when a
        // connection was made and how many there were.
        KeeperInProcess kept(tty, [&](const NetworkAddress& address, auto) {
            connected.push_back(address.Text());
            return server.Stream();
        });
        keeper = &kept;
        NetworkPort found{NetworkAddress{"192.0.2.7", 3001},
                          "Bench radio",
                          true,
                          "rack1.local",
                          {{"product", "FT232R USB UART"}, {"serial", "A50285BI"}}};
        machine = NetworkItems(WithFound({}, {found}));
        QCOMPARE(Run({"list", "--json"}).out,
                 "[\n {\"port\": \"rfc2217://192.0.2.7:3001\", \"item\": \"Bench radio\", "
                 "\"device\": \"\", \"route\": \"network\", \"kept\": false, \"kernel\": "
                 "\"rfc2217://192.0.2.7:3001: a serial port served over the network by "
                 "rack1.local:3001 · FT232R USB UART · serial number A50285BI\", \"found\": "
                 "\"mdns\", \"announced\": {\"product\": \"FT232R USB UART\", \"serial\": "
                 "\"A50285BI\"}}\n]\n");
        // Listing printed everything from the announcement alone. Connecting to a server just to
        // list it could open its port and move its lines.
        QVERIFY(connected.empty());
        QCOMPARE(Run({"Bench radio", "rts", "on"}).status, 0);
        QCOMPARE(connected, std::vector<std::string>{"rfc2217://192.0.2.7:3001"});
    }

    // A network port: listed without a connection; then the keeper's one connection carries
    // each run's one SET-CONTROL, for its line alone; the state asks the server; a line the
    // server leaves as it is, is said; release lets the connection go.
    void aNetworkPortIsKeptAndMovesOnlyTheLineEachRunNames() {
        using namespace TelnetComPort;
        ComPortServer script;
        ScriptedServer server{std::ref(script)};
        int connections = 0;
        KeeperInProcess kept(tty, [&](const NetworkAddress& address, auto) {
            ++connections;
            // An address other than the expected one gets no stream, so a run that went to the
            // wrong server would fail rather than pass unnoticed.
            return address.Text() == "rfc2217://rack1.lab:2001" ? server.Stream() : nullptr;
        });
        keeper = &kept;
        const NetworkPort radio{NetworkAddress{"rack1.lab", 2001}, "Radio"};
        machine = NetworkItems({radio});
        QCOMPARE(Run({"list"}).out, "rfc2217://rack1.lab:2001\tRadio\t-\tnetwork\trfc2217://"
                                    "rack1.lab:2001: a serial port served over the network by "
                                    "rack1.lab:2001\n");
        QCOMPARE(connections, 0);
        QCOMPARE(Run({"Radio", "rts", "on"}).status, 0);
        QCOMPARE(Run({"rfc2217://rack1.lab:2001", "dtr", "off"}).status, 0);
        QCOMPARE(Run({"Radio", "txd", "pulse", "10ms"}).status, 0);
        QCOMPARE(connections, 1);
        // What the server heard in three runs over one connection. The first DtrOff comes ahead of
        // RtsOn and so belongs to the first run, though that run names RTS alone; the second
        // DtrOff is the second run's own. The pulse gives BreakOn and BreakOff. The offer and the
        // request for input reports appear once.
        const std::vector<std::string> heard{Offer(),
                                             ReportInputs(),
                                             SetControl(Control::DtrOff),
                                             SetControl(Control::RtsOn),
                                             SetControl(Control::DtrOff),
                                             SetControl(Control::BreakOn),
                                             SetControl(Control::BreakOff)};
        QCOMPARE(server.Heard(), heard);
        QCOMPARE(Run({"Radio"}).out, "txd off rts on dtr off cts on dsr on dcd off ri off\n");
        QCOMPARE(Run({"Radio", "wait", "dsr", "on", "1s"}).status, 0);
        // From here the server no longer answers questions about its lines. The state printed is
        // the same as before because it now comes from what the earlier runs set, and the message
        // says so.
        script.tellsState = false;
        const Ran unreported = Run({"Radio"});
        QCOMPARE(unreported.out, "txd off rts on dtr off cts on dsr on dcd off ri off\n");
        QCOMPARE(unreported.err,
                 "The serial server at rack1.lab:2001 does not report the state of RTS and DTR, "
                 "so they are shown as this program last set them, and as unknown where it has "
                 "not.\n");
        QVERIFY(Run({"list", "--json"}).out.contains("\"route\": \"network\", \"kept\": true"));
        // The server now answers but keeps its lines as they are. The run compares the answer with
        // what it asked for and fails, where otherwise it would report a switch that never took
        // place.
        script.stubborn = true;
        const Ran refused = Run({"Radio", "dtr", "on"});
        QCOMPARE(refused.status, 1);
        QCOMPARE(refused.err,
                 "The serial server at rack1.lab:2001 did not turn DTR on: it answered "
                 "that the line is off. Its port may lack that line, or its settings "
                 "keep it as it is.\n");
        QCOMPARE(Run({"Radio", "release"}).out,
                 "Let go of the connection to rfc2217://rack1.lab:2001; its server may now close "
                 "the port, which can drop its lines.\n");
        QCOMPARE(Run({"list"}).out.count("kept"), 0);
        // Counted again at the end: the readings, the wait, the refused switch and the release all
        // went over the connection that the first run opened.
        QCOMPARE(connections, 1);
    }

    // A server that answers every SET-CONTROL with its flow control, whatever the line: each run
    // through the keeper switches exactly its line at once, the state read gives the lines as
    // set and says so, and wait, watch and release go on as with any server.
    void aServerOfItsOwnDialectServesEveryRun() {
        using namespace TelnetComPort;
        ComPortServer script;
        script.answersAll = 1;
        ScriptedServer server{std::ref(script)};
        KeeperInProcess kept(tty, [&](const NetworkAddress&, auto) { return server.Stream(); });
        keeper = &kept;
        machine = NetworkItems({NetworkPort{NetworkAddress{"rack1.lab", 2001}, "Radio"}});
        // The real clock, not Clock(), as the server's answers come in real time. If an odd answer
        // were not recognised, each run would wait until the server's time was up, and the limit
        // of 5 s below would be passed.
        const auto start = std::chrono::steady_clock::now();
        QCOMPARE(Run({"Radio", "rts", "on"}).status, 0);
        QVERIFY(script.rts && !script.dtr);
        QCOMPARE(Run({"Radio", "dtr", "on"}).status, 0);
        QVERIFY(script.rts && script.dtr);
        QCOMPARE(Run({"Radio", "txd", "on"}).status, 0);
        QVERIFY(script.breakOn);
        const Ran read = Run({"Radio"});
        QCOMPARE(read.out, "txd on rts on dtr on cts on dsr on dcd off ri off\n");
        QVERIFY2(read.err.contains("does not report the state of RTS and DTR"),
                 qPrintable(read.err));
        QCOMPARE(Run({"Radio", "wait", "dsr", "on", "1s"}).status, 0);
        // Ends the watch at its first wait, once the inputs have been printed. Happen() leaves
        // this entry in the list, so later waits would be interrupted too.
        happenings = {"interrupt"};
        const Ran watched = Run({"Radio", "watch"});
        QCOMPARE(watched.status, 0);
        QVERIFY2(watched.out.contains("dsr on"), qPrintable(watched.out));
        QCOMPARE(Run({"Radio", "dtr", "off"}).status, 0);
        QVERIFY(script.rts && !script.dtr);
        QVERIFY2(std::chrono::steady_clock::now() - start < std::chrono::seconds(5),
                 "a run waited out the server's time");
        const std::vector<std::string> heard = server.Heard();
        // The request went out a single time. An answer in the server's own dialect must not make
        // the keeper ask again.
        QCOMPARE(std::count(heard.begin(), heard.end(), SetControl(Control::DtrOn)), 1);
        QCOMPARE(Run({"Radio", "release"}).status, 0);
        QCOMPARE(Run({"list"}).out.count("kept"), 0);
    }

    // A connection the keeper holds for a port named by its address alone, in no list, is
    // listed all the same, and said to be kept.
    void aKeptConnectionNamedByItsAddressIsListed() {
        ScriptedServer server{ComPortServer{}};
        KeeperInProcess kept(tty, [&](const NetworkAddress&, auto) { return server.Stream(); });
        keeper = &kept;
        // The address is in neither machine nor announced, so what the lists below show of it can
        // come from the keeper alone. After the release it is gone from the list again.
        QCOMPARE(Run({"rfc2217://rack1.lab:2001", "rts", "on"}).status, 0);
        QVERIFY2(Run({"list"}).out.contains("rfc2217://rack1.lab:2001\trfc2217://rack1.lab:2001\t-"
                                            "\tnetwork\t"),
                 qPrintable(Run({"list"}).out));
        QVERIFY(Run({"list"}).out.contains("kept open"));
        const QString json = Run({"list", "--json"}).out;
        QVERIFY2(json.contains("{\"port\": \"rfc2217://rack1.lab:2001\", \"item\": "
                               "\"rfc2217://rack1.lab:2001\"") &&
                     json.contains("\"route\": \"network\", \"kept\": true"),
                 qPrintable(json));
        QCOMPARE(Run({"rfc2217://rack1.lab:2001", "release"}).status, 0);
        QVERIFY(!Run({"list"}).out.contains("rack1.lab"));
    }

    // A wait on a network port connects and follows the server's reports: it asks the server
    // nothing, so a server that never answers such questions costs it nothing.
    void aWaitAsksTheServerNothing() {
        using namespace TelnetComPort;
        ComPortServer script;
        script.tellsState = false;
        ScriptedServer server{std::ref(script)};
        KeeperInProcess kept(tty, [&](const NetworkAddress&, auto) { return server.Stream(); });
        keeper = &kept;
        machine = NetworkItems({NetworkPort{NetworkAddress{"rack1.lab", 2001}, "Radio"}});
        QCOMPARE(Run({"Radio", "wait", "dsr", "on", "1s"}).status, 0);
        const std::vector<std::string> heard = server.Heard();
        // The three questions are the ones this server would leave unanswered. One of them among
        // what it heard would mean that the wait asks after the output lines, which it does not
        // need.
        for (const Control question : {Control::AskBreak, Control::AskDtr, Control::AskRts}) {
            QVERIFY(std::find(heard.begin(), heard.end(), SetControl(question)) == heard.end());
        }
    }

    // With no keeper, a wait's own connection to a server that never answers ends by the wait's
    // limit, not the network's longer one, and says it failed.
    void aWaitWithoutAKeeperEndsByItsLimit() {
        // The listener takes connections but never says a word, so connecting succeeds and the
        // offer then goes unanswered. With no keeper set, the run makes this connection itself.
        const Listener silent(1);
        QVERIFY(silent.fd);
        machine = NetworkItems({NetworkPort{NetworkAddress{"127.0.0.1", silent.Port()}, "Radio"}});
        const auto start = std::chrono::steady_clock::now();
        const Ran ran = Run({"Radio", "wait", "dsr", "on", "300ms"});
        // Measured in real time. Half of the network's patience leaves plenty of room for a slow
        // machine, and still fails if the run waited for that instead of its own 300 ms.
        QVERIFY(std::chrono::steady_clock::now() - start < NetworkPatience / 2);
        QCOMPARE(ran.status, WaitFailed);
        QVERIFY2(ran.err.contains("did not answer within"), qPrintable(ran.err));
    }

    // The line broker is started for a run that may reach a port's registers alone.
    void onlyARunThatMayReachRegistersStartsTheBroker_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("broker");
        // The name decides in most rows: USB and ACM devices and addresses never lead to
        // registers, COM names and ttyS devices may. "Radio" could be a label for any port, so the
        // broker is started for it. The list needs it too, because it prints each port's route.
        const std::pair<QStringList, bool> rows[] = {
            {{"--help"}, false},
            {{}, false},
            {{"--version"}, false},
            {{"ttyUSB0", "rts", "sideways"}, false},
            {{"release"}, false},
            {{"ttyUSB0", "rts", "on"}, false},
            {{"/dev/ttyACM0", "-"}, false},
            {{"ttyAMA0", "dtr", "off"}, false},
            {{"ttyUSB0", "release"}, false},
            {{"rfc2217://rack1.lab:2001", "rts", "on"}, false},
            {{"rfc2217s://rack1.lab:2001", "watch"}, false},
            {{"list"}, true},
            {{"list", "--json"}, true},
            {{"COM1", "rts", "on"}, true},
            {{"com2"}, true},
            {{"ttyS4", "txd", "pulse", "10ms"}, true},
            {{"/dev/ttyS0", "wait", "cts", "on", "1s"}, true},
            {{"Radio", "dtr", "on"}, true},
        };
        for (const auto& [arguments, broker] : rows) {
            QTest::newRow(qPrintable(arguments.join(' '))) << arguments << broker;
        }
    }
    void onlyARunThatMayReachRegistersStartsTheBroker() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, broker);
        std::vector<std::string> words;
        for (const QString& word : arguments) {
            words.push_back(word.toStdString());
        }
        int launched = 0;
        const std::unique_ptr<PortAccess> registers =
            RegistersFor(CommandGrammar::ReadLineArguments(words), [&] {
                ++launched;
                return std::make_unique<SimulatedUart>(std::vector<std::uint16_t>{0x3F8});
            });
        // Checks the count as well as the access that comes back. The second comparison shows that
        // the launched one is really handed on, and that without a launch the registers count as
        // out of reach.
        QCOMPARE(launched, broker ? 1 : 0);
        QCOMPARE(registers->Reachable(false), std::optional(broker));
    }

    // A run naming an adapter by its node, or a network port by its address, reads no list;
    // another port's, or a name the list must say, does. What the adapter calls itself is found
    // out only for a message that names it.
    void aPortWhoseNameSaysItAllIsFoundWithoutTheList() {
        named = [](const std::string& port) -> std::optional<PortItem> {
            if (port != "ttyUSB0" && port != "/dev/ttyUSB0") {
                return std::nullopt;
            }
            // Has the device and its path and nothing else, as a node's name tells no more. That
            // is why a message about the adapter has to ask for its name separately.
            return PortItem{"ttyUSB0", 0, {}, "/dev/ttyUSB0"};
        };
        const std::pair<QStringList, int> runs[] = {
            {{"ttyUSB0", "rts", "on"}, 0},
            {{"/dev/ttyUSB0", "dtr", "on"}, 0},
            {{"rfc2217://rack1.lab:2001", "release"}, 0},
            {{"COM1", "rts", "on"}, 1},
            // Read, and never looked for on the network: a device's name is this machine's.
            {{"ttyUSB7", "rts", "on"}, 1},
            {{"list"}, 1},
        };
        for (const auto& [arguments, lists] : runs) {
            // Counts plain lists and lists that include a search, as both functions in Run() add
            // to it. So the 1 for "list" also shows that the list was not read twice.
            listed = 0;
            Run(arguments);
            QVERIFY2(listed == lists, qPrintable(arguments.join(' ')));
        }
        QCOMPARE(tty.Lines(), "DTR RTS -");
        QCOMPARE(adapterNamed, 0);
        // Makes the break fail, which gives a message that names the adapter. The runs before it
        // succeeded and never asked for the name, so the count goes from 0 to exactly 1 here.
        tty.failures["TIOCSBRK"] = EINVAL;
        QVERIFY(
            Run({"ttyUSB0", "txd", "on"})
                .err.startsWith("The adapter FT232R USB UART (FTDI) at /dev/ttyUSB0 cannot hold "
                                "TxD in break"));
        QCOMPARE(adapterNamed, 1);
        // init() does not renew this member. Left in place, it would answer for ttyUSB0 in the
        // later tests, without the list they set up.
        named = nullptr;
    }

    // The TLS library is loaded by a run on a secure port alone: not by a list, a local port's
    // run or a plain network port's.
    void theTlsLibraryIsLoadedForASecurePortOnly() {
        const Listener silent(4);
        QVERIFY(silent.fd);
        const QString where = "://127.0.0.1:" + QString::number(silent.Port());
        // The secure port must come last: the question is whether the library is in the process,
        // and once it is loaded the runs after it would see it too.
        const std::pair<QStringList, bool> runs[] = {
            {{"list"}, false},
            {{"ttyUSB0", "rts", "on"}, false},
            {{"rfc2217" + where, "wait", "dsr", "on", "100ms"}, false},
            {{"rfc2217s" + where, "wait", "dsr", "on", "100ms"}, true},
        };
        for (const auto& [arguments, loaded] : runs) {
            // The result is not looked at, as the two network runs end at their limit of 100 ms
            // against a server that stays silent. What matters is how far they got, which is far
            // enough to need the library or not.
            Run(arguments);
            QVERIFY2(TlsLoaded() == loaded, qPrintable(arguments.join(' ')));
        }
    }

    // Letting every port go says of a network port what may then happen to its lines.
    void releasingAllSaysANetworkPortsLinesMayDrop() {
        ScriptedServer server{ComPortServer{}};
        KeeperInProcess kept(tty, [&](const NetworkAddress&, auto) { return server.Stream(); });
        keeper = &kept;
        machine = NetworkItems({NetworkPort{NetworkAddress{"rack1.lab", 2001}, "Radio"}});
        QCOMPARE(Run({"Radio", "rts", "on"}).status, 0);
        QCOMPARE(Run({"release"}).out,
                 "Let go of the connection to rfc2217://rack1.lab:2001; its server may now close "
                 "the port, which can drop its lines.\n");
    }

    // With a keeper, runs one after another, on a driver that lowers both lines at an open:
    // the first sets the port up, and each later one moves only its line, with one call on the
    // keeper's open, and reads with none; TxD is known once set; the list says it is kept, and
    // release lets it go, its lines as they are.
    void aKeptPortMovesOnlyTheLineEachRunNames() {
        tty.dropsAtOpen = true;
        KeeperInProcess kept(tty);
        keeper = &kept;
        // Clears the driver's log first, since Run() returns all of it and the log grows over the
        // runs of a test. Status, output, errors and calls go into one list, so that a single
        // comparison covers a run.
        const auto ran = [&](const QStringList& arguments) {
            tty.log.clear();
            const Ran result = Run(arguments);
            return QStringList{QString::number(result.status), result.out, result.err} +
                   result.calls;
        };
        // The keeper's own open is descriptor 7, and the run works through 8, which it closes as
        // it ends. The port stays open at 7, so the driver has no new open at which to lower the
        // lines.
        QCOMPARE(ran({"ttyUSB0", "rts", "on"}), QStringList({"0", "", ""}) + FirstOpen +
                                                    QStringList({"TIOCMBIS 8 RTS", "close 8"}));
        QCOMPARE(ran({"ttyUSB0", "dtr", "on"}),
                 QStringList({"0", "", "", "TIOCMBIS 8 DTR", "close 8"}));
        QCOMPARE(ran({"ttyUSB0"}),
                 QStringList({"0", "txd unknown rts on dtr on cts off dsr off dcd off ri off\n", "",
                              "TIOCMGET 8", "close 8"}));
        // TxD becomes known from here on. The driver cannot be asked for the break, but the keeper
        // remembers that this run set it, so the next state prints "txd on" where the one before
        // printed "unknown".
        QCOMPARE(ran({"ttyUSB0", "txd", "on"}),
                 QStringList({"0", "", "", "TIOCSBRK 8", "close 8"}));
        QCOMPARE(ran({"ttyUSB0"}),
                 QStringList({"0", "txd on rts on dtr on cts off dsr off dcd off ri off\n", "",
                              "TIOCMGET 8", "close 8"}));
        QVERIFY(ran({"list"})[1].contains(
            "ttyUSB0\tttyUSB0\t/dev/ttyUSB0\tdriver\tttyUSB0 · FT232R USB UART · FTDI · serial "
            "number A50285BI · kept open\n"));
        QVERIFY(ran({"list", "--json"})[1].contains("\"route\": \"driver\", \"kept\": true"));
        QCOMPARE(ran({"COM1", "release"}),
                 QStringList(
                     {"0", "COM 1 is switched in its UART's registers: nothing keeps it.\n", ""}));
        QCOMPARE(ran({"ttyUSB0", "release"}),
                 QStringList({"0", "Let go of /dev/ttyUSB0; the lines stay as they are.\n", "",
                              "close 7"}));
        // Looked at after the keeper closed the port: both lines and the break are still on, just
        // as the message of the release promised.
        QCOMPARE(tty.Lines(), "DTR RTS break");
        QCOMPARE(ran({"ttyUSB0", "release"}),
                 QStringList({"0", "/dev/ttyUSB0 is not kept.\n", ""}));
        QCOMPARE(ran({"ttyUSB0", "dtr", "on"})[0], "0");
        QCOMPARE(ran({"release"}),
                 QStringList({"0", "Let go of /dev/ttyUSB0; the lines stay as they are.\n", "",
                              "close 7"}));
        QCOMPARE(ran({"release"}), QStringList({"0", "No port is kept.\n", ""}));
        // One for each run that worked on the adapter: RTS, DTR, the state, TxD, the state again,
        // and DTR after the release. Lists and releases do not ask for the port to be kept.
        QCOMPARE(kept.asked["keep"], 6);
        QVERIFY(kept.ports.Empty());
    }

    // What the command's waits end at: a signal to end, news, the time, or the device hanging
    // up, as a pulled-out adapter does; the data the device receives is not it.
    void theWaitsEndOnASignalNewsATimeOrTheDeviceGoing() {
        // SIGTERM held back, and sent to this thread alone, so that it ends a wait, never the
        // test; a wait that misses the hang-up is ended by it after a generous while, and fails.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        // Blocked before the other thread starts, so that thread inherits the mask and cannot take
        // the signal either. Blocked also means that a SIGTERM stays pending until a wait looks
        // for it.
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        const pthread_t self = pthread_self();
        std::promise<void> done;
        // The waits below have no time limit, so one that misses its event would hang the test.
        // After 60 s this thread sends the signal that ends such a wait, and the comparison then
        // fails with the wrong result.
        auto watchdog = std::async(std::launch::async, [self, ended = done.get_future()] {
            if (ended.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
                pthread_kill(self, SIGTERM);
            }
        });
        Waiting waiting;
        int device[2];
        // A socket pair plays the device: closing the far end makes the near one hang up, as a
        // serial port does when its adapter is pulled out.
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, device) == 0);
        QCOMPARE(write(device[1], "data", 4), ssize_t(4));
        int news[2];
        QVERIFY(pipe2(news, O_CLOEXEC) == 0);
        // There is unread data on the device and no news, and the deadline has already passed. The
        // answer must be that the time is up, for data alone is no reason to wake.
        const Woken quiet = waiting.Until(device[0], news[0], std::chrono::steady_clock::now());
        QCOMPARE(write(news[1], "!", 1), ssize_t(1));
        // No deadline this time, so only the byte written to the pipe can end it. The device's
        // data is still unread and still must not count.
        const Woken told = waiting.Until(device[0], news[0], std::nullopt);
        close(news[0]);
        close(news[1]);
        close(device[1]);
        const Woken gone = waiting.Until(device[0], -1, std::nullopt);
        done.set_value();
        watchdog.wait();
        close(device[0]);
        // The results are compared only now because QCOMPARE leaves the function when it fails. By
        // this point the other thread has ended and the descriptors are closed.
        QCOMPARE(quiet, Woken::TimeUp);
        QCOMPARE(told, Woken::Notice);
        QVERIFY2(gone == Woken::HungUp, "the device's hang-up went unseen");

        // Sent before the wait, and held back meanwhile, as one sent during it would be.
        pthread_kill(self, SIGTERM);
        QCOMPARE(waiting.Until(-1, -1, std::nullopt), Woken::Interrupted);
        sigset_t pending;
        sigpending(&pending);
        // The wait must have taken the signal, not just noticed it. Were it still pending, the
        // unblocking below would deliver it and end the test program.
        QVERIFY(!sigismember(&pending, SIGTERM));
        pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
    }

    // What an adapter says of itself reaches the JSON list as valid JSON strings.
    void theJsonListQuotesWhatAdaptersSay_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("a quote") << "USB \"UART\""
                                 << "USB \\\"UART\\\"";
        QTest::newRow("a backslash") << "COM\\USB"
                                     << "COM\\\\USB";
        QTest::newRow("a tab and a newline") << "a\tb\n"
                                             << "a\\u0009b\\u000a";
        QTest::newRow("beyond ASCII, as it is") << "Gerät"
                                                << "Gerät";
    }
    void theJsonListQuotesWhatAdaptersSay() {
        QFETCH(QString, product);
        QFETCH(QString, quoted);
        machine = ListPorts({}, {{"ttyUSB0", "/dev/ttyUSB0", product.toStdString(), "", ""}});
        const Ran ran = Run({"list", "--json"});
        QCOMPARE(ran.status, 0);
        QVERIFY2(ran.out.contains("\"kernel\": \"ttyUSB0 · " + quoted + "\"}"),
                 qPrintable(ran.out));
    }

    // Every line, the inputs read once each through the broker's one read of the Modem Status
    // Register, and never while the kernel's driver has the port open (its interrupts enabled,
    // or its divisor latch open).
    void theStateIsReadFromTheRegisters_data() {
        QTest::addColumn<int>("lcr");
        QTest::addColumn<int>("mcr");
        QTest::addColumn<int>("ier");
        QTest::addColumn<int>("msr");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("err");
        QTest::newRow("all off") << 0x03 << 0x08 << 0x00 << 0x00
                                 << "txd off rts off dtr off cts off dsr off dcd off ri off\n"
                                 << "";
        // 43 is the word format 03 with the break bit 40. 0B has DTR 01 and RTS 02 set. F0 is CTS
        // 10, DSR 20, RI 40 and DCD 80, so each of the seven lines is on.
        QTest::newRow("all on") << 0x43 << 0x0B << 0x00 << 0xF0
                                << "txd on rts on dtr on cts on dsr on dcd on ri on\n"
                                << "";
        // 9F is DCD 80 and CTS 10, with the four low bits set. Those say that an input has changed
        // since the last read, not what its state is, and must not turn a line on.
        QTest::newRow("RTS, CTS and DCD, their change bits set")
            << 0x03 << 0x0A << 0x00 << 0x9F
            << "txd off rts on dtr off cts on dsr off dcd on ri off\n"
            << "";
        // 19 has bit 10 set beside DTR, a bit that is neither of the lines. The state printed must
        // come from the bits for DTR and RTS alone.
        QTest::newRow("TxD and DTR, DSR and RI") << 0x43 << 0x19 << 0x00 << 0x60
                                                 << "txd on rts off dtr on cts off dsr on dcd "
                                                    "off ri on\n"
                                                 << "";
        const QString withDriver =
            "The inputs of COM 1 are not read while the kernel's serial driver has the port "
            "open, as reading them would take from it the changes it waits for. Close the "
            "program that has it open, then ask again.\n";
        QTest::newRow("the driver's open: interrupts on")
            << 0x03 << 0x0B << 0x01 << 0x30
            << "txd off rts on dtr on cts unknown dsr unknown dcd unknown ri unknown\n"
            << withDriver;
        // With bit 80 of the line control register set, base + 1 is the divisor and no longer the
        // interrupt enable register. So the driver's use of the port cannot be told from there,
        // and the inputs count as unreadable.
        QTest::newRow("the driver setting the speed") << 0x83 << 0x08 << 0x00 << 0x30
                                                      << "txd off rts off dtr off cts unknown "
                                                         "dsr unknown dcd unknown ri unknown\n"
                                                      << withDriver;
    }
    void theStateIsReadFromTheRegisters() {
        QFETCH(int, lcr);
        QFETCH(int, mcr);
        QFETCH(int, ier);
        QFETCH(int, msr);
        QFETCH(QString, state);
        QFETCH(QString, err);
        uart.Poke(0x3FB, std::uint8_t(lcr));
        uart.Poke(0x3FC, std::uint8_t(mcr));
        uart.Poke(0x3F9, std::uint8_t(ier));
        uart.Poke(0x3FE, std::uint8_t(msr));
        const Ran ran = Run({"COM1"});
        QCOMPARE(ran.status, 0);
        QCOMPARE(ran.out, state);
        QCOMPARE(ran.err, err);
        const auto hex = [](int value) {
            return QStringLiteral("%1").arg(value, 2, 16, QChar('0'));
        };
        // The order is fixed. The line control register is read for the break and the modem
        // control register for RTS and DTR, then the line control register again, since it decides
        // whether the next address can be read.
        QString accesses =
            "in  03fb " + hex(lcr) + ", in  03fc " + hex(mcr) + ", in  03fb " + hex(lcr);
        if (!(lcr & 0x80)) {
            accesses += ", in  03f9 " + hex(ier);
            // Only the low four bits enable interrupts. The Modem Status Register clears its
            // change bits when read, so it is touched last and only when nothing waits for those
            // changes.
            if (!(ier & 0x0F)) {
                accesses += ", in  03fe " + hex(msr);
            }
        }
        QCOMPARE(ran.accesses, accesses);
        QVERIFY(std::none_of(uart.log.begin(), uart.log.end(),
                             [](const PortEvent& e) { return e.direction == PortEvent::Out; }));
    }

    void theStateIsGivenAsJson() {
        uart.Poke(0x3FE, 0x20);
        QCOMPARE(Run({"COM1", "--json"}).out,
                 "{\"txd\": false, \"rts\": false, \"dtr\": false, \"cts\": false, \"dsr\": "
                 "true, \"dcd\": false, \"ri\": false}\n");
        // TxD is null, not false, because a driver cannot say whether the break is on. A script
        // can so tell "off" from "not known".
        QCOMPARE(Run({"ttyUSB0", "--json"}).out,
                 "{\"txd\": null, \"rts\": false, \"dtr\": false, \"cts\": false, \"dsr\": "
                 "false, \"dcd\": false, \"ri\": false}\n");
    }

    // The watch prints the inputs, then each change with its time; the wait ends as soon as the
    // line is there, or once the limit has passed. A driver's news is waited for where it gives
    // it, checked each second all the same; elsewhere the lines are read ten times a second.
    // Nothing is written, and no output line moves.
    void theInputsAreWatchedAndWaitedFor_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("happenings");
        QTest::addColumn<bool>("notifies");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("waits");
        const auto row = [](const char* name, QStringList arguments, QStringList happenings,
                            bool notifies, int status, QString out, QString err, QString waits) {
            QTest::newRow(name) << arguments << happenings << notifies << status << out << err
                                << waits;
        };
        // Every watch first prints the four inputs as it finds them, all with the time of the
        // start. The changes in a row are added after this.
        const QString start = "2026-12-16T10:00:00.000+00:00 cts off\n"
                              "2026-12-16T10:00:00.000+00:00 dsr off\n"
                              "2026-12-16T10:00:00.000+00:00 dcd off\n"
                              "2026-12-16T10:00:00.000+00:00 ri off\n";
        // Four events and then the interruption make five waits. News comes without moving the
        // clock, so both changes carry the starting time, while the empty event lets the wait run
        // its full second, which puts the last change at 01.000.
        row("an adapter's news, a loopback's DSR and DCD together", {"ttyACM0", "watch"},
            {"dsr on", "dcd on", "", "dsr off"}, true, 0,
            start + "2026-12-16T10:00:00.000+00:00 dsr on\n"
                    "2026-12-16T10:00:00.000+00:00 dcd on\n"
                    "2026-12-16T10:00:01.000+00:00 dsr off\n",
            "", "await news, await news, await news, await news, await news");
        // The first wait ends with the driver's refusal to give news and uses up no event. Then
        // come waits of 100 ms: CTS at 100 ms, nothing at 200 ms, RI at 300 ms, and the
        // interruption in the fourth.
        row("an adapter without news, read ten times a second", {"ttyACM0", "watch"},
            {"cts on", "", "ri on"}, false, 0,
            start + "2026-12-16T10:00:00.100+00:00 cts on\n"
                    "2026-12-16T10:00:00.300+00:00 ri on\n",
            "", "await news, await 100 ms, await 100 ms, await 100 ms, await 100 ms");
        row("as JSON lines", {"ttyACM0", "watch", "--json"}, {"ri on"}, true, 0,
            "{\"time\": \"2026-12-16T10:00:00.000+00:00\", \"line\": \"cts\", \"on\": false}\n"
            "{\"time\": \"2026-12-16T10:00:00.000+00:00\", \"line\": \"dsr\", \"on\": false}\n"
            "{\"time\": \"2026-12-16T10:00:00.000+00:00\", \"line\": \"dcd\", \"on\": false}\n"
            "{\"time\": \"2026-12-16T10:00:00.000+00:00\", \"line\": \"ri\", \"on\": false}\n"
            "{\"time\": \"2026-12-16T10:00:00.000+00:00\", \"line\": \"ri\", \"on\": true}\n",
            "", "await news, await news");
        row("pulled out while watched", {"ttyACM0", "watch"}, {"dsr on", "unplug"}, true, 1,
            start + "2026-12-16T10:00:00.000+00:00 dsr on\n",
            "The serial port /dev/ttyACM0 is gone: it was unplugged, or its driver let it go. "
            "Plug it in again, then try once more.\n",
            "await news, await news");
        // A UART gives no news to this program, so the waits are of 100 ms from the start. Each
        // look reads three registers: line control and interrupt enable to see whether the driver
        // is using the port, then the modem status, where CTS is 10.
        row("a UART's registers", {"COM2", "watch"}, {"cts on"}, true, 0,
            start + "2026-12-16T10:00:00.100+00:00 cts on\n", "",
            "in  02fb 03, in  02f9 00, in  02fe 00, await 100 ms, in  02fb 03, in  02f9 00, "
            "in  02fe 10, await 100 ms");
        row("waited for, already there", {"COM2", "wait", "cts", "off", "5s"}, {}, true, 0, "", "",
            "in  02fb 03, in  02f9 00, in  02fe 00");
        row("waited for, it comes", {"ttyACM0", "wait", "DSR", "on", "5s"},
            {"", "cts on", "dsr on"}, true, 0, "", "", "await news, await news, await news");
        // News of another input does not end the wait. The first wait ends at once with DSR, the
        // second runs to 1 s, and the third is cut to end at the limit of 1.5 s instead of at 2 s.
        row("waited for, the limit passes", {"ttyACM0", "wait", "dcd", "on", "1.5s"},
            {"dsr on", "", ""}, true, 1, "", "DCD of /dev/ttyACM0 did not turn on within 1.5s.\n",
            "await news, await news, await news");
        // After the refusal the waits are 100, 100 and 50 ms: the last is shortened so that the
        // limit of 250 ms is kept to.
        row("waited for without news, the limit between two reads",
            {"ttyACM0", "wait", "ri", "on", "250ms"}, {"", "", "", ""}, false, 1, "",
            "RI of /dev/ttyACM0 did not turn on within 250ms.\n",
            "await news, await 100 ms, await 100 ms, await 50 ms");
        // Status 3 keeps a wait that was broken off apart from one that reached its limit, which
        // gives 1. A script can then tell "it did not come" from "nobody knows".
        row("waited for, interrupted", {"ttyACM0", "wait", "cts", "on", "5s"}, {"interrupt"}, true,
            3, "", "Interrupted while waiting for CTS of /dev/ttyACM0 to turn on.\n", "await news");
        row("waited for, pulled out", {"ttyACM0", "wait", "cts", "on", "5s"}, {"unplug"}, true, 3,
            "",
            "The serial port /dev/ttyACM0 is gone: it was unplugged, or its driver let it go. "
            "Plug it in again, then try once more.\n",
            "await news");
    }
    void theInputsAreWatchedAndWaitedFor() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, happenings);
        QFETCH(bool, notifies);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, waits);
        machine = ListPorts({{"ttyS1", 0x2F8, 0, 4, 3, 0, false, "/dev/ttyS1"}},
                            {{"ttyACM0", "/dev/ttyACM0", "Board", "Maker", "1"}});
        // Hidden by the fetched value of the same name, hence this->. Happen() takes the entries
        // from the member one after another.
        this->happenings = happenings;
        tty.notifies = notifies;
        const Ran ran = Run(arguments);
        QCOMPARE(ran.out, out);
        QCOMPARE(ran.err, err);
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.accesses, waits);
        QVERIFY2(std::all_of(ran.calls.begin(), ran.calls.end(),
                             [](const QString& call) {
                                 return !call.startsWith("TIOCMBI") &&
                                        !call.startsWith("TIOCSBRK") &&
                                        !call.startsWith("TIOCCBRK");
                             }),
                 qPrintable(ran.calls.join(", ")));
    }

    // With the driver's news, the check each second asks the driver's counts of changes, and
    // reads only where they moved: on some adapters each read is a request to the chip.
    void aQuietCheckReadsNothing() {
        machine = ListPorts({}, {{"ttyACM0", "/dev/ttyACM0", "Board", "Maker", "1"}});
        happenings = {"", "", "dsr on"};
        const Ran ran = Run({"ttyACM0", "watch"});
        // Two quiet seconds, the news of DSR and the interruption make four waits. Had each check
        // read the lines, there would be two TIOCMGET more than the three expected below.
        QCOMPARE(ran.accesses, "await news, await news, await news, await news");
        // The set-up's, the first look's, and the one after the news.
        QCOMPARE(ran.calls.count("TIOCMGET 7"), 3);
        QVERIFY(ran.out.endsWith("2026-12-16T10:00:02.000+00:00 dsr on\n"));
    }

    void inputUsageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("an output line") << QStringList{"COM1", "wait", "rts", "on", "1s"}
                                        << "unknown input \"rts\": use cts, dsr, dcd or ri";
        QTest::newRow("no limit")
            << QStringList{"COM1", "wait", "dsr", "on"}
            << "wait takes an input, a state and a limit, like wait dsr on 5s";
        QTest::newRow("a bad limit")
            << QStringList{"COM1", "wait", "dsr", "on", "soon"}
            << "unknown duration \"soon\": give one like 100ms, 1.5s or 250us";
        QTest::newRow("a limit of nothing")
            << QStringList{"COM1", "wait", "dsr", "on", "0s"}
            << "duration \"0s\" out of range: more than nothing, a day at most";
        QTest::newRow("a bad state") << QStringList{"COM1", "wait", "dsr", "high", "1s"}
                                     << "unknown state \"high\": use on or off";
        QTest::newRow("watch, something after")
            << QStringList{"COM1", "watch", "cts"} << "unknown argument \"cts\" after watch";
    }
    void inputUsageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const Ran ran = Run(arguments);
        QCOMPARE(ran.status, 2);
        QCOMPARE(ran.err,
                 "rs232tavrel-line: " + error + "\n" + QString::fromStdString(LineUsage()));
        QCOMPARE(ran.accesses, "");
        QCOMPARE(ran.calls, QStringList());
    }

    // A preset names the adapter by its identity, in the user's file, enables the keeper's start
    // with each session and tells the keeper: nothing of the port moves, and nothing is opened.
    // The list then says it, and none takes it away again.
    void aPresetIsKeptForItsAdapterAndMovesNothing() {
        const ConfigHome config;
        const SerialAdapter adapter{"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART",
                                    "FTDI",    "A50285BI",     "0403:6001",
                                    "1-2",     "ftdi_sio"};
        machine = ListPorts({}, {adapter});
        KeeperInProcess kept(tty);
        keeper = &kept;
        // The port is named in small letters and the lines in mixed case, and the answer gives the
        // lines in capitals. That no driver call was made shows that the port is not even opened.
        Ran ran = Run({"ttyUSB0", "preset", "RTS", "off", "dtr", "on"});
        QCOMPARE(ran.status, 0);
        QCOMPARE(ran.out, "ttyUSB0 is given RTS off, DTR on as it is plugged in, from its next "
                          "plug-in on; its lines now stay as they are.\n");
        QCOMPARE(ran.err, "");
        QCOMPARE(ran.calls, QStringList());
        QCOMPARE(kept.asked["presets"], 1);
        QFile file(config.filePath("rs232tavrel/presets"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The adapter is written by its USB ids and serial number, not as ttyUSB0, a name that can
        // belong to another adapter after the next plug-in.
        QVERIFY(file.readAll().endsWith("\n0403:6001 serial A50285BI rts off dtr on\n"));
        QVERIFY(QFileInfo(config.filePath("systemd/user/rs232tavrel-keeper.service")).isFile());
        QVERIFY(QFileInfo(config.filePath("systemd/user/default.target.wants/"
                                          "rs232tavrel-keeper.service"))
                    .isSymLink());

        std::vector<std::string> problems;
        // In these tests the list is made by hand, so the presets just saved must be read in again
        // for the list to show them.
        machine = ListPorts({}, {adapter}, UserPresets(problems));
        QVERIFY2(Run({"list", "--json"})
                     .out.contains("\"kernel\": \"ttyUSB0 · FT232R USB UART · FTDI · serial number "
                                   "A50285BI\", \"preset\": {\"rts\": false, \"dtr\": true}}"),
                 qPrintable(Run({"list", "--json"}).out));
        QVERIFY(Run({"list"}).out.contains("serial number A50285BI · set at plug-in: RTS off, DTR "
                                           "on\n"));

        // A keeper of an earlier version, which knows no presets: the preset is saved all the
        // same, and said so, with what the keeper will not do until it has ended.
        struct EarlierKeeper final : KeeperLink {
            // Refuses whatever it is asked, as a keeper does with a request it does not know.
            std::optional<Reply> Ask(const KeeperProtocol::Request&) override {
                return Reply{KeeperProtocol::Refused{4}, {}, {}};
            }
        } earlier;
        keeper = &earlier;
        ran = Run({"ttyUSB0", "preset", "dtr", "on"});
        QCOMPARE(ran.status, 0);
        QCOMPARE(ran.out, "ttyUSB0 is given DTR on as it is plugged in, from its next plug-in on; "
                          "its lines now stay as they are.\n");
        QVERIFY2(ran.err.startsWith("Your port keeper is of an earlier version, which sets nothing "
                                    "at plug-in"),
                 qPrintable(ran.err));
        keeper = &kept;

        ran = Run({"/dev/ttyUSB0", "preset", "none"});
        QCOMPARE(ran.out, "ttyUSB0 is given nothing as it is plugged in any more.\n");
        // Still 1: the second preset went to the other keeper, and taking a preset away asks this
        // one nothing.
        QCOMPARE(kept.asked["presets"], 1);
        // With the last preset gone, the keeper no longer needs to start with each session, so its
        // service file is removed as well.
        QVERIFY(!QFileInfo::exists(config.filePath("systemd/user/rs232tavrel-keeper.service")));
        machine = ListPorts({}, {adapter}, UserPresets(problems));
        QVERIFY(Run({"list", "--json"}).out.contains("\"preset\": null}"));
        QCOMPARE(Run({"ttyUSB0", "preset", "none"}).out, "ttyUSB0 has no preset.\n");
    }

    void aPresetIsRefusedWhereItCannotBe_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString usage = "\n" + QString::fromStdString(LineUsage());
        QTest::newRow("a UART") << QStringList{"COM1", "preset", "rts", "on"} << 2
                                << "rs232tavrel-line: a preset is for a USB adapter, and COM1 is "
                                   "none: nothing plugs it in" +
                                       usage;
        QTest::newRow("a network port")
            << QStringList{"rfc2217://rack1.lab:2001", "preset", "rts", "on"} << 2
            << "rs232tavrel-line: a preset is for a USB adapter, and rfc2217://rack1.lab:2001 is "
               "a network port: its server sets it up" +
                   usage;
        QTest::newRow("an adapter that is not plugged in")
            << QStringList{"ttyUSB7", "preset", "rts", "on"} << 2
            << "rs232tavrel-line: unknown port \"ttyUSB7\": this machine has none, and an "
               "adapter may be unplugged; rs232tavrel-line list shows the ports there are" +
                   usage;
        // The adapter is there and the words are correct, so this is a failure with status 1 and
        // one sentence, without the usage. The adapter in Machine() carries no ids.
        QTest::newRow("one that says no USB ids")
            << QStringList{"ttyUSB0", "preset", "rts", "on"} << 1
            << "ttyUSB0 gives no USB ids, so no preset can name it.";
        QTest::newRow("no lines") << QStringList{"ttyUSB0", "preset"} << 2
                                  << "rs232tavrel-line: preset takes lines and their states, like "
                                     "preset rts off dtr on, or none" +
                                         usage;
        QTest::newRow("a state missing")
            << QStringList{"ttyUSB0", "preset", "rts", "on", "dtr"} << 2
            << "rs232tavrel-line: preset takes lines and their states, like preset rts off dtr "
               "on, or none" +
                   usage;
        QTest::newRow("a line twice")
            << QStringList{"ttyUSB0", "preset", "rts", "on", "rts", "off"} << 2
            << "rs232tavrel-line: \"rts\" is named twice after preset" + usage;
    }
    void aPresetIsRefusedWhereItCannotBe() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, error);
        const ConfigHome config;
        const Ran ran = Run(arguments);
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.err, error + (status == 1 ? "\n" : ""));
        QCOMPARE(ran.out, "");
        // A refused preset must leave no file behind, not even an empty one.
        QVERIFY(!QFileInfo::exists(config.filePath("rs232tavrel/presets")));
    }

    // The driver's refusal to read the lines, and an unreadable register port, each said.
    void aPortWhoseInputsCannotBeReadSaysWhy() {
        // Sets the port up while TIOCMGET still works, since the set-up uses that call itself. The
        // watch after it then fails at the reading of the inputs, which is what is to be seen.
        QCOMPARE(Run({"ttyUSB0", "rts", "off"}).status, 0);
        tty.failures["TIOCMGET"] = ENOTTY;
        Ran ran = Run({"ttyUSB0", "watch"});
        QCOMPARE(ran.status, 1);
        QCOMPARE(ran.err, "The driver of /dev/ttyUSB0 cannot read the port's lines (RTS, DTR, "
                          "CTS, DSR, DCD and RI); switching them still works, and an adapter of "
                          "another kind can be read.\n");
        uart.Poke(0x3F9, 0x05);
        ran = Run({"COM1", "wait", "dsr", "on", "1s"});
        QCOMPARE(ran.status, WaitFailed);
        QVERIFY2(ran.err.startsWith("The inputs of COM 1 are not read while the kernel's serial "
                                    "driver has the port open"),
                 qPrintable(ran.err));
        // The enabled interrupts, 05, say that the driver has the port open. The reads end there:
        // the Modem Status Register is left alone.
        QCOMPARE(ran.accesses, "in  03fb 03, in  03f9 05");
    }

  private:
    // What one run did. The accesses are those of this run alone, while calls is the whole log of
    // the simulated device, which goes on growing over several runs in a test unless it is
    // cleared.
    struct Ran {
        int status;
        QString out, err;
        // Register accesses, and the waits among them.
        QString accesses;
        QStringList calls;
    };

    SimulatedUart uart{{0x3F8, 0x2F8, 0x3E8, 0x2E8, 0xE0C0}};
    SimulatedTty tty;
    std::vector<PortItem> machine = Machine();
    bool deviceGoesWhileHeld = false;
    // How many times a run read the list; how a name is found without it.
    int listed = 0;
    std::function<std::optional<PortItem>(const std::string&)> named;
    // How many times a run asked what an adapter calls itself.
    int adapterNamed = 0;
    // What a search of the network adds to the list, and how many times a run searched.
    std::vector<PortItem> announced;
    int searched = 0;
    KeeperLink* keeper = nullptr;
    // What happens at the far end during each wait of a watch, in order: "dsr on", "cts off"
    // and the like, "interrupt", "unplug", or "" for nothing. Once none is left, the user
    // interrupts.
    QStringList happenings;
    // The simulated time since the clock's zero. Waits move it, and so do readings of the clock
    // when tick is set. Both the steady clock and the time of day are made from it, so the two
    // stay in step.
    std::chrono::steady_clock::duration elapsed{};
    // How far the clock moves each time the command reads it, as a request's own time.
    std::chrono::steady_clock::duration tick{};
    // How many sleeps pass until the user interrupts the run (signal) in the next; none where
    // not above 0.
    int sleepsBeforeSignal = 0;
    int signal = SIGINT;

    std::chrono::steady_clock::time_point Clock() {
        // Moved before it is read, so with a tick of 3 ms the first reading is already 3 ms. With
        // the usual tick of zero the clock stands still between waits.
        elapsed += tick;
        return std::chrono::steady_clock::time_point{} + elapsed;
    }

    // Plays what ends one wait of the command. An empty event or a change seen without news moves
    // the clock to the end of the wait; an interruption, a hang-up or news leaves it where it is.
    Woken Happen(int notice, std::chrono::steady_clock::time_point until) {
        // A driver without news says so once, on its waiting thread.
        if (notice >= 0 && !tty.notifies) {
            // Waits in real time for the word from the other thread. No event is taken from the
            // list, so the first one still comes in the next wait, which the command makes without
            // news.
            pollfd refusal{notice, POLLIN, 0};
            if (poll(&refusal, 1, 60000) != 1) {
                qWarning("the driver's refusal to give news went unseen");
            }
            return Woken::Notice;
        }
        if (happenings.isEmpty() || happenings.first() == "interrupt") {
            // The entry is left in the list, so that every later wait is interrupted as well. An
            // empty list means the same, which is why a test with no events still ends.
            return Woken::Interrupted;
        }
        const QString happening = happenings.takeFirst();
        if (happening == "ended") {
            // The command run has ended.
            pollfd ended{notice, POLLIN, 0};
            // The command that a run starts is a real process, so its end is waited for in real
            // time. The limit of 60 s turns a lost notice into a warning rather than a test that
            // hangs.
            if (poll(&ended, 1, 60000) != 1) {
                qWarning("the command's end went unseen");
            }
            return Woken::Notice;
        }
        if (happening == "unplug") {
            // Set before returning, so that the device already behaves as gone when the command
            // next turns to it.
            tty.hungUp = true;
            return Woken::HungUp;
        }
        if (!happening.isEmpty()) {
            const QStringList words = happening.split(' ');
            const int bit = words[0] == "cts"   ? TIOCM_CTS
                            : words[0] == "dsr" ? TIOCM_DSR
                            : words[0] == "dcd" ? TIOCM_CAR
                                                : TIOCM_RNG;
            // On the UART, and on the device, the same, each in its own terms.
            const std::uint8_t msrBit = bit == TIOCM_CTS   ? 0x10
                                        : bit == TIOCM_DSR ? 0x20
                                        : bit == TIOCM_CAR ? 0x80
                                                           : 0x40;
            const bool on = words[1] == "on";
            // Both UARTs are changed, as the event does not say which port the run is watching.
            // The modem status register is at base + 6.
            for (const std::uint16_t base : {0x3F8, 0x2F8}) {
                const auto msr = static_cast<std::uint16_t>(base + 6);
                uart.Poke(msr, on ? uart.Peek(msr) | msrBit : uart.Peek(msr) & ~msrBit);
            }
            // Comes before the wait for news below, because the change of the inputs is what makes
            // the driver's waiting thread report something.
            tty.SetInputs(on ? tty.Inputs() | bit : tty.Inputs() & ~bit);
            if (notice >= 0) {
                // The news that the driver's own wait gives, on its thread.
                pollfd news{notice, POLLIN, 0};
                if (poll(&news, 1, 60000) == 1) {
                    return Woken::Notice;
                }
                qWarning("no news of the change came");
            }
        }
        // The whole wait passes at once. A change made without news is so noticed at the next
        // reading, as in the row where CTS comes on at 100 ms.
        elapsed = until - std::chrono::steady_clock::time_point{};
        return Woken::TimeUp;
    }

    // Runs one command line against the members of this object and collects what it did. The UART,
    // the device and the clock are not reset here, so that a test can look at what one run leaves
    // for the next.
    Ran Run(const QStringList& arguments, const QString& input = "", bool reachable = true) {
        // Declared before registers and so destroyed after it: the broker is still there for as
        // long as the command can send it a request. Without a UART it answers as on a machine
        // where the registers are locked.
        BrokerOnThread broker(reachable ? &uart : nullptr, LockedDownIntegrity,
                              {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0xE0C0});
        BrokerPorts registers{Descriptor(broker.windowEnd), 0, "/b"};
        QString accesses;
        const auto noted = [&](const QString& what) {
            accesses += (accesses.isEmpty() ? "" : ", ") + what;
        };
        // Moves the accesses made so far into the record and empties the log. It is called before
        // each wait is noted and once after the run. Without that, the waits would stand ahead of
        // the accesses that came before them.
        const auto took = [&] {
            if (!uart.log.empty()) {
                noted(ToText(uart.log));
                uart.log.clear();
            }
        };
        std::istringstream in(input.toStdString());
        std::ostringstream out, err;
        // The values are matched to the members by position alone, and several have the same type,
        // such as the output and error streams. A member added or moved in LineEnvironment needs
        // the same change here.
        LineEnvironment environment{
            [this] {
                ++listed;
                return machine;
            },
            registers,
            tty,
            keeper,
            [&](std::chrono::steady_clock::time_point until) {
                took();
                // Placed among the driver's calls by their count.
                noted(QStringLiteral("wait until %1 us")
                          .arg(std::chrono::duration_cast<std::chrono::microseconds>(
                                   until.time_since_epoch())
                                   .count()) +
                      (tty.log.isEmpty() ? ""
                                         : QStringLiteral(" after %1 calls").arg(tty.log.size())));
                // Never moves the clock back: a moment that has already passed leaves it where it
                // is.
                elapsed = std::max(elapsed, until.time_since_epoch());
                // Counts down to the sleep that the signal ends: 1 ends the first, 2 the second.
                // From 0 the count goes to -1 and never meets zero, so no sleep is interrupted.
                // Returning false tells the command that the wait was cut short.
                if (--sleepsBeforeSignal == 0) {
                    noted("signal");
                    return false;
                }
                return true;
            },
            [&](int descriptor, int notice,
                std::optional<std::chrono::steady_clock::time_point> until) {
                took();
                // A wait without an end is that of a port merely held open, or of a hold whose
                // limit is "none". It does not go through Happen() and so uses no event.
                if (!until) {
                    noted(QStringLiteral("hold %1").arg(descriptor));
                    return deviceGoesWhileHeld ? Woken::HungUp : Woken::Interrupted;
                }
                // A wait that can be ended by news is recorded without its length. Otherwise the
                // length is the time left until the deadline, so a shortened last wait shows as
                // such.
                noted(notice >= 0 ? QString("await news")
                                  : QStringLiteral("await %1 ms")
                                        .arg(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 *until - Clock())
                                                 .count()));
                return Happen(notice, *until);
            },
            [this] { return Clock(); },
            [this] {
                // A fixed start with the simulated time added, so that the times a watch prints
                // are the same on every machine and can be written in the rows.
                return std::chrono::system_clock::from_time_t(1797415200) +
                       std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
            },
            [&]() -> std::istream& { return in; },
            [&]() -> std::ostream& { return out; },
            [&]() -> std::ostream& { return err; },
            named,
            [this](const std::string&) {
                ++adapterNamed;
                return std::string("FT232R USB UART (FTDI)");
            },
            [this] {
                ++listed;
                // Counted as a list and as a search, since this function does both: it gives the
                // machine's ports first and then the announced ones.
                ++searched;
                std::vector<PortItem> all = machine;
                all.insert(all.end(), announced.begin(), announced.end());
                return all;
            }};
        // Asked for when the command needs it, so it gives the signal that the test has set. The
        // command makes its message and its status, 128 + the signal, from it.
        environment.signal = [this] { return signal; };
        std::vector<std::string> words;
        for (const QString& argument : arguments) {
            words.push_back(argument.toStdString());
        }
        const int status = RunLineCommand(CommandGrammar::ReadLineArguments(words), environment);
        // Takes in the accesses made after the last wait, or all of them in a run that never
        // waited.
        took();
        return {status, QString::fromStdString(out.str()), QString::fromStdString(err.str()),
                accesses, tty.log};
    }
};

// Makes a main without an application object, so the tests run with no Qt event loop behind them.
QTEST_APPLESS_MAIN(LineCommandTest)
#include "LineCommandTest.moc"
