// Before Qt, whose keywords glib's headers use as names.
#include "MockAdapter.h"

#include "DeviceOnSocket.h"
#include "keeper/KeeperLog.h"
#include "keeper/PortKeeper.h"
#include "routes/keeper/KeeperAtLogin.h"
#include "routes/keeper/KeeperSocket.h"
#include "settings/PresetsFile.h"
#include "settings/SettingsFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace KeeperProtocol;

// The keeper's loop with presets, as udev tells it of adapters plugged in and pulled out: udev's
// view made up by umockdev, in a sysfs of its own (the test runs under umockdev's wrapper), and
// each device a simulated one behind a real descriptor.
namespace {

constexpr auto Patience = std::chrono::seconds(60);

const QString Opening = "open /dev/ttyUSB1 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC";
// As a first keep sets a new port up: B0, which drops both lines.
const QStringList SetUp{Opening, "tcgetattr 7", "tcsetattr 7 B0 -HUPCL raw", "tcgetattr 7",
                        "TIOCMGET 7"};

// What the keeper answers a request on a connection of its own; "" for none.
QString Asked(const QString& socket, const std::string& request) {
    const Descriptor fd = ConnectTo(socket.toStdString());
    const timeval timeout{60, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!fd || !SendMessage(fd.Get(), request)) {
        return {};
    }
    Descriptor received;
    return QString::fromStdString(ReceiveMessage(fd.Get(), {&received, 1}).value_or(""));
}

} // namespace

class PlugInTest : public QObject {
    Q_OBJECT

    UMockdevTestbed* testbed = nullptr;
    QTemporaryDir runtime;
    QTemporaryDir config;
    QString socketPath;
    DeviceOnSocket tty;
    std::future<void> keeper;

