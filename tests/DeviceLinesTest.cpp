#include "DeviceLines.h"
#include "Accounts.h"
#include "PrivilegedInstruction.h"
#include "Refusals.h"
#include "SimulatedTty.h"

#include <QTest>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <unistd.h>

using Line = LineDevice::Line;

Q_DECLARE_METATYPE(Line)

namespace {

const QString Opening = "open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC";

const char* const Adapter = "FT232R USB UART (FTDI)";

// A group that this process is not in.
constexpr gid_t OtherGroup = 54321;

} // namespace

class DeviceLinesTest : public QObject {
    Q_OBJECT

    SimulatedTty tty;

  private slots:
    void init() { tty = SimulatedTty(); }

    void theFirstSwitchOpensPutsBackAndSwitches_data() {
        QTest::addColumn<bool>("dtrShown");
        QTest::addColumn<bool>("rtsShown");
        QTest::addColumn<Line>("line");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("lines");
        const QStringList opening{Opening, "tcgetattr 7", "tcsetattr 7 -HUPCL"};
        QTest::newRow("RTS on, nothing shown on")
            << false << false << Line::RTS << true
            << opening + QStringList{"TIOCMBIC 7 DTR|RTS", "TIOCMBIS 7 RTS"} << "- RTS -";
        QTest::newRow("TxD on, DTR shown on")
            << true << false << Line::TxD << true
            << opening + QStringList{"TIOCMBIC 7 RTS", "TIOCMBIS 7 DTR", "TIOCSBRK 7"}
            << "DTR - break";
        QTest::newRow("DTR off, both shown on")
            << true << true << Line::DTR << false
            << opening + QStringList{"TIOCMBIS 7 DTR|RTS", "TIOCMBIC 7 DTR"} << "- RTS -";
        QTest::newRow("TxD off, RTS shown on")
            << false << true << Line::TxD << false
            << opening + QStringList{"TIOCMBIC 7 DTR", "TIOCMBIS 7 RTS", "TIOCCBRK 7"} << "- RTS -";
    }
    void theFirstSwitchOpensPutsBackAndSwitches() {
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
        QVERIFY(!(tty.attributes.c_cflag & HUPCL));
    }

    // Already off, the hang-up is left alone; nothing else of the device's settings is touched.
    void aDeviceWithoutHangUpIsNotSetAtAll() {
        tty.attributes.c_cflag &= ~HUPCL;
        DeviceLines device(
            "/dev/ttyUSB0", [](Line) { return false; }, tty);
        device.Switch(Line::RTS, true);
        QCOMPARE(tty.log,
                 QStringList({Opening, "tcgetattr 7", "TIOCMBIC 7 DTR|RTS", "TIOCMBIS 7 RTS"}));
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

    void eachFailureSaysWhatHappenedAndWhatToDo_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("error");
        QTest::addColumn<Line>("line");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("privileged");
        QTest::addColumn<QStringList>("next");
        const QString gone = QString::fromStdString(DeviceGoneMessage("/dev/ttyUSB0"));
        const QStringList reopen{Opening, "tcgetattr 7", "tcsetattr 7 -HUPCL",
                                 "TIOCMBIC 7 DTR|RTS"};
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
        // The simulated device keeps its settings: the hang-up was cleared at the first open.
        QTest::newRow("switching: unplugged")
            << "TIOCMBIS" << EIO << Line::RTS << gone << false
            << QStringList{Opening, "tcgetattr 7", "TIOCMBIC 7 DTR|RTS", "TIOCMBIS 7 RTS"};
        const auto cannot = [](Line line) {
            return QString::fromStdString(DeviceCannotMessage("/dev/ttyUSB0", Adapter, line));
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
