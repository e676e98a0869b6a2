#include "linecontrol/Messages.h"
#include "linecontrol/PrivilegedInstruction.h"
#include "routes/registers/BrokerLaunch.h"
#include "routes/registers/BrokerPorts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The real broker program, started by the window's own start-up code on a host where it can
// gain no port right: CAP_SYS_RAWIO is out of the bounding set.
namespace {

QString MessageOf(PortAccess& route) {
    try {
        route.In(0x3FC);
    } catch (const PrivilegedInstruction& error) {
        return error.what();
    }
    return "no error";
}

QByteArray ProcFile(pid_t pid, const QString& name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}

// The one live child of this process, the broker; brokers of earlier tests that ended are
// left unreaped, as the window leaves its own.
pid_t BrokerPid() {
    QList<pid_t> live;
    const QByteArray children =
        ProcFile(getpid(), QStringLiteral("task/%1/children").arg(gettid()));
    for (const QByteArray& pid : children.trimmed().split(' ')) {
        if (!pid.isEmpty() && !ProcFile(pid.toInt(), "stat").contains(") Z ")) {
            live << pid.toInt();
        }
    }
    return live.size() == 1 ? live[0] : -1;
}

// The broker just started, once the one of the case before, which its closed socket ends, has
// gone: on a loaded machine that can take a while.
pid_t TheBroker() {
    pid_t broker = -1;
    QDeadlineTimer deadline(30000);
    while ((broker = BrokerPid()) <= 0 && !deadline.hasExpired()) {
        QTest::qSleep(10);
    }
    return broker;
}

} // namespace

class BrokerProgramTest : public QObject {
    Q_OBJECT

  private slots:
    void withoutItsRightTheBrokerSaysSoOnEveryAccess() {
        const auto route = StartBroker(BROKER_PATH);
        QCOMPARE(route->Reachable(true), std::optional<bool>(false));
        const QString message = QString::fromStdString(NoRightMessage(BROKER_PATH));
        QCOMPARE(MessageOf(*route), message);
        QCOMPARE(MessageOf(*route), message);
        QVERIFY_THROWS_EXCEPTION(PrivilegedInstruction, route->Out(0x3FC, 0x0A));
    }

