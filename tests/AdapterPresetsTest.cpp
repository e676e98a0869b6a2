#include "linecontrol/PortList.h"
#include "routes/keeper/KeeperAtLogin.h"
#include "routes/keeper/PresetSaving.h"
#include "settings/PresetsFile.h"
#include "settings/SettingsFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>

using Line = LineDevice::Line;

namespace {

QStringList Written(const std::vector<AdapterPreset>& presets) {
    QStringList lines;
    for (const AdapterPreset& preset : presets) {
        lines << QString::fromStdString(PresetLine(preset));
    }
    return lines;
}

QString Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

SerialAdapter Adapter(std::string serial, std::string usbPath, unsigned interface = 0) {
    return {"ttyUSB0",   "/dev/ttyUSB0",     "FT232R USB UART", "FTDI",   std::move(serial),
            "0403:6001", std::move(usbPath), "ftdi_sio",        interface};
}

} // namespace

// The presets file as a user reads and writes it by hand, and as the command and the window
// save it; and the unit that has the user's sessions start the keeper for it.
class AdapterPresetsTest : public QObject {
    Q_OBJECT

    QTemporaryDir config;

  private slots:
    void init() {
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QFile::remove(QString::fromStdString(PresetsPath()));
    }

    // Each line read as written, in the file's order, and written back as read; a later line for
    // the same adapter takes the earlier's place. A line that says nothing is no preset.
    void eachPresetIsReadAsWritten() {
        std::istringstream file("# a comment\n"
                                "\n"
                                "0403:6001 serial A50285BI dtr on rts off\n"
                                "1A86:7523 port 2-1.4 txd on\n"
                                "0403:6010 serial FT4XYZ interface 1 rts on\n"
                                "067b:2303 serial with\\x20a\\x5cspace dtr off\n"
                                "0403:6001 serial A50285BI rts on\n");
        std::vector<std::string> problems;
        const std::vector<AdapterPreset> presets = ReadPresets(file, problems);
        QCOMPARE(problems, std::vector<std::string>());
        QCOMPARE(Written(presets), QStringList({"1a86:7523 port 2-1.4 txd on",
                                                "0403:6010 serial FT4XYZ interface 1 rts on",
                                                "067b:2303 serial with\\x20a\\x5cspace dtr off",
                                                "0403:6001 serial A50285BI rts on"}));
        QCOMPARE(presets[2].adapter.serial, "with a\\space");
        QCOMPARE(presets[1].adapter.interface, 1u);
        QCOMPARE(PresetText(presets[0].lines), "TxD on");
        std::istringstream again(PresetLine(presets[2]));
        QCOMPARE(Written(ReadPresets(again, problems)), Written({presets[2]}));
    }

