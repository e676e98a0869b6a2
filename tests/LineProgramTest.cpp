#include "LoopbackListener.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>
#include <QFile>

namespace {

// A port on loopback where nothing listens: a connection there is refused at once.
int ClosedPort() {
    const Listener closed(1);
    return closed.Port();
}

bool MachineHasAdapters() {
    return !QDir("/sys/class/tty").entryList({"ttyUSB*", "ttyACM*"}, QDir::AllEntries).isEmpty();
}

} // namespace

// The command as it is built and installed, run as a script runs it: what goes to standard
// output and what to standard error, and what a run loads. No run here names a port of this
// machine: the only port switched is a network one that refuses every connection.
class LineProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        QVERIFY(home.isValid());
        QDir(home.path()).mkpath("config/rs232tavrel");
        QFile ports(home.filePath("config/rs232tavrel/network-ports"));
        QVERIFY(ports.open(QIODevice::WriteOnly));
        ports.write(QStringLiteral("rfc2217://127.0.0.1:%1 Radio\nnot an address\n")
                        .arg(ClosedPort())
                        .toUtf8());
    }

    // The usage and the help are output; a usage error, a refusal, and every notice beside a
    // result are errors: so that a list's JSON reaches a pipe unmixed.
    void outputIsTheResultAndErrorsAreSaidApart() {
        const Ran help = Run({"--help"});
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.startsWith("Usage: rs232tavrel-line"));
        QCOMPARE(help.err, QString());

        const Ran usage = Run({"rfc2217://rack1.lab:2001", "rts", "maybe"});
        QCOMPARE(usage.status, 2);
        QCOMPARE(usage.out, QString());
        QVERIFY2(usage.err.startsWith("rs232tavrel-line: unknown state \"maybe\""),
                 qPrintable(usage.err));

        const Ran list = Run({"list", "--json"});
        QCOMPARE(list.status, 0);
        QVERIFY2(QJsonDocument::fromJson(list.out.toUtf8()).isArray(), qPrintable(list.out));
        QVERIFY2(list.err.contains("line 2 names no port"), qPrintable(list.err));

        const Ran refused = Run({"Radio", "rts", "on"});
        QCOMPARE(refused.status, 1);
        QCOMPARE(refused.out, QString());
        QVERIFY2(refused.err.contains("127.0.0.1"), qPrintable(refused.err));
    }

    // A run on a port the user's list names searches no network, and so loads none of the
    // system's service discovery; a list loads udev only where the machine has an adapter.
    void aRunLoadsOnlyWhatItsPortNeeds() {
        const Ran named = Run({"Radio", "rts", "on"}, true);
        QVERIFY2(!named.err.contains("libavahi-client"), "a named port's run searched the network");
        QVERIFY2(!named.err.contains("libudev"), "a network port's run loaded udev");
        if (!MachineHasAdapters()) {
            const Ran list = Run({"list"}, true);
            QVERIFY2(!list.err.contains("libudev"), "a list of no adapter loaded udev");
            QVERIFY(list.err.contains("libavahi-client"));
        }
    }

  private:
    struct Ran {
        int status = -1;
        QString out;
        QString err;
    };

    Ran Run(const QStringList& arguments, bool loads = false) {
        QProcess run;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        if (loads) {
            environment.insert("LD_DEBUG", "files");
        }
        run.setProcessEnvironment(environment);
        run.start(LINE_PATH, arguments);
        if (!run.waitForFinished(60000)) {
            run.kill();
            run.waitForFinished();
        }
        return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1,
                QString::fromUtf8(run.readAllStandardOutput()),
                QString::fromUtf8(run.readAllStandardError())};
    }

    QTemporaryDir home;
};

QTEST_GUILESS_MAIN(LineProgramTest)
#include "LineProgramTest.moc"
