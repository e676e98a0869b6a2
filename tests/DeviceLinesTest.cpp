#include "routes/driver/DeviceLines.h"
#include "KeeperInProcess.h"
#include "SimulatedTty.h"
#include "linecontrol/Accounts.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PrivilegedInstruction.h"
#include "routes/driver/InputNotices.h"

#include <QTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <unistd.h>

using Line = LineDevice::Line;

Q_DECLARE_METATYPE(Line)

namespace {

const QString Opening = "open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC";

// The first open of a port with the kernel's settings: B0 stored, and kept.
const QStringList SetUp{Opening, "tcgetattr 7", "tcsetattr 7 B0 -HUPCL raw", "tcgetattr 7",
                        "TIOCMGET 7"};

const std::string AdapterName = "FT232R USB UART (FTDI)";

// A group that this process is not in.
constexpr gid_t OtherGroup = 54321;

} // namespace

class DeviceLinesTest : public QObject {
    Q_OBJECT

    SimulatedTty tty;
    // The adapter's name, counted each time it is asked.
    int named = 0;
    const DeviceLines::Naming Adapter = [this] {
        ++named;
        return AdapterName;
    };

  private slots:
    void init() {
        tty = SimulatedTty();
        named = 0;
    }

    // A new port's first open raises both lines; B0 is stored, which drops them, and the lines
    // the window shows on are put back, but not the one clicked: its switch moves it.
    void theFirstSwitchSetsThePortUpPutsBackAndSwitches_data() {
        QTest::addColumn<bool>("dtrShown");
        QTest::addColumn<bool>("rtsShown");
        QTest::addColumn<Line>("line");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("lines");
        QTest::newRow("RTS on, nothing shown on")
            << false << false << Line::RTS << true << SetUp + QStringList{"TIOCMBIS 7 RTS"}
            << "- RTS -";
        QTest::newRow("TxD on, DTR shown on")
            << true << false << Line::TxD << true
            << SetUp + QStringList{"TIOCMBIS 7 DTR", "TIOCSBRK 7"} << "DTR - break";
        QTest::newRow("DTR off, both shown on")
            << true << true << Line::DTR << false
            << SetUp + QStringList{"TIOCMBIS 7 RTS", "TIOCMBIC 7 DTR"} << "- RTS -";
        QTest::newRow("TxD off, RTS shown on")
            << false << true << Line::TxD << false
            << SetUp + QStringList{"TIOCMBIS 7 RTS", "TIOCCBRK 7"} << "- RTS -";
    }
    void theFirstSwitchSetsThePortUpPutsBackAndSwitches() {
        QFETCH(bool, dtrShown);
        QFETCH(bool, rtsShown);
        QFETCH(Line, line);
        QFETCH(bool, on);
        QFETCH(QStringList, calls);
        QFETCH(QString, lines);
        DeviceLines device(
            "/dev/ttyUSB0", [&](Line l) { return l == Line::DTR ? dtrShown : rtsShown; }, tty);
        QCOMPARE(tty.log, QStringList());
        device.Switch(line, on);
        QCOMPARE(tty.log, calls);
        QCOMPARE(tty.Lines(), lines);
        QCOMPARE(cfgetospeed(&tty.attributes), speed_t(B0));
        QVERIFY(!(tty.attributes.c_cflag & HUPCL));
        QVERIFY(device.OpenMayHaveRaised());
    }