    // Every line that cannot be read is skipped, and said with its number and why; the others
    // still count.
    void aLineThatCannotBeReadIsSaidAndSkipped_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("said");
        QTest::newRow("no ids") << "serial A5 rts on"
                                << "\"serial\" is not a vendor and product id, such as 0403:6001";
        QTest::newRow("ids that are not hex") << "04g3:6001 serial A5 rts on"
                                              << "\"04g3:6001\" is not a vendor and product id, "
                                                 "such as 0403:6001";
        QTest::newRow("no identity") << "0403:6001 rts on"
                                     << "it names neither a serial number (serial SERIAL) nor a "
                                        "USB port (port 1-2)";
        QTest::newRow("a port that is no USB port")
            << "0403:6001 port ../../x rts on"
            << "it names neither a serial number (serial SERIAL) nor a USB port (port 1-2)";
        QTest::newRow("a broken escape") << "0403:6001 serial A5\\x2 rts on"
                                         << "its serial number \"A5\\x2\" cannot be read";
        QTest::newRow("a NUL") << "0403:6001 serial A5\\x00 rts on"
                               << "its serial number \"A5\\x00\" cannot be read";
        QTest::newRow("an interface too large")
            << "0403:6001 serial A5 interface 256 rts on"
            << "its interface \"256\" is not a number from 0 to 255";
        QTest::newRow("no line") << "0403:6001 serial A5"
                                 << "it names no line";
        QTest::newRow("an input") << "0403:6001 serial A5 cts on"
                                  << "\"cts on\" is not a line and its state, such as rts off";
        QTest::newRow("a state missing") << "0403:6001 serial A5 rts on dtr"
                                         << "\"dtr\" is not a line and its state, such as rts off";
        QTest::newRow("a line twice") << "0403:6001 serial A5 rts on rts off"
                                      << "it names rts twice";
    }
    void aLineThatCannotBeReadIsSaidAndSkipped() {
        QFETCH(QString, line);
        QFETCH(QString, said);
        std::istringstream file("0403:6001 serial A1 rts on\n" + line.toStdString() +
                                "\n1a86:7523 port 1-2 dtr on\n");
        std::vector<std::string> problems;
        const std::vector<AdapterPreset> presets = ReadPresets(file, problems);
        QCOMPARE(Written(presets),
                 QStringList({"0403:6001 serial A1 rts on", "1a86:7523 port 1-2 dtr on"}));
        QCOMPARE(problems, std::vector<std::string>{"line 2 was skipped: " + said.toStdString()});
    }

    // However long, a file is read in one pass, and only up to its bound, which is said: so that
    // no file holds up the keeper that reads it.
    void aHugeFileIsReadFastAndOnlyUpToItsBound() {
        std::string text;
        for (int line = 0; line < 100000; ++line) {
            text += "0403:6001 serial A" + std::to_string(line % 20000) + " rts on\n";
        }
        std::istringstream file(text);
        std::vector<std::string> problems;
        QElapsedTimer reading;
        reading.start();
        const std::vector<AdapterPreset> presets = ReadPresets(file, problems);
        QVERIFY2(reading.elapsed() < 1000, qPrintable(QString::number(reading.elapsed())));
        QCOMPARE(presets.size(), std::size_t(MostPresetLines));
        QCOMPARE(problems, std::vector<std::string>{"only its first 10000 lines were read, the "
                                                    "most a presets file may have"});
    }

    // An adapter is known by its serial number wherever it is plugged in; one without, by where
    // it is plugged in; each port of a chip with several by its interface. Two alike adapters
    // are told apart so, and neither takes the other's preset.
    void anAdapterIsKnownByItsSerialNumberOrItsPort_data() {
        QTest::addColumn<QString>("presets");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("usbPath");
        QTest::addColumn<int>("interface");
        QTest::addColumn<QString>("found");
        const QString file = "0403:6001 serial A50285BI rts on\n"
                             "0403:6001 port 1-2 dtr on\n"
                             "0403:6001 serial FT4XYZ interface 1 txd on\n";
        QTest::newRow("by its serial number, in any port") << file << "A50285BI"
                                                           << "3-7" << 0 << "RTS on";
        QTest::newRow("another of the same kind, another serial number") << file << "A50285BJ"
                                                                         << "1-2" << 0 << "";
        QTest::newRow("without one, by its port") << file << ""
                                                  << "1-2" << 0 << "DTR on";
        QTest::newRow("without one, in another port") << file << ""
                                                      << "1-3" << 0 << "";
        QTest::newRow("a chip's second port") << file << "FT4XYZ"
                                              << "1-4" << 1 << "TxD on";
        QTest::newRow("the same chip's first") << file << "FT4XYZ"
                                               << "1-4" << 0 << "";
    }
    void anAdapterIsKnownByItsSerialNumberOrItsPort() {
        QFETCH(QString, presets);
        QFETCH(QString, serial);
        QFETCH(QString, usbPath);
        QFETCH(int, interface);
        QFETCH(QString, found);
        std::istringstream file(presets.toStdString());
        std::vector<std::string> problems;
        const std::vector<AdapterPreset> read = ReadPresets(file, problems);
        const std::optional<AdapterIdentity> identity = IdentityOf(
            Adapter(serial.toStdString(), usbPath.toStdString(), static_cast<unsigned>(interface)));
        QVERIFY(identity);
        const AdapterPreset* preset = PresetOf(read, *identity);
        QCOMPARE(preset ? QString::fromStdString(PresetText(preset->lines)) : QString(), found);
        // As the list shows it.
        const std::vector<PortItem> items =
            ListPorts({},
                      {Adapter(serial.toStdString(), usbPath.toStdString(),
                               static_cast<unsigned>(interface))},
                      read);
        QCOMPARE(items.back().preset.has_value(), !found.isEmpty());
        const QString tooltip = QString::fromStdString(RouteTooltip(items.back(), Route::Driver));
        QVERIFY2(found.isEmpty() ? tooltip.endsWith("No preset sets its lines as it is plugged in")
                                 : tooltip.contains(" · set at plug-in: " + found + "\n"),
                 qPrintable(tooltip));
    }

    // A device that says no USB ids, or has neither a serial number nor a port, cannot be named.
    void anAdapterWithoutIdsHasNoIdentity() {
        QVERIFY(!IdentityOf({"ttyUSB0", "/dev/ttyUSB0", "", "", "A5"}));
        QVERIFY(!IdentityOf(Adapter("", "")));
    }

    // Saving keeps every other line as the user wrote it, comments too; a preset given again
    // takes its old one's place; removing the last leaves none, and says so.
    void savingKeepsEveryOtherLineAsItWas() {
        const QString path = QString::fromStdString(PresetsPath());
        const AdapterIdentity radio = *IdentityOf(Adapter("A50285BI", "1-2"));
        const AdapterIdentity relay = *IdentityOf(Adapter("", "1-3"));
        QVERIFY(SavePreset(radio, std::vector<LineDevice::Change>{{Line::RTS, false}}));
        QVERIFY(Contents(path).startsWith("# "));
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("# my relay board\nnot a preset\n");
        }
        QVERIFY(SavePreset(relay, std::vector<LineDevice::Change>{{Line::DTR, true}}));
        QVERIFY(SavePreset(radio,
                           std::vector<LineDevice::Change>{{Line::RTS, false}, {Line::DTR, true}}));
        QStringList lines = Contents(path).split('\n');
        lines.removeIf([](const QString& line) {
            return line.startsWith("# The") || line.startsWith("# USB") ||
                   line.startsWith("# plugged");
        });
        QCOMPARE(lines,
                 QStringList({"# my relay board", "not a preset", "0403:6001 port 1-3 dtr on",
                              "0403:6001 serial A50285BI rts off dtr on", ""}));
        QVERIFY(SavePreset(radio, std::nullopt));
        QVERIFY(!SavePreset(relay, std::nullopt));
        QVERIFY(!Contents(path).contains("0403:6001"));
        QVERIFY(Contents(path).contains("not a preset"));
    }

    // Saves at once all land, each with its unit and its link written as it leaves them.
    void savesAtOnceAllLand() {
        std::vector<std::thread> savers;
        std::atomic<int> failed = 0;
        for (int saver = 0; saver < 32; ++saver) {
            savers.emplace_back([saver, &failed] {
                try {
                    SavePresetFor(*IdentityOf(Adapter("S" + std::to_string(saver), "1-2")),
                                  std::vector<LineDevice::Change>{{Line::DTR, true}}, nullptr,
                                  KEEPER_PATH);
                } catch (const std::exception&) {
                    ++failed;
                }
            });
        }
        for (std::thread& saver : savers) {
            saver.join();
        }
        QCOMPARE(failed.load(), 0);
        std::vector<std::string> problems;
        QCOMPARE(UserPresets(problems).size(), 32u);
        QCOMPARE(QFile::symLinkTarget(QString::fromStdString(KeeperUnitLink())),
                 QString::fromStdString(KeeperUnitPath()));
        StartKeeperAtLogin(false, KEEPER_PATH);
    }

    // A file that cannot be replaced is said, with what to do, and nothing is half written.
    void aFileThatCannotBeWrittenIsSaid() {
        const QString folder = QString::fromStdString(UserConfigDirectory());
        QVERIFY(SavePreset(*IdentityOf(Adapter("A5", "1-2")),
                           std::vector<LineDevice::Change>{{Line::RTS, true}}));
        // No room for the new file: the write itself fails part way.
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
        const rlimit small{64, before.rlim_max};
        const auto ignored = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString said;
        try {
            SavePreset(*IdentityOf(Adapter("A6", "1-2")),
                       std::vector<LineDevice::Change>{{Line::RTS, true}});
        } catch (const std::runtime_error& error) {
            said = error.what();
        }
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, ignored);
        QCOMPARE(said, "The presets file " + folder +
                           "/presets cannot be written (File too large). Check that your "
                           "settings folder is yours and has room, then try again");
        QVERIFY(!Contents(folder + "/presets").contains("A6"));
        QVERIFY(Contents(folder + "/presets").contains("A5"));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"presets"});
    }

    // The keeper's start with each session: a unit of the user's own, enabled by a link from
    // default.target's wants, that systemd takes as written, the keeper where it is, whatever
    // spaces and specifiers its path holds; removed as asked. A path systemd would refuse to run
    // is said.
    void theSessionStartsTheKeeperWhileThereArePresets() {
        const QString unit = QString::fromStdString(KeeperUnitPath());
        const QString link = QString::fromStdString(KeeperUnitLink());
        QCOMPARE(unit, config.filePath("systemd/user/rs232tavrel-keeper.service"));
        QCOMPARE(link,
                 config.filePath("systemd/user/default.target.wants/rs232tavrel-keeper.service"));
        const QString odd = config.filePath("my tools/100%$HOME");
        QVERIFY(QDir().mkpath(odd));
        QVERIFY(QFile::copy(KEEPER_PATH, odd + "/rs232tavrel-keeper"));
        StartKeeperAtLogin(true, (odd + "/rs232tavrel-keeper").toStdString());
        QVERIFY2(Contents(unit).contains("\nExecStart=\"" + config.filePath("my tools/100%%$HOME") +
                                         "/rs232tavrel-keeper\" --at-login\n"),
                 qPrintable(Contents(unit)));
        QVERIFY(Contents(unit).contains("\n[Install]\nWantedBy=default.target\n"));
        QCOMPARE(QFileInfo(link).symLinkTarget(), unit);
        QProcess verify;
        verify.start("systemd-analyze", {"verify", "--man=no", unit});
        QVERIFY(verify.waitForFinished(60000));
        QCOMPARE(verify.readAllStandardError() + verify.readAllStandardOutput(), QByteArray());
        QCOMPARE(verify.exitCode(), 0);

        const QDateTime written = QFileInfo(unit).lastModified();
        StartKeeperAtLogin(true, (odd + "/rs232tavrel-keeper").toStdString());
        QCOMPARE(QFileInfo(unit).lastModified(), written);
        QString said;
        try {
            StartKeeperAtLogin(true, "/opt/Bob's tools/rs232tavrel-keeper");
        } catch (const std::runtime_error& error) {
            said = error.what();
        }
        QVERIFY2(said.startsWith("The port keeper's start at login cannot be written: systemd runs "
                                 "no program from a path holding a quote"),
                 qPrintable(said));
        StartKeeperAtLogin(false, "");
        QVERIFY(!QFileInfo::exists(unit));
        QVERIFY(!QFileInfo(link).isSymLink());
        StartKeeperAtLogin(false, "");
    }
};

QTEST_APPLESS_MAIN(AdapterPresetsTest)
#include "AdapterPresetsTest.moc"
