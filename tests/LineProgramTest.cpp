#include "LoopbackListener.h"
#include "ScriptedServer.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>
#include <QFile>

#include <QJsonArray>
#include <QJsonObject>

#include <csignal>
#include <pty.h>
#include <sys/wait.h>
#include <thread>

namespace {

// A port on loopback where nothing listens: a connection there is refused at once.
int ClosedPort() {
    const Listener closed(1);
    return closed.Port();
}

const std::string RtsOn = TelnetComPort::SetControl(TelnetComPort::Control::RtsOn);
const std::string RtsOff = TelnetComPort::SetControl(TelnetComPort::Control::RtsOff);

// A port served by a scripted server on the loopback address, which takes the one connection
// the keeper makes to it.
struct ServedPort {
    ScriptedServer server{ComPortServer{}};
    Listener listener{4};
    std::jthread acceptor{[this] {
        pollfd coming{listener.fd.Get(), POLLIN, 0};
        if (poll(&coming, 1, 30000) == 1) {
            server.Take(accept4(listener.fd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
    }};

    QString Address() const {
        return QStringLiteral("rfc2217://127.0.0.1:%1").arg(listener.Port());
    }
    // What it heard last; nothing before it heard anything.
    std::string Last() {
        const std::vector<std::string> heard = server.Heard();
        return heard.empty() ? std::string() : heard.back();
    }
};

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

    // A label of the user's own ports file that is no UTF-8 reaches the list's JSON as valid
    // UTF-8, each byte that cannot be read standing as U+FFFD.
    void theJsonListIsValidUtf8WhateverALabelHolds() {
        QFile ports(home.filePath("config/rs232tavrel/network-ports"));
        QVERIFY(ports.open(QIODevice::WriteOnly));
        ports.write("rfc2217://127.0.0.1:9 Bad\xff\xfe\xc3 label\n");
        ports.close();
        QProcess run;
        run.setProcessEnvironment(Environment());
        run.start(LINE_PATH, {"list", "--json"});
        QVERIFY(run.waitForFinished(60000));
        const QByteArray out = run.readAllStandardOutput();
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(out);
        QVERIFY2(!utf8.hasError(), out.constData());
        QVERIFY(QJsonDocument::fromJson(out).isArray());
        QVERIFY2(text.contains(QString("Bad") + QChar(0xFFFD)), qPrintable(text));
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

    // A line held on a network port is a lease on the keeper's connection: on while the command
    // runs, off as it ends, its exit status passed on; and off the moment its holder is killed.
    void aHeldLineFallsWhenItsHolderEnds() {
        KeptPort kept(*this);
        QVERIFY(kept.Ready());
        const QString port = kept.served.Address();

        const Ran ran = Run({port, "rts", "on", "while", "/bin/sh", "-c", "exit 3"});
        QCOMPARE(ran.status, 3);
        QVERIFY2(ran.err.isEmpty(), qPrintable(ran.err));
        const std::vector<std::string> heard = kept.served.server.Heard();
        QVERIFY(std::find(heard.begin(), heard.end(), RtsOn) != heard.end());
        QVERIFY(kept.served.Last() == RtsOff);

        QProcess holder;
        holder.setProcessEnvironment(Environment());
        holder.start(LINE_PATH, {port, "rts", "held"});
        QVERIFY(Eventually([&] { return kept.served.Last() == RtsOn; }));
        kill(static_cast<pid_t>(holder.processId()), SIGKILL);
        holder.waitForFinished();
        QVERIFY2(Eventually([&] { return kept.served.Last() == RtsOff; }), "RTS stayed on");
        QCOMPARE(kept.Release(), 0);
    }

    // At a real terminal, through its line discipline: Ctrl-C, Ctrl-Z and the terminal closed
    // reach the run's whole process group, and a held line falls on each; steps stop where they
    // are and say so; each run ends as a shell expects of one that the signal ended.
    void aHeldLineFallsOnWhatATerminalDoes() {
        KeptPort kept(*this);
        QVERIFY(kept.Ready());
        const QString port = kept.served.Address();
        struct Case {
            const char* name;
            QStringList arguments;
            QByteArray typed;
            // Typed once RTS is on: a key, or nothing to close the terminal.
            QByteArray key;
            int status;
            QString said;
            bool rtsStaysOn = false;
        };
        const QString held = "RTS of " + port + " was switched off, as the run that held it ";
        const std::vector<Case> cases{
            {"held, Ctrl-C", {port, "rts", "held"}, "", "\x03", 130, held + "was interrupted"},
            {"held, Ctrl-Z", {port, "rts", "held"}, "", "\x1a", 148, held + "was stopped"},
            {"held, the terminal closed", {port, "rts", "held"}, "", "", 129, ""},
            {"on while, Ctrl-C",
             {port, "rts", "on", "while", "sleep", "30"},
             "",
             "\x03",
             130,
             held + "was interrupted"},
            {"a pulse, Ctrl-C",
             {port, "rts", "pulse", "30s"},
             "",
             "\x03",
             130,
             "The steps stopped in step 1, a pulse, whose RTS"},
            {"steps typed, Ctrl-C",
             {port, "-"},
             "rts on\n",
             "\x03",
             130,
             "The steps stopped after 1 step",
             true},
        };
        for (const Case& each : cases) {
            AtTerminal run(LINE_PATH, each.arguments, Environment());
            QVERIFY2(run.pid > 0, each.name);
            run.Type(each.typed);
            QVERIFY2(Eventually([&] { return kept.served.Last() == RtsOn; }), each.name);
            if (each.key.isEmpty()) {
                run.Close();
            } else {
                run.Type(each.key);
            }
            QCOMPARE(run.Status(), each.status);
            QVERIFY2(each.rtsStaysOn || Eventually([&] { return kept.served.Last() == RtsOff; }),
                     each.name);
            QVERIFY2(run.Screen().contains(each.said.toUtf8()), run.Screen().constData());
            if (each.rtsStaysOn) {
                QCOMPARE(Run({port, "rts", "off"}).status, 0);
            }
        }
        QCOMPARE(kept.Release(), 0);
    }

    // The keeper keeps each lease and its limit: a holder stopped (SIGSTOP, which nothing can
    // catch) has its line switched off at the limit all the same, and says so once continued;
    // a second holder is refused while the first holds; another run's switch ends a hold, which
    // its holder says. The command run while a line is held has none of the run's descriptors:
    // not the lease's connection.
    void theKeeperKeepsEachLeaseAndItsLimit() {
        KeptPort kept(*this);
        QVERIFY(kept.Ready());
        const QString port = kept.served.Address();
        const auto holding = [&](const QStringList& arguments) {
            auto holder = std::make_unique<QProcess>();
            holder->setProcessEnvironment(Environment());
            holder->start(LINE_PATH, arguments);
            return holder;
        };

        // A pulse is the keeper's lease for its length as a held line is for its limit: its
        // holder killed, the line falls at once; stopped, once that has passed.
        struct Case {
            QStringList arguments;
            int signal;
            // Once continued: the exit status, and what it says.
            int status;
            QByteArray said;
        };
        for (const Case& each : {Case{{port, "--at-most", "300ms", "rts", "held"},
                                      SIGSTOP,
                                      1,
                                      "was held for 300ms, the most allowed"},
                                 Case{{port, "rts", "pulse", "30s"}, SIGKILL, -1, ""},
                                 Case{{port, "rts", "pulse", "200ms"}, SIGSTOP, 0, ""}}) {
            const auto holder = holding(each.arguments);
            const QByteArray name = each.arguments.join(' ').toUtf8();
            QVERIFY2(Eventually([&] { return kept.served.Last() == RtsOn; }), name);
            kill(static_cast<pid_t>(holder->processId()), each.signal);
            QVERIFY2(Eventually([&] { return kept.served.Last() == RtsOff; }), name);
            kill(static_cast<pid_t>(holder->processId()), SIGCONT);
            QVERIFY2(holder->waitForFinished(30000), name);
            if (each.status >= 0) {
                QCOMPARE(holder->exitCode(), each.status);
                QVERIFY2(holder->readAllStandardError().contains(each.said), name);
            }
        }

        const auto first = holding({port, "rts", "held"});
        QVERIFY(Eventually([&] { return kept.served.Last() == RtsOn; }));
        const Ran second = Run({port, "rts", "held"});
        QCOMPARE(second.status, 1);
        QVERIFY2(second.err.contains("is held by another run already"), qPrintable(second.err));
        QCOMPARE(kept.served.Last(), RtsOn);
        QCOMPARE(Run({port, "rts", "off"}).status, 0);
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitCode(), 1);
        QVERIFY2(first->readAllStandardError().contains("was switched by another run"),
                 "the hand switch went unsaid");
        QCOMPARE(kept.served.Last(), RtsOff);

        // As many as a command run straight from here has: whatever this test inherited too.
        QProcess straight;
        straight.start("/bin/sh", {"-c", "ls /proc/$$/fd"});
        QVERIFY(straight.waitForFinished(30000));
        const Ran listed = Run({port, "rts", "on", "while", "/bin/sh", "-c", "ls /proc/$$/fd"});
        QCOMPARE(listed.status, 0);
        QCOMPARE(listed.out, QString::fromUtf8(straight.readAllStandardOutput()));
        QCOMPARE(kept.Release(), 0);
    }

    // A run's waits are on the clock its deadlines are on: each step made at or after its
    // moment, never before.
    void eachStepIsMadeNoSoonerThanDue() {
        KeptPort kept(*this);
        QVERIFY(kept.Ready());
        const QString port = kept.served.Address();
        const Ran ran = Run(
            {port, "--timing", "--json", "rts", "on", "30ms", "rts", "off", "20ms", "rts", "on"});
        QCOMPARE(ran.status, 0);
        const QJsonArray timings = QJsonDocument::fromJson(ran.out.toUtf8()).array();
        QCOMPARE(timings.size(), 3);
        for (const QJsonValue timing : timings) {
            const QJsonObject step = timing.toObject();
            QVERIFY2(step["made"].toInteger() >= step["due"].toInteger(), qPrintable(ran.out));
        }
        QCOMPARE(timings[2].toObject()["due"].toInteger(), 50000);
        QCOMPARE(kept.Release(), 0);
    }

  private:
    // A network port on the loopback address, and a keeper of the test's own in a runtime
    // directory of the test's, which the runs use while this lives: the keeper is told to let go
    // of every port, and so to end, by Release, or as this goes.
    struct KeptPort {
        explicit KeptPort(LineProgramTest& test) : test(test) { test.runtime = directory.path(); }
        ~KeptPort() {
            if (!released) {
                Release();
            }
        }
        KeptPort(const KeptPort&) = delete;
        KeptPort& operator=(const KeptPort&) = delete;

        bool Ready() const { return directory.isValid() && served.listener.fd; }
        // The exit status of release.
        int Release() {
            released = true;
            const int status = test.Run({"release"}).status;
            test.runtime.clear();
            return status;
        }

        LineProgramTest& test;
        QTemporaryDir directory;
        ServedPort served;
        bool released = false;
    };

    // The command at a terminal of its own: its session's leader, in the terminal's foreground.
    struct AtTerminal {
        AtTerminal(const char* path, const QStringList& arguments,
                   const QProcessEnvironment& environment) {
            std::vector<std::string> words{path};
            for (const QString& argument : arguments) {
                words.push_back(argument.toStdString());
            }
            std::vector<std::string> settings;
            for (const QString& setting : environment.toStringList()) {
                settings.push_back(setting.toStdString());
            }
            std::vector<char*> argv, envp;
            for (std::string& word : words) {
                argv.push_back(word.data());
            }
            for (std::string& setting : settings) {
                envp.push_back(setting.data());
            }
            argv.push_back(nullptr);
            envp.push_back(nullptr);
            pid = forkpty(&terminal, nullptr, nullptr, nullptr);
            if (pid == 0) {
                execve(path, argv.data(), envp.data());
                _exit(127);
            }
        }
        ~AtTerminal() {
            if (pid > 0 && !reaped) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            Close();
        }
        void Type(const QByteArray& keys) const {
            if (!keys.isEmpty() && write(terminal, keys.data(), keys.size()) != keys.size()) {
                qWarning("the keys could not be typed");
            }
        }
        void Close() {
            if (terminal >= 0) {
                Read();
                close(terminal);
                terminal = -1;
            }
        }
        // What the run wrote to its terminal so far.
        QByteArray Screen() {
            Read();
            return screen;
        }
        // Its exit status as a shell gives it, within ten seconds; -1 where it did not end.
        int Status() {
            for (int tries = 0; tries < 1000; ++tries) {
                Read();
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    reaped = true;
                    Read();
                    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
                }
                QTest::qSleep(10);
            }
            return -1;
        }
        void Read() {
            char bytes[4096];
            pollfd ready{terminal, POLLIN, 0};
            while (terminal >= 0 && poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
                const ssize_t got = read(terminal, bytes, sizeof bytes);
                if (got <= 0) {
                    break;
                }
                screen.append(bytes, got);
            }
        }
        int terminal = -1;
        pid_t pid = -1;
        bool reaped = false;
        QByteArray screen;
    };

    // Until done holds, for at most ten seconds.
    static bool Eventually(const std::function<bool()>& done) {
        for (int tries = 0; tries < 1000; ++tries) {
            if (done()) {
                return true;
            }
            QTest::qWait(10);
        }
        return done();
    }

    struct Ran {
        int status = -1;
        QString out;
        QString err;
    };

    QProcessEnvironment Environment() const {
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        if (!runtime.isEmpty()) {
            environment.insert("XDG_RUNTIME_DIR", runtime);
        }
        return environment;
    }

    Ran Run(const QStringList& arguments, bool loads = false) {
        QProcess run;
        QProcessEnvironment environment = Environment();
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
    // Where the user's keeper runs; none where empty.
    QString runtime;
};

QTEST_GUILESS_MAIN(LineProgramTest)
#include "LineProgramTest.moc"