    // What the first open does to each kind of port, DTR on before it: RTS is switched on with
    // nothing shown on. B0 is stored once, only on a port that still has the kernel's settings;
    // a port that opens at B0 moves nothing but the line switched.
    void eachPortIsSetUpOnceAndOnlyIfItIsNew_data() {
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<int>("droppedByHangUp");
        QTest::addColumn<bool>("keepsHangUp");
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("speedAfter");
        const int both = TIOCM_DTR | TIOCM_RTS;
        QTest::newRow("new, B0 drops both (8250, CH340, PL2303, FTDI)")
            << int(B9600) << true << both << true << "" << SetUp + QStringList{"TIOCMBIS 7 RTS"}
            << "- RTS -" << int(B0);
        QTest::newRow("new, B0 drops DTR (CDC ACM)")
            << int(B9600) << true << int(TIOCM_DTR) << true << ""
            << SetUp + QStringList{"TIOCMBIS 7 RTS"} << "- RTS -" << int(B0);
        QTest::newRow("new, B0 not kept (CP210x): its speed back")
            << int(B9600) << true << 0 << false << ""
            << QStringList{Opening,          "tcgetattr 7",       "tcsetattr 7 B0 -HUPCL raw",
                           "tcgetattr 7",    "tcsetattr 7 B9600", "TIOCMGET 7",
                           "TIOCMBIC 7 DTR", "TIOCMBIS 7 RTS"}
            << "- RTS -" << int(B9600);
        QTest::newRow("the kernel's console")
            << int(B9600) << true << both << true << "/dev/ttyUSB0"
            << QStringList{Opening,      "tcgetattr 7",    "tcsetattr 7 -HUPCL",
                           "TIOCMGET 7", "TIOCMBIC 7 DTR", "TIOCMBIS 7 RTS"}
            << "- RTS -" << int(B9600);
        QTest::newRow("set up by another program at 115200")
            << int(B115200) << true << both << true << ""
            << QStringList{Opening,      "tcgetattr 7",    "tcsetattr 7 -HUPCL",
                           "TIOCMGET 7", "TIOCMBIC 7 DTR", "TIOCMBIS 7 RTS"}
            << "- RTS -" << int(B115200);
        QTest::newRow("not new, once B0 did not hold: only put back")
            << int(B9600) << false << 0 << false << ""
            << QStringList{Opening, "tcgetattr 7", "TIOCMGET 7", "TIOCMBIC 7 DTR", "TIOCMBIS 7 RTS"}
            << "- RTS -" << int(B9600);
        QTest::newRow("set up before: nothing raised, nothing put back")
            << int(B0) << false << both << true << ""
            << QStringList{Opening, "tcgetattr 7", "TIOCMBIS 7 RTS"} << "DTR RTS -" << int(B0);
        QTest::newRow("B0 set by another program with the hang-up: what it moves put back")
            << int(B0) << true << both << true << ""
            << QStringList{Opening,      "tcgetattr 7",   "TIOCMGET 7", "tcsetattr 7 -HUPCL",
                           "TIOCMGET 7", "TIOCMBIS 7 RTS"}
            << "DTR RTS -" << int(B0);
    }
    void eachPortIsSetUpOnceAndOnlyIfItIsNew() {
        QFETCH(int, speed);
        QFETCH(bool, hangUp);
        QFETCH(int, droppedByHangUp);
        QFETCH(bool, keepsHangUp);
        QFETCH(QString, console);
        QFETCH(QStringList, calls);
        QFETCH(QString, lines);
        QFETCH(int, speedAfter);
        cfsetospeed(&tty.attributes, speed_t(speed));
        cfsetispeed(&tty.attributes, speed_t(speed));
        if (!hangUp) {
            tty.attributes.c_cflag &= ~HUPCL;
        }
        tty.droppedByHangUp = droppedByHangUp;
        tty.keepsHangUp = keepsHangUp;
        tty.console = console.toStdString();
        tty.dtr = true;
        DeviceLines device(
            "/dev/ttyUSB0", [](Line) { return false; }, tty);
        device.Switch(Line::RTS, true);
        QCOMPARE(tty.log, calls);
        QCOMPARE(tty.Lines(), lines);
        QCOMPARE(int(cfgetospeed(&tty.attributes)), speedAfter);
        QVERIFY(!(tty.attributes.c_cflag & HUPCL));
        QCOMPARE(device.OpenMayHaveRaised(), speed != B0);
    }

