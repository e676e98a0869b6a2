#include "LineCommand.h"
#include "BrokerOnThread.h"
#include "BrokerPorts.h"
#include "HoldWait.h"
#include "KeeperInProcess.h"
#include "Refusals.h"
#include "SimulatedTty.h"
#include "SimulatedUart.h"

#include <QTest>

#include <csignal>
#include <future>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace BrokerProtocol;

namespace {

// Two legacy ports, COM 3 and COM 4 without a UART, a card in I/O space, and an adapter.
std::vector<PortItem> Machine() {
    return ListPorts({{"ttyS0", 0x3F8, 0, 4, 4, 0, false, "/dev/ttyS0"},
                      {"ttyS1", 0x2F8, 0, 4, 3, 0, false, "/dev/ttyS1"},
                      {"ttyS4", 0xE0C0, 0, 4, 16, 0, false, "/dev/ttyS4"}},
                     {{"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI"}});
}

const QString Opening = "open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC";
// Each run opens a driver's port afresh, and closes it, its lines as set, as it ends. The first
// open sets a new port up: B0, which drops both lines, so none needs putting back to off.
const QStringList FirstOpen{Opening, "tcgetattr 7", "tcsetattr 7 B0 -HUPCL raw", "tcgetattr 7",
                            "TIOCMGET 7"};
const QString Raised = "Opening /dev/ttyUSB0 may have raised DTR and RTS";

} // namespace

class LineCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        uart = SimulatedUart({0x3F8, 0x2F8, 0x3E8, 0x2E8, 0xE0C0});
        tty = SimulatedTty();
        machine = Machine();
        deviceGoesWhileHeld = false;
        keeper = nullptr;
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
        const auto row = [](const char* name, QStringList arguments, int status, QString out,
                            QString err, QString accesses, QStringList calls = {},
                            QString input = "", bool reachable = true) {
            QTest::newRow(name) << arguments << input << reachable << status << out << err
                                << accesses << calls;
        };
        const QString usage = QString(LineUsage);

        row("RTS on", {"COM1", "rts", "on"}, 0, "", "", "in  03fc 08, out 03fc 0a");
        row("as the window names it, any case", {"COM 1", "RTS", "Off"}, 0, "", "",
            "in  03fc 08, out 03fc 08");
        row("pairs in order", {"com2", "txd", "on", "dtr", "on"}, 0, "", "",
            "in  02fb 03, out 02fb 43, in  02fc 08, out 02fc 09");
        row("a DTR pulse", {"COM1", "dtr", "pulse", "100ms"}, 0, "", "",
            "in  03fc 08, out 03fc 09, wait 100000 us, in  03fc 09, out 03fc 08");
        row("a card by its device", {"ttyS4", "rts", "on"}, 0, "", "", "in  e0c4 08, out e0c4 0a");
        row("COM 1 by its device's name", {"ttyS0", "rts", "on"}, 0, "", "",
            "in  03fc 08, out 03fc 0a");
        row("a pulse of a day, the longest there is, in capitals",
            {"COM1", "DTR", "PULSE", "86400s"}, 0, "", "",
            "in  03fc 08, out 03fc 09, wait 86400000000 us, in  03fc 09, out 03fc 08");
        row("an adapter's first run: set up, the others off", {"ttyUSB0", "rts", "on"}, 0, "", "",
            "", FirstOpen + QStringList{"TIOCMBIS 7 RTS", "close 7"});
        row("a break of a set length", {"/dev/ttyUSB0", "txd", "pulse", "1.5s"}, 0, "", "",
            "wait 1500000 us after 6 calls",
            FirstOpen + QStringList{"TIOCSBRK 7", "TIOCCBRK 7", "close 7"});
        row("an adapter's state, at its first run", {"ttyUSB0"}, 0, "txd unknown rts off dtr off\n",
            Raised + ", as a port's first open after the machine starts or the adapter is "
                     "plugged in does, and every open does on some drivers; so both were put "
                     "back to off before they were read.\n",
            "", FirstOpen + QStringList{"TIOCMGET 7", "close 7"});
        row("an adapter held, at its first run", {"ttyUSB0", "HOLD"}, 0,
            "Holding /dev/ttyUSB0 open until interrupted; its lines stay as they are.\n", Raised,
            "hold 7", FirstOpen + QStringList{"close 7"});
        row("a port of registers held: nothing to hold", {"COM1", "hold"}, 0,
            "COM 1 is switched in its UART's registers, which need nothing held open; waiting "
            "until interrupted.\n",
            "", "hold -1");
        row("commands from standard input", {"COM1", "-"}, 0, "", "",
            "in  03fc 08, out 03fc 0a, in  03fc 0a, out 03fc 0b, wait 100000 us, in  03fc 0b, "
            "out 03fc 0a, wait 2000000 us",
            {}, "rts on\n# a comment\n\n  dtr pulse 100ms\nsleep 2s\n");
        row("an adapter held open across steps", {"ttyUSB0", "-"}, 0, "", "",
            "wait 1000000 us after 6 calls",
            FirstOpen + QStringList{"TIOCMBIS 7 RTS", "TIOCMBIS 7 DTR", "close 7"},
            "rts on\nsleep 1s\ndtr on\n");
        row("the list", {"list"}, 0,
            "COM1\tCOM 1\t/dev/ttyS0\tregisters\tttyS0 · 16550A · I/O 0x3F8 · IRQ 4\n"
            "COM2\tCOM 2\t/dev/ttyS1\tregisters\tttyS1 · 16550A · I/O 0x2F8 · IRQ 3\n"
            "COM3\tCOM 3\t-\tregisters\tthe kernel found no UART here\n"
            "COM4\tCOM 4\t-\tregisters\tthe kernel found no UART here\n"
            "ttyS4\tttyS4\t/dev/ttyS4\tregisters\tttyS4 · 16550A · I/O 0xE0C0 · IRQ 16\n"
            "ttyUSB0\tttyUSB0\t/dev/ttyUSB0\tdriver\tttyUSB0 · FT232R USB UART · FTDI · serial "
            "number A50285BI\n",
            "", "");
        row("the list, locked down", {"list"}, 0,
            "COM1\tCOM 1\t/dev/ttyS0\tdriver\tttyS0 · 16550A · I/O 0x3F8 · IRQ 4\n"
            "COM2\tCOM 2\t/dev/ttyS1\tdriver\tttyS1 · 16550A · I/O 0x2F8 · IRQ 3\n"
            "COM3\tCOM 3\t-\tnone\tthe kernel found no UART here\n"
            "COM4\tCOM 4\t-\tnone\tthe kernel found no UART here\n"
            "ttyS4\tttyS4\t/dev/ttyS4\tdriver\tttyS4 · 16550A · I/O 0xE0C0 · IRQ 16\n"
            "ttyUSB0\tttyUSB0\t/dev/ttyUSB0\tdriver\tttyUSB0 · FT232R USB UART · FTDI · serial "
            "number A50285BI\n",
            "", "", {}, "", false);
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
            row(name, arguments, 2, "", "rs232tavrel-line: " + what + "\n" + usage, "");
        };
        usageError("nothing", {}, "no port given");
        usageError("an unknown port", {"COM9", "rts", "on"},
                   "unknown port \"COM9\": rs232tavrel-line list shows the ports there are");
        usageError("a port of no device", {"ttyS7"},
                   "unknown port \"ttyS7\": rs232tavrel-line list shows the ports there are");
        usageError("an unknown line", {"COM1", "cts", "on"},
                   "unknown line \"cts\": use txd, rts or dtr");
        usageError("an unknown state", {"COM1", "rts", "maybe"},
                   "unknown state \"maybe\": use on or off");
        usageError("a line without a state", {"COM1", "rts", "on", "dtr"},
                   "no state after \"dtr\": use on, off or pulse DURATION");
        usageError("a pulse without a duration", {"COM1", "rts", "pulse"},
                   "no duration after \"pulse\": give one like 100ms or 1.5s");
        for (const char* duration : {"10", "1e3ms", "-5ms", ".5s", "5.s", "2d", "1.0000001s"}) {
            usageError(qPrintable(QString("the duration %1").arg(duration)),
                       {"COM1", "rts", "pulse", duration},
                       QString("unknown duration \"%1\": give one like 100ms, 1.5s or 250us")
                           .arg(duration));
        }
        usageError("no time at all", {"COM1", "rts", "pulse", "0ms"},
                   "duration \"0ms\" out of range: more than nothing, a day at most");
        usageError("more than a day", {"COM1", "rts", "pulse", "86401s"},
                   "duration \"86401s\" out of range: more than nothing, a day at most");
        usageError("a pulse among pairs", {"COM1", "rts", "pulse", "1s", "dtr", "on"},
                   "a pulse stands alone: PORT LINE pulse DURATION; use PORT - for more");
        usageError("list with more", {"list", "all"}, "unknown argument \"all\" after list");
        usageError("an unknown option", {"--all"}, "unknown option \"--all\"");
        row("a bad command on standard input ends there", {"COM1", "-"}, 2, "",
            "rs232tavrel-line: standard input, line 2: unknown state \"sideways\": use on or off\n",
            "in  03fc 08, out 03fc 0a", {}, "rts on\nrts sideways\ndtr on\n");

        // Refused or failed: the window's sentence.
        row("locked down, no device at that base", {"COM3", "rts", "on"}, 1, "",
            QString::fromStdString(LockedDownMessage("integrity")) + ".\n", "", {}, "", false);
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
        QCOMPARE(ran.out.left(out.size()), out);
        QVERIFY2(ran.err.startsWith(err), qPrintable(ran.err));
        QCOMPARE(ran.err.isEmpty(), err.isEmpty());
        QCOMPARE(ran.accesses, accesses);
        QCOMPARE(ran.calls, calls);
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
        const QStringList opened{Opening, "tcgetattr 7"};
        QTest::newRow("RTS on") << QStringList{"ttyUSB0", "rts", "on"} << false << 0 << ""
                                << "" << opened + QStringList{"TIOCMBIS 7 RTS", "close 7"}
                                << "DTR RTS -";
        QTest::newRow("its state")
            << QStringList{"ttyUSB0"} << false << 0 << "txd unknown rts off dtr on\n"
            << "" << opened + QStringList{"TIOCMGET 7", "close 7"} << "DTR - -";
        QTest::newRow("held") << QStringList{"ttyUSB0", "hold"} << false << 0
                              << "Holding /dev/ttyUSB0 open until interrupted; its lines stay "
                                 "as they are.\n"
                              << "" << opened + QStringList{"close 7"} << "DTR - -";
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
        cfsetospeed(&tty.attributes, B0);
        tty.attributes.c_cflag &= ~HUPCL;
        tty.dtr = true;
        deviceGoesWhileHeld = goes;
        const Ran ran = Run(arguments);
        QCOMPARE(ran.status, status);
        QCOMPARE(ran.out, out);
        QCOMPARE(ran.err, err);
        QCOMPARE(ran.calls, calls);
        QCOMPARE(tty.Lines(), lines);
    }

    // With a keeper, runs one after another, on a driver that lowers both lines at an open:
    // the first sets the port up, and each later one moves only its line, with one call on the
    // keeper's open, and reads with none; TxD is known once set; the list says it is kept, and
    // release lets it go, its lines as they are.
    void aKeptPortMovesOnlyTheLineEachRunNames() {
        tty.dropsAtOpen = true;
        KeeperInProcess kept(tty);
        keeper = &kept;
        const auto ran = [&](const QStringList& arguments) {
            tty.log.clear();
            const Ran result = Run(arguments);
            return QStringList{QString::number(result.status), result.out, result.err} +
                   result.calls;
        };
        QCOMPARE(ran({"ttyUSB0", "rts", "on"}), QStringList({"0", "", ""}) + FirstOpen +
                                                    QStringList({"TIOCMBIS 8 RTS", "close 8"}));
        QCOMPARE(ran({"ttyUSB0", "dtr", "on"}),
                 QStringList({"0", "", "", "TIOCMBIS 8 DTR", "close 8"}));
        QCOMPARE(ran({"ttyUSB0"}),
                 QStringList({"0", "txd unknown rts on dtr on\n", "", "TIOCMGET 8", "close 8"}));
        QCOMPARE(ran({"ttyUSB0", "txd", "on"}),
                 QStringList({"0", "", "", "TIOCSBRK 8", "close 8"}));
        QCOMPARE(ran({"ttyUSB0"}),
                 QStringList({"0", "txd on rts on dtr on\n", "", "TIOCMGET 8", "close 8"}));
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
        QCOMPARE(tty.Lines(), "DTR RTS break");
        QCOMPARE(ran({"ttyUSB0", "release"}),
                 QStringList({"0", "/dev/ttyUSB0 is not kept.\n", ""}));
        QCOMPARE(ran({"ttyUSB0", "dtr", "on"})[0], "0");
        QCOMPARE(ran({"release"}),
                 QStringList({"0", "Let go of /dev/ttyUSB0; the lines stay as they are.\n", "",
                              "close 7"}));
        QCOMPARE(ran({"release"}), QStringList({"0", "No port is kept.\n", ""}));
        QCOMPARE(kept.asked[KeeperProtocol::Request::Keep], 6);
        QVERIFY(kept.ports.Empty());
    }

    // What hold waits for: a signal to end, or the device hanging up, as a pulled-out adapter
    // does; the data the device receives is not it.
    void theHoldEndsOnASignalOrWhenTheDeviceGoes() {
        // SIGTERM held back, and sent to this thread alone, so that it ends a wait, never the
        // test; a wait that misses the hang-up is ended by it after a generous while, and fails.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        const pthread_t self = pthread_self();
        std::promise<void> done;
        auto watchdog = std::async(std::launch::async, [self, ended = done.get_future()] {
            if (ended.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
                pthread_kill(self, SIGTERM);
            }
        });
        int device[2];
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, device) == 0);
        QCOMPARE(write(device[1], "data", 4), ssize_t(4));
        close(device[1]);
        const bool interrupted = WaitForInterrupt(device[0]);
        done.set_value();
        watchdog.wait();
        close(device[0]);
        QVERIFY2(!interrupted, "the device's hang-up went unseen");

        // Sent before the wait, and held back meanwhile, as one sent during it would be.
        pthread_kill(self, SIGTERM);
        QVERIFY(WaitForInterrupt(-1));
        sigset_t pending;
        sigpending(&pending);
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

    void theStateIsReadFromTheRegisters_data() {
        QTest::addColumn<int>("lcr");
        QTest::addColumn<int>("mcr");
        QTest::addColumn<QString>("state");
        QTest::newRow("all off") << 0x03 << 0x08 << "txd off rts off dtr off\n";
        QTest::newRow("all on") << 0x43 << 0x0B << "txd on rts on dtr on\n";
        QTest::newRow("RTS") << 0x03 << 0x0A << "txd off rts on dtr off\n";
        QTest::newRow("TxD and DTR") << 0xC3 << 0x19 << "txd on rts off dtr on\n";
    }
    void theStateIsReadFromTheRegisters() {
        QFETCH(int, lcr);
        QFETCH(int, mcr);
        QFETCH(QString, state);
        uart.Poke(0x3FB, std::uint8_t(lcr));
        uart.Poke(0x3FC, std::uint8_t(mcr));
        const Ran ran = Run({"COM1"});
        QCOMPARE(ran.status, 0);
        QCOMPARE(ran.out, state);
        QCOMPARE(ran.accesses, QStringLiteral("in  03fb %1, in  03fc %2")
                                   .arg(lcr, 2, 16, QChar('0'))
                                   .arg(mcr, 2, 16, QChar('0')));
    }

  private:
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
    KeeperLink* keeper = nullptr;

    Ran Run(const QStringList& arguments, const QString& input = "", bool reachable = true) {
        BrokerOnThread broker(reachable ? &uart : nullptr, LockedDownIntegrity,
                              {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0xE0C0});
        BrokerPorts registers(broker.windowEnd, 0, "/b");
        QString accesses;
        const auto noted = [&](const QString& what) {
            accesses += (accesses.isEmpty() ? "" : ", ") + what;
        };
        const auto took = [&] {
            if (!uart.log.empty()) {
                noted(ToText(uart.log));
                uart.log.clear();
            }
        };
        std::istringstream in(input.toStdString());
        std::ostringstream out, err;
        LineEnvironment environment{
            [this] { return machine; },
            registers,
            tty,
            keeper,
            [&](std::chrono::microseconds duration) {
                took();
                // Placed among the driver's calls by their count.
                noted(QStringLiteral("wait %1 us").arg(duration.count()) +
                      (tty.log.isEmpty() ? ""
                                         : QStringLiteral(" after %1 calls").arg(tty.log.size())));
            },
            [&](int descriptor) {
                took();
                noted(QStringLiteral("hold %1").arg(descriptor));
                return !deviceGoesWhileHeld;
            },
            in,
            out,
            err};
        std::vector<std::string> words;
        for (const QString& argument : arguments) {
            words.push_back(argument.toStdString());
        }
        const int status = RunLineCommand(words, environment);
        took();
        return {status, QString::fromStdString(out.str()), QString::fromStdString(err.str()),
                accesses, tty.log};
    }
};

QTEST_APPLESS_MAIN(LineCommandTest)
#include "LineCommandTest.moc"