    QString Plug(const char* usb, const char* tty, const char* serial) {
        return PlugMockAdapter(testbed, usb, tty, "FT232R USB UART", "FTDI", serial);
    }
    void Tell(const QString& device, const char* action) {
        umockdev_testbed_uevent(testbed, qPrintable(device), action);
    }
    void Presets(const QByteArray& text) {
        QVERIFY(QDir().mkpath(QString::fromStdString(UserConfigDirectory())));
        QFile file(QString::fromStdString(PresetsPath()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // asking: a client connected before it starts, as the one that starts a keeper is: first.
    Descriptor first;
    void StartKeeper(bool atLogin = false, bool asking = false) {
        Descriptor listener = ListenAt(socketPath.toStdString());
        QVERIFY(listener);
        if (asking) {
            first = ConnectTo(socketPath.toStdString());
        }
        keeper = std::async(std::launch::async, [this, fd = listener.Release(), atLogin] {
            PortKeeper(fd, socketPath.toStdString(), tty, ConnectTcp, std::chrono::seconds(30),
                       atLogin)
                .Run();
        });
        // Once it answers, it follows udev: news told before then would never reach it.
        if (!asking) {
            Held();
        }
    }
    // What the keeper holds, once it has taken all that was waiting: each request is answered
    // after the news that came before it.
    QString Held() { return Asked(socketPath, "list"); }
    bool HeldBecomes(const QString& held) {
        const auto until = std::chrono::steady_clock::now() + Patience;
        while (Held() != held) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // What the keeper has logged, so that a test waits until it has handled udev's news rather
    // than looks before.
    std::mutex logMutex;
    QStringList logged;
    bool LoggedSoon(const QString& part) {
        const auto until = std::chrono::steady_clock::now() + Patience;
        for (;;) {
            {
                const std::lock_guard lock(logMutex);
                for (qsizetype at = 0; at < logged.size(); ++at) {
                    if (logged[at].contains(part)) {
                        logged.remove(0, at + 1);
                        return true;
                    }
                }
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool KeeperEnded() {
        return keeper.wait_for(Patience) == std::future_status::ready && !QFile::exists(socketPath);
    }

  private slots:
    void init() {
        testbed = umockdev_testbed_new();
        QVERIFY(umockdev_in_mock_environment());
        QVERIFY(runtime.isValid() && config.isValid());
        chmod(runtime.path().toLocal8Bit(), 0700);
        socketPath = runtime.filePath("rs232tavrel-keeper");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QFile::remove(QString::fromStdString(PresetsPath()));
        tty.device = SimulatedTty();
        logged.clear();
        KeeperLogTo([this](int, const std::string& line) {
            const std::lock_guard lock(logMutex);
            logged << QString::fromStdString(line);
        });
    }
    void cleanup() {
        if (keeper.valid() &&
            keeper.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            QFile::remove(QString::fromStdString(PresetsPath()));
            Asked(socketPath, "release-all");
            QVERIFY2(KeeperEnded(), "the keeper did not end once it held nothing");
        }
        keeper = {};
        tty.HangUp();
        g_clear_object(&testbed);
    }

    // As an adapter with a preset comes, it is opened, set up as a first keep does, given its
    // lines and kept: the raise comes now, and later runs move only their lines. One without a
    // preset, which came first, is never opened.
    void anAdapterWithAPresetIsSetUpAsItIsPluggedIn_data() {
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("shown");
        QTest::newRow("RTS off, DTR on")
            << QByteArray("rts off dtr on") << QStringList{"TIOCMBIS 7 DTR"} << "DTR - -";
        QTest::newRow("both on") << QByteArray("dtr on rts on") << QStringList{"TIOCMBIS 7 DTR|RTS"}
                                 << "DTR RTS -";
        QTest::newRow("all off: the set-up alone")
            << QByteArray("txd off rts off dtr off") << QStringList() << "- - -";
        QTest::newRow("TxD held in break")
            << QByteArray("txd on") << QStringList{"TIOCSBRK 7"} << "- - break";
    }
    void anAdapterWithAPresetIsSetUpAsItIsPluggedIn() {
        QFETCH(QByteArray, preset);
        QFETCH(QStringList, lines);
        QFETCH(QString, shown);
        Presets("0403:6001 serial P1 " + preset + "\n");
        StartKeeper();
        QCOMPARE(Held(), "done");
        Tell(Plug("1-3", "ttyUSB2", "OTHER"), "add");
        Tell(Plug("1-2", "ttyUSB1", "P1"), "add");
        QVERIFY(HeldBecomes("done /dev/ttyUSB1"));
        QCOMPARE(tty.device.log, SetUp + lines);
        QCOMPARE(tty.device.Lines(), shown);
        // The next run's keep opens nothing, and puts nothing back.
        QCOMPARE(Asked(socketPath, "keep 0 2 /dev/ttyUSB1"),
                 preset.contains("txd on") ? "kept quiet on" : "kept quiet off");
        QCOMPARE(tty.device.log, SetUp + lines);
    }

    // Pulled out, it is let go of; plugged in again, set up again. One kept already, as a run
    // keeps it before the news comes, is left as it is.
    void anAdapterPulledOutAndPluggedInAgainIsSetUpAgain() {
        Presets("0403:6001 serial P1 dtr on\n");
        StartKeeper();
        const QString adapter = Plug("1-2", "ttyUSB1", "P1");
        Tell(adapter, "add");
        QVERIFY(HeldBecomes("done /dev/ttyUSB1"));
        tty.HangUp();
        Tell(adapter, "remove");
        QVERIFY(HeldBecomes("done"));
        QVERIFY(LoggedSoon("let go of /dev/ttyUSB1"));
        tty.device.log.clear();
        tty.device.attributes = SimulatedTty().attributes;
        Tell(adapter, "add");
        QVERIFY(LoggedSoon("set up ttyUSB1 (0403:6001) at plug-in: DTR on"));
        QCOMPARE(Held(), "done /dev/ttyUSB1");
        QCOMPARE(tty.device.log, SetUp + QStringList{"TIOCMBIS 7 DTR"});
        Tell(adapter, "add");
        QVERIFY(LoggedSoon("left ttyUSB1 (0403:6001) as it was at plug-in, as it is kept"));
        QCOMPARE(Held(), "done /dev/ttyUSB1");
        QCOMPARE(tty.device.log, SetUp + QStringList{"TIOCMBIS 7 DTR"});
    }

    // A port that another program has set up already is closed again, untouched.
    void anAdapterAnotherProgramHasSetUpIsLeftAlone() {
        Presets("0403:6001 serial P1 dtr on\n");
        StartKeeper();
        cfsetospeed(&tty.device.attributes, B115200);
        Tell(Plug("1-2", "ttyUSB1", "P1"), "add");
        QVERIFY(LoggedSoon("left ttyUSB1 (0403:6001) alone at plug-in"));
        QCOMPARE(Held(), "done");
        // At each news of it: umockdev tells of a device as it is made, too.
        QStringList calls = tty.device.log;
        calls.removeDuplicates();
        QCOMPARE(calls, QStringList({Opening, "tcgetattr 7", "close 7"}));
    }

    // Started with the session, the keeper sets up the adapters already plugged in that have
    // presets, and only those.
    void atLoginThoseAlreadyPluggedInAreSetUp() {
        Presets("0403:6001 port 1-2 rts on\n");
        Plug("1-2", "ttyUSB1", "");
        StartKeeper(true);
        QVERIFY(HeldBecomes("done /dev/ttyUSB1"));
        QCOMPARE(tty.device.log, SetUp + QStringList{"TIOCMBIS 7 RTS"});
    }

    // The file edited while the keeper runs counts at once: the first preset has it follow
    // udev's news, and enables the session's start; with the last gone, and nothing held, the
    // keeper ends, and the session starts none.
    void anEditOfTheFileCountsAtOnce() {
        // A client that connected as it started, so that it stays until asked.
        Presets("# none yet\n");
        StartKeeper(false, true);
        QVERIFY(SavePreset(AdapterIdentity{"0403:6001", "P1", "", 0},
                           std::vector<LineDevice::Change>{{LineDevice::Line::DTR, true}}));
        QVERIFY(SendMessage(first.Get(), "list"));
        QCOMPARE(QString::fromStdString(ReceiveMessage(first.Get()).value_or("")), "done");
        first.Close();
        QVERIFY(QFile::exists(QString::fromStdString(KeeperUnitLink())));
        const QString adapter = Plug("1-2", "ttyUSB1", "P1");
        Tell(adapter, "add");
        QVERIFY(HeldBecomes("done /dev/ttyUSB1"));
        QVERIFY(!SavePreset(AdapterIdentity{"0403:6001", "P1", "", 0}, std::nullopt));
        QCOMPARE(Held(), "done /dev/ttyUSB1");
        QVERIFY(!QFile::exists(QString::fromStdString(KeeperUnitLink())));
        QCOMPARE(Asked(socketPath, "release /dev/ttyUSB1"), "done");
        QVERIFY(KeeperEnded());
    }

    // A keeper that holds nothing and has no presets ends at once, as it always has; one with
    // presets stays for them.
    void presetsKeepTheKeeper() {
        StartKeeper(true);
        QVERIFY(KeeperEnded());
        Presets("0403:6001 serial P1 dtr on\n");
        StartKeeper(true);
        QCOMPARE(keeper.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        QCOMPARE(Held(), "done");
    }
};

QTEST_APPLESS_MAIN(PlugInTest)
#include "PlugInTest.moc"