    // A port another program set up at 9600, with one of its modes changed, is not new: it keeps
    // its speed and modes, and loses only the hang-up on close.
    void aPortWithAnyModeChangedIsNotNew_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("cleared");
        QTest::newRow("input: no software flow control") << 0 << int(IXON);
        QTest::newRow("input: carriage returns kept") << 0 << int(ICRNL);
        QTest::newRow("output: not processed") << 1 << int(OPOST);
        QTest::newRow("local: no echo") << 2 << int(ECHO);
        QTest::newRow("local: not canonical") << 2 << int(ICANON);
    }
    void aPortWithAnyModeChangedIsNotNew() {
        QFETCH(int, which);
        QFETCH(int, cleared);
        tcflag_t* const modes[] = {&tty.attributes.c_iflag, &tty.attributes.c_oflag,
                                   &tty.attributes.c_lflag};
        *modes[which] &= ~tcflag_t(cleared);
        const termios before = tty.attributes;
        DeviceLines(
            "/dev/ttyUSB0", [](Line) { return false; }, tty)
            .Switch(Line::RTS, true);
        QCOMPARE(tty.log.mid(0, 3), QStringList({Opening, "tcgetattr 7", "tcsetattr 7 -HUPCL"}));
        QCOMPARE(cfgetospeed(&tty.attributes), speed_t(B9600));
        QCOMPARE(tty.attributes.c_iflag, before.c_iflag);
        QCOMPARE(tty.attributes.c_oflag, before.c_oflag);
        QCOMPARE(tty.attributes.c_lflag, before.c_lflag);
    }

    // As runs of the command do: a line set while the port was open is still set after the next
    // open, which switches the other, unless the driver drops both at an open of a port that
    // nobody holds (CH340, PL2303, FTDI). Read says what the driver holds.
    void aLineSetOnceOutlivesTheNextOpen_data() {
        QTest::addColumn<bool>("dropsAtOpen");
        QTest::addColumn<QString>("lines");
        QTest::newRow("its driver keeps them") << false << "DTR RTS -";
        QTest::newRow("its driver drops both at an open") << true << "DTR - -";
    }
    void aLineSetOnceOutlivesTheNextOpen() {
        QFETCH(bool, dropsAtOpen);
        QFETCH(QString, lines);
        tty.dropsAtOpen = dropsAtOpen;
        const auto allOff = [](Line) { return false; };
        DeviceLines("/dev/ttyUSB0", allOff, tty).Switch(Line::RTS, true);
        tty.log.clear();
        {
            DeviceLines second("/dev/ttyUSB0", allOff, tty);
            second.Switch(Line::DTR, true);
            QVERIFY(!second.OpenMayHaveRaised());
        }
        QCOMPARE(tty.log, QStringList({Opening, "tcgetattr 7", "TIOCMBIS 7 DTR", "close 7"}));
        QCOMPARE(tty.Lines(), lines);
        tty.log.clear();
        DeviceLines third("/dev/ttyUSB0", allOff, tty);
        const LineStates read = third.Read();
        QCOMPARE(tty.log, QStringList({Opening, "tcgetattr 7", "TIOCMGET 7"}));
        QCOMPARE(QString("%1 %2 -").arg(*read.dtr ? "DTR" : "-", *read.rts ? "RTS" : "-"),
                 tty.Lines());
        QCOMPARE(third.KeepOpen(), 7);
        QCOMPARE(tty.log.size(), 3);
    }

    // Where a keeper runs, the port is opened and set up once, by the keeper, and every later
    // run switches on the copy it is handed: a line set by one run is still set after the next,
    // whatever the driver does at an open, and is read with no open at all.
    void aKeptPortIsOpenedOnceByTheKeeper() {
        tty.dropsAtOpen = true;
        KeeperInProcess keeper(tty);
        const auto allOff = [](Line) { return false; };
        DeviceLines("/dev/ttyUSB0", allOff, tty, Adapter, &keeper).Switch(Line::RTS, true);
        QCOMPARE(tty.log, SetUp + QStringList({"TIOCMBIS 8 RTS", "close 8"}));
        tty.log.clear();
        {
            DeviceLines next("/dev/ttyUSB0", allOff, tty, Adapter, &keeper);
            next.Switch(Line::DTR, true);
            QVERIFY(next.Kept());
            QVERIFY(!next.OpenMayHaveRaised());
            next.Switch(Line::TxD, true);
        }
        QCOMPARE(tty.log, QStringList({"TIOCMBIS 8 DTR", "TIOCSBRK 8", "close 8"}));
        QCOMPARE(tty.Lines(), "DTR RTS break");
        tty.log.clear();
        DeviceLines reading("/dev/ttyUSB0", allOff, tty, Adapter, &keeper);
        const std::optional<LineStates> lines = reading.Peek();
        QVERIFY(lines && *lines->rts && *lines->dtr && lines->txd == true);
        QCOMPARE(tty.log, QStringList{"TIOCMGET 8"});
        QCOMPARE(keeper.asked["keep"], 2);
        QCOMPARE(named, 0);
    }

    // A line is held through the keeper, on a lease of its own, switched on by the keeper; should
    // the keeper end while it is held, the holder switches it off itself, on the descriptor it
    // was handed, and says so. A line on already is not held, nor one with no keeper.
    void aHeldLineFallsHereWhenTheKeeperGoes() {
        KeeperInProcess keeper(tty);
        const auto allOff = [](Line) { return false; };
        DeviceLines device("/dev/ttyUSB0", allOff, tty, Adapter, &keeper);
        const std::unique_ptr<LineLease> lease = device.HoldOn(Line::RTS, std::nullopt);
        QCOMPARE(tty.Lines(), "- RTS -");
        tty.log.clear();
        keeper.EndLeases();
        pollfd gone{lease->Descriptor(), 0, 0};
        QCOMPARE(poll(&gone, 1, 10000), 1);
        QCOMPARE(lease->Lost(), HoldLostMessage("/dev/ttyUSB0", Line::RTS, true));
        QCOMPARE(tty.log, QStringList{"TIOCMBIC 8 RTS"});
        QCOMPARE(tty.Lines(), "- - -");

        device.Switch(Line::DTR, true);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, device.HoldOn(Line::DTR, std::nullopt));
        DeviceLines alone("/dev/ttyUSB0", allOff, tty, Adapter);
        try {
            alone.HoldOn(Line::RTS, std::nullopt);
            QFAIL("held with no keeper to drop it");
        } catch (const std::runtime_error& error) {
            QCOMPARE(error.what(), HoldNeedsKeeperMessage("/dev/ttyUSB0", Line::RTS));
        }
    }

    // A pulse of a kept port is the keeper's lease for its length and a little more, switched on
    // and off by the keeper; a line on already, or a port no keeper holds, is pulsed here.
    void aPulseIsTheKeepersLeaseWhereItHoldsThePort() {
        using namespace std::chrono_literals;
        KeeperInProcess keeper(tty);
        const auto allOff = [](Line) { return false; };
        DeviceLines device("/dev/ttyUSB0", allOff, tty, Adapter, &keeper);
        device.KeepOpen();
        tty.log.clear();
        std::unique_ptr<LineLease> pulse = device.PulseOn(Line::RTS, 100ms);
        QCOMPARE(tty.log, QStringList({"TIOCMGET 7", "TIOCMBIS 7 RTS"}));
        QCOMPARE(keeper.leaseEnds.size(), 1u);
        pulse->End();
        QCOMPARE(tty.log, QStringList({"TIOCMGET 7", "TIOCMBIS 7 RTS", "TIOCMBIC 7 RTS"}));
        QCOMPARE(PulseLimit(100ms).text, "0.200s");
        QCOMPARE(PulseLimit(std::chrono::hours(24)).text, "86400.000s");

        device.Switch(Line::DTR, true);
        tty.log.clear();
        pulse = device.PulseOn(Line::DTR, 100ms);
        pulse->End();
        QCOMPARE(tty.log, QStringList({"TIOCMGET 7", "TIOCMBIS 8 DTR", "TIOCMBIC 8 DTR"}));

        DeviceLines alone("/dev/ttyUSB0", allOff, tty, Adapter);
        tty.log.clear();
        pulse = alone.PulseOn(Line::RTS, 100ms);
        pulse->End();
        QVERIFY2(tty.log.contains("TIOCMBIS 7 RTS") && tty.log.endsWith("TIOCMBIC 7 RTS"),
                 qPrintable(tty.log.join(", ")));
    }

    // Where no keeper answers, the device is opened here, as before; a port the keeper does not
    // hold is not read, as that would take an open; the keeper's failure to open is told as
    // this program's own.
    void withoutTheKeeperTheDeviceIsOpenedHere() {
        struct NoKeeper final : KeeperLink {
            std::optional<Reply> Ask(const KeeperProtocol::Request&) override {
                return std::nullopt;
            }
        } none;
        DeviceLines device(
            "/dev/ttyUSB0", [](Line) { return false; }, tty, Adapter, &none);
        QVERIFY(!device.Peek());
        QCOMPARE(tty.log, QStringList());
        device.Switch(Line::RTS, true);
        QCOMPARE(tty.log, SetUp + QStringList({"TIOCMBIS 7 RTS"}));
        QVERIFY(!device.Kept());

        tty = SimulatedTty();
        tty.failures["open"] = ENOENT;
        KeeperInProcess keeper(tty);
        DeviceLines gone(
            "/dev/ttyUSB0", [](Line) { return false; }, tty, Adapter, &keeper);
        try {
            gone.Switch(Line::RTS, true);
            QFAIL("no error");
        } catch (const std::runtime_error& error) {
            QCOMPARE(error.what(), DeviceGoneMessage("/dev/ttyUSB0"));
        }
        QVERIFY(keeper.ports.Empty());
    }

    // A keeper that runs but does not answer in time, answers what no keeper says, or answers
    // another request's answer, may hold the port: the device is not opened here, and the run
    // says what went wrong.
    void aKeeperThatDoesNotAnswerRightIsNoReasonToOpenHere_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("slow") << "slow";
        QTest::newRow("unreadable") << "unreadable";
        QTest::newRow("another request's answer") << "done";
    }
    void aKeeperThatDoesNotAnswerRightIsNoReasonToOpenHere() {
        QFETCH(QString, answer);
        struct Wrong final : KeeperLink {
            QString answer;
            std::optional<Reply> Ask(const KeeperProtocol::Request&) override {
                if (answer == "done") {
                    return Reply{KeeperProtocol::Done{}, {}, {}};
                }
                throw std::runtime_error(answer == "slow" ? "the keeper did not answer"
                                                          : "the keeper answered what none says");
            }
        } wrong;
        wrong.answer = answer;
        DeviceLines device(
            "/dev/ttyUSB0", [](Line) { return false; }, tty, Adapter, &wrong);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, device.Switch(Line::RTS, true));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, device.KeepOpen());
        QCOMPARE(tty.log, QStringList());
        QVERIFY(!device.Opened());
    }

    // The console keeps its speed, so it must be told by its whole name: ttyS1 is not ttyS10.
    // A device that has gone is closed at once, while its inputs may still be waited for: the
    // wait goes on with a descriptor of its own, never with the number that close frees, which
    // the next file opened may take.
    void theInputsAreWaitedForOnADescriptorOfTheirOwn() {
        DeviceLines device(
            "/dev/ttyUSB0", [](Line) { return false; }, tty);
        InputNotices notices(tty, device.KeepOpen());
        QTRY_VERIFY_WITH_TIMEOUT(tty.inputWaits >= 1, 5000);
        device.Release();
        tty.SetInputs(TIOCM_CTS);
        QTRY_VERIFY_WITH_TIMEOUT(tty.inputWaits >= 2, 5000);
        QCOMPARE(tty.waitsOnClosed.load(), 0);
        QVERIFY(notices.Notifies());
    }

    void theConsoleIsKnownByItsWholeName_data() {
        QTest::addColumn<QString>("consoles");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("console");
        const QString listed = "tty0                 -WU (EC p  )    4:1\n"
                               "ttyS10               -W- (E  p a)    4:74\n";
        QTest::newRow("the console") << listed << "/dev/ttyS10" << true;
        QTest::newRow("a name it begins with") << listed << "/dev/ttyS1" << false;
        QTest::newRow("a longer name") << listed << "/dev/ttyS100" << false;
        QTest::newRow("no console") << ""
                                    << "/dev/ttyS0" << false;
    }
    void theConsoleIsKnownByItsWholeName() {
        QFETCH(QString, consoles);
        QFETCH(QString, device);
        QFETCH(bool, console);
        std::istringstream list(consoles.toStdString());
        QCOMPARE(ListsConsole(list, device.toStdString()), console);
    }

    void laterSwitchesAreOneCallEachAndClosingKeepsTheLines() {
        {
            DeviceLines device(
                "/dev/ttyUSB0", [](Line) { return false; }, tty);
            device.Switch(Line::RTS, true);
            tty.log.clear();
            device.Switch(Line::DTR, true);
            device.Switch(Line::TxD, true);
            device.Switch(Line::RTS, false);
            device.Switch(Line::TxD, false);
            device.Switch(Line::RTS, false);
            QCOMPARE(tty.log, QStringList({"TIOCMBIS 7 DTR", "TIOCSBRK 7", "TIOCMBIC 7 RTS",
                                           "TIOCCBRK 7", "TIOCMBIC 7 RTS"}));
            tty.log.clear();
        }
        QCOMPARE(tty.log, QStringList({"close 7"}));
        QCOMPARE(tty.Lines(), "DTR - -");
    }

    // RTS and DTR together are one TIOCMSET, built from one TIOCMGET so that OUT2 and LOOP stay as
    // the driver holds them; where that read finds both as asked, nothing is sent.
    void rtsAndDtrTogetherAreOneRequest() {
        tty.outputs = TIOCM_OUT2 | TIOCM_LOOP;
        {
            DeviceLines device(
                "/dev/ttyS4", [](Line) { return false; }, tty);
            device.Switch(Line::TxD, false);
            tty.log.clear();
            device.SwitchTogether({Line::DTR, false}, {Line::RTS, true});
            device.SwitchTogether({Line::DTR, true}, {Line::RTS, false});
            device.Switch(Line::DTR, false);
            device.SwitchTogether({Line::RTS, true}, {Line::DTR, true});
            QCOMPARE(tty.log, QStringList({"TIOCMGET 7", "TIOCMSET 7 RTS|OUT2|LOOP",
                                           "TIOCMSET 7 DTR|OUT2|LOOP", "TIOCMBIC 7 DTR",
                                           "TIOCMSET 7 DTR|RTS|OUT2|LOOP"}));
            QCOMPARE(tty.outputs, TIOCM_OUT2 | TIOCM_LOOP);
        }
        DeviceLines device(
            "/dev/ttyS4", [](Line) { return false; }, tty);
        device.Switch(Line::TxD, false);
        tty.log.clear();
        device.SwitchTogether({Line::DTR, true}, {Line::RTS, true});
        QCOMPARE(tty.log, QStringList({"TIOCMGET 7"}));
        QCOMPARE(tty.Lines(), "DTR RTS -");
    }

    void eachFailureSaysWhatHappenedAndWhatToDo_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("error");
        QTest::addColumn<Line>("line");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("privileged");
        QTest::addColumn<QStringList>("next");
        const QString gone = QString::fromStdString(DeviceGoneMessage("/dev/ttyUSB0"));
        const QStringList& reopen = SetUp;
        const auto failed = [](const char* line, const char* reason) {
            return QString::fromStdString(DeviceFailedMessage("/dev/ttyUSB0", line, reason));
        };
        QTest::newRow("open: not in its group")
            << "open" << EACCES << Line::RTS
            << QString::fromStdString(NotInGroupMessage(UserName(), GroupName(OtherGroup))) << true
            << reopen + QStringList{"TIOCMBIS 7 RTS"};
        QTest::newRow("open: unplugged") << "open" << ENOENT << Line::RTS << gone << false
                                         << reopen + QStringList{"TIOCMBIS 7 RTS"};
        QTest::newRow("open: no such device") << "open" << ENODEV << Line::DTR << gone << false
                                              << reopen + QStringList{"TIOCMBIS 7 DTR"};
        QTest::newRow("open: no device behind") << "open" << ENXIO << Line::DTR << gone << false
                                                << reopen + QStringList{"TIOCMBIS 7 DTR"};
        QTest::newRow("open: held exclusively")
            << "open" << EBUSY << Line::RTS
            << QString::fromStdString(DeviceBusyMessage("/dev/ttyUSB0")) << false
            << reopen + QStringList{"TIOCMBIS 7 RTS"};
        QTest::newRow("settings: unplugged while opening")
            << "tcgetattr" << EIO << Line::RTS << gone << false
            << reopen + QStringList{"TIOCMBIS 7 RTS"};
        QTest::newRow("lines: unplugged while opening")
            << "TIOCMGET" << EIO << Line::DTR << gone << false
            << QStringList{Opening, "tcgetattr 7", "TIOCMBIS 7 DTR"};
        // The simulated device keeps its settings: B0 was stored at the first open.
        QTest::newRow("switching: unplugged")
            << "TIOCMBIS" << EIO << Line::RTS << gone << false
            << QStringList{Opening, "tcgetattr 7", "TIOCMBIS 7 RTS"};
        const auto cannot = [](Line line) {
            return QString::fromStdString(DeviceCannotMessage("/dev/ttyUSB0", AdapterName, line));
        };
        QTest::newRow("break: not offered")
            << "TIOCSBRK" << EINVAL << Line::TxD << cannot(Line::TxD) << false
            << QStringList{"TIOCSBRK 7"};
        QTest::newRow("break: not a tty's call")
            << "TIOCSBRK" << ENOTTY << Line::TxD << cannot(Line::TxD) << false
            << QStringList{"TIOCSBRK 7"};
        QTest::newRow("break: not declared by the adapter")
            << "TIOCSBRK" << EOPNOTSUPP << Line::TxD << cannot(Line::TxD) << false
            << QStringList{"TIOCSBRK 7"};
        QTest::newRow("break: stalled by the adapter")
            << "TIOCCBRK" << EPIPE << Line::TxD << cannot(Line::TxD) << false
            << QStringList{"TIOCSBRK 7"};
        QTest::newRow("RTS: not supported")
            << "TIOCMBIS" << EOPNOTSUPP << Line::RTS << cannot(Line::RTS) << false
            << QStringList{"TIOCMBIS 7 RTS"};
        QTest::newRow("settings: anything else")
            << "tcsetattr" << EAGAIN << Line::DTR
            << failed("DTR", "Resource temporarily unavailable") << false
            << reopen + QStringList{"TIOCMBIS 7 DTR"};
    }
    void eachFailureSaysWhatHappenedAndWhatToDo() {
        QFETCH(QString, call);
        QFETCH(int, error);
        QFETCH(Line, line);
        QFETCH(QString, message);
        QFETCH(bool, privileged);
        QFETCH(QStringList, next);
        tty.status.st_gid = OtherGroup;
        tty.failures[call] = error;
        DeviceLines device(
            "/dev/ttyUSB0", [](Line) { return false; }, tty, Adapter);
        try {
            device.Switch(line, call != "TIOCCBRK");
            QFAIL("a failure went unreported");
        } catch (const PrivilegedInstruction& refused) {
            QVERIFY(privileged);
            QCOMPARE(QString(refused.what()), message);
        } catch (const std::exception& failure) {
            QVERIFY(!privileged);
            QCOMPARE(QString(failure.what()), message);
        }
        // What the adapter calls itself is found out for the one message that names it alone.
        QCOMPARE(named, message.contains(QString::fromStdString(AdapterName)) ? 1 : 0);
        // Nothing that failed is left open but a device that answers; once it works, so does
        // the next switch.
        const int opens = int(tty.log.filter("open ").size());
        QCOMPARE(tty.log.filter("close ").size(),
                 call == "open" || next.first() != Opening ? 0 : opens);
        tty.failures.clear();
        tty.log.clear();
        device.Switch(line, true);
        QCOMPARE(tty.log, next);
    }

    // Only an account outside the group of a device open to its group alone is told to join
    // it, whichever of the two refusals the kernel gives; anyone else hears what failed.
    void onlyAnOutsiderOfTheDevicesGroupIsToldToJoinIt_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("primaryGroup");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("join");
        QTest::newRow("an outsider, refused with EPERM") << 0660 << false << EPERM << true;
        QTest::newRow("the device open to its owner alone") << 0600 << false << EACCES << false;
        QTest::newRow("a member through its primary group") << 0660 << true << EACCES << false;
    }
    void onlyAnOutsiderOfTheDevicesGroupIsToldToJoinIt() {
        QFETCH(int, mode);
        QFETCH(bool, primaryGroup);
        QFETCH(int, error);
        QFETCH(bool, join);
        // So that the primary group alone makes this account a member, as for most accounts
        // outside the process that logged them in.
        if (primaryGroup && geteuid() == 0) {
            QCOMPARE(setgroups(0, nullptr), 0);
        }
        tty.status.st_gid = primaryGroup ? getegid() : OtherGroup;
        tty.status.st_mode = S_IFCHR | mode_t(mode);
        tty.failures["open"] = error;
        DeviceLines device(
            "/dev/ttyUSB0", [](Line) { return false; }, tty);
        try {
            device.Switch(Line::DTR, true);
            QFAIL("a refusal went unreported");
        } catch (const PrivilegedInstruction& refused) {
            QVERIFY2(join, refused.what());
            QCOMPARE(QString(refused.what()),
                     QString::fromStdString(NotInGroupMessage(UserName(), GroupName(OtherGroup))));
        } catch (const std::exception& failure) {
            QVERIFY2(!join, failure.what());
            QCOMPARE(QString(failure.what()), QString::fromStdString(DeviceFailedMessage(
                                                  "/dev/ttyUSB0", "DTR", std::strerror(error))));
        }
    }
};

QTEST_APPLESS_MAIN(DeviceLinesTest)
#include "DeviceLinesTest.moc"