    void theBrokerHoldsNothingItDoesNotNeed() {
        const auto route = StartBroker(BROKER_PATH);
        MessageOf(*route); // it has confined itself once it answers
        const pid_t broker = TheBroker();
        QVERIFY(broker > 0);
        const QByteArray status = ProcFile(broker, "status");
        for (const char* line :
             {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
              "CapAmb:\t0000000000000000", "NoNewPrivs:\t1", "Seccomp:\t2"}) {
            QVERIFY2(status.contains(line), line);
        }
        if (geteuid() != 0) {
            QSKIP("only root may look into a process that forbids tracing");
        }
        QCOMPARE(ProcFile(broker, "environ"), QByteArray());
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(broker));
        QCOMPARE(fds.entryList(QDir::NoDotAndDotDot | QDir::System), QStringList({"0", "1", "2"}));
        QVERIFY(QFile::symLinkTarget(fds.filePath("0")).contains("socket:"));
        QCOMPARE(QFile::symLinkTarget(fds.filePath("1")), "/dev/null");
        QCOMPARE(QFile::symLinkTarget(fds.filePath("2")), "/dev/null");
    }

    // A terminal's Ctrl-C, Ctrl-Z or hang-up reaches its foreground process group and its
    // session: the broker is in neither, so that it outlives its parent's switching off.
    void theBrokerIsOutOfTheTerminalsReach() {
        const auto route = StartBroker(BROKER_PATH);
        MessageOf(*route);
        const pid_t broker = TheBroker();
        QVERIFY(broker > 0);
        QCOMPARE(getsid(broker), broker);
        QCOMPARE(getpgid(broker), broker);
        QVERIFY(getsid(broker) != getsid(0));
    }

    // However it is started, the broker keeps nothing it inherited but its socket: not even a
    // descriptor left open without close-on-exec.
    void theBrokerDropsWhatItInherits() {
        int pair[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        const pid_t broker = fork();
        if (broker == 0) {
            const int inherited = open("/dev/null", O_RDONLY);
            if (dup2(pair[1], STDIN_FILENO) != STDIN_FILENO || inherited < 0 ||
                dup2(inherited, 9) != 9) {
                _exit(1);
            }
            execl(BROKER_PATH, BROKER_PATH, nullptr);
            _exit(1);
        }
        close(pair[1]);
        BrokerPorts route{Descriptor(pair[0]), broker, BROKER_PATH};
        QCOMPARE(route.Reachable(true), std::optional<bool>(false));
        if (geteuid() != 0) {
            QSKIP("only root may look into a process that forbids tracing");
        }
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(broker));
        QCOMPARE(fds.entryList(QDir::NoDotAndDotDot | QDir::System), QStringList({"0", "1", "2"}));
    }

    void aKilledBrokerIsReportedOnEveryLaterAccess() {
        const auto route = StartBroker(BROKER_PATH);
        MessageOf(*route);
        const pid_t broker = TheBroker();
        QVERIFY(broker > 0);
        QCOMPARE(kill(broker, SIGKILL), 0);
        const QString ended = QString::fromStdString(BrokerEndedMessage());
        QCOMPARE(MessageOf(*route), ended);
        QCOMPARE(MessageOf(*route), ended);
    }

    void aMissingBrokerIsNamed() {
        const std::string missing = "/nonexistent/rs232tavrel-broker";
        const auto route = StartBroker(missing);
        QCOMPARE(route->Reachable(false), std::optional<bool>(false));
        QCOMPARE(MessageOf(*route), QString::fromStdString(BrokerMissingMessage(missing)));
    }

    // Only an account outside the group of a broker closed to all others is told to join it;
    // a broker that cannot be run for another reason, such as a mount that forbids running
    // programs, says so, to members and others alike.
    void whoIsToldWhatWhenTheBrokerCannotStart_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("noexec");
        QTest::addColumn<QString>("told");
        const QString broker = "/mnt/rs232tavrel-broker";
        const QString join = QString::fromStdString(NotInGroupMessage("nobody", "dialout"));
        const QString noRight = QString::fromStdString(NoRightMessage(broker.toStdString()));
        const QString unstartable = QString::fromStdString(
            BrokerUnstartableMessage(broker.toStdString(), "Permission denied"));
        QTest::newRow("an outsider") << 0750 << false << false << join;
        QTest::newRow("a member through a supplementary group") << 0750 << true << false << noRight;
        QTest::newRow("an outsider, the broker open to all") << 0755 << false << false << noRight;
        QTest::newRow("an outsider, the broker open to all, mounted noexec")
            << 0755 << false << true << unstartable;
        QTest::newRow("a member, mounted noexec") << 0750 << true << true << unstartable;
    }
    void whoIsToldWhatWhenTheBrokerCannotStart() {
        QFETCH(int, mode);
        QFETCH(bool, member);
        QFETCH(bool, noexec);
        QFETCH(QString, told);
        if (geteuid() != 0) {
            QSKIP("only root can make a broker of another group and become another account");
        }
        const struct group* dialout = getgrnam("dialout");
        QVERIFY(dialout);
        const gid_t group = dialout->gr_gid;
        int pipeFds[2];
        QCOMPARE(pipe(pipeFds), 0);
        // In a child of its own, with a mount namespace of its own, as it becomes nobody.
        const pid_t child = fork();
        if (child == 0) {
            // Over /mnt, seen by this child alone.
            const char* dir = "/mnt";
            const std::string copy = std::string(dir) + "/rs232tavrel-broker";
            const bool ready =
                unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("none", dir, "tmpfs", noexec ? MS_NOEXEC : 0, "mode=0755") == 0 &&
                QFile::copy(BROKER_PATH, QString::fromStdString(copy)) &&
                chown(copy.c_str(), 0, group) == 0 && chmod(copy.c_str(), mode) == 0 &&
                setgroups(member ? 1 : 0, &group) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
            const QByteArray message =
                ready ? MessageOf(*StartBroker(copy)).toUtf8() : QByteArray("not set up");
            _exit(write(pipeFds[1], message.constData(), message.size()) > 0 ? 0 : 1);
        }
        close(pipeFds[1]);
        QFile result;
        QVERIFY(result.open(pipeFds[0], QIODevice::ReadOnly, QFile::AutoCloseHandle));
        const QByteArray message = result.readAll();
        int status = 0;
        waitpid(child, &status, 0);
        QCOMPARE(QString(message), told);
    }
};

QTEST_GUILESS_MAIN(BrokerProgramTest)
#include "BrokerProgramTest.moc"
