#include "BrokerLaunch.h"
#include "PrivilegedInstruction.h"
#include "Refusals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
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
        const pid_t broker = BrokerPid();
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

    void aKilledBrokerIsReportedOnEveryLaterAccess() {
        const auto route = StartBroker(BROKER_PATH);
        MessageOf(*route);
        const pid_t broker = BrokerPid();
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

    // An account outside the broker's group cannot start it, and is told how to join.
    void anAccountOutsideTheGroupIsToldToJoinIt() {
        if (geteuid() != 0) {
            QSKIP("only root can make a broker of another group and become another account");
        }
        const struct group* dialout = getgrnam("dialout");
        QVERIFY(dialout);
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ExeGroup |
                                                      QFile::ExeOther));
        const QByteArray copy = dir.filePath("rs232tavrel-broker").toLocal8Bit();
        QVERIFY(QFile::copy(BROKER_PATH, copy));
        QCOMPARE(chown(copy.constData(), 0, dialout->gr_gid), 0);
        QCOMPARE(chmod(copy.constData(), 0750), 0);

        int pipeFds[2];
        QCOMPARE(pipe(pipeFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            const gid_t nogroup = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nogroup) != 0 || setuid(65534) != 0) {
                _exit(1);
            }
            const QByteArray message = MessageOf(*StartBroker(copy.toStdString())).toUtf8();
            _exit(write(pipeFds[1], message.constData(), message.size()) > 0 ? 0 : 1);
        }
        close(pipeFds[1]);
        QFile result;
        QVERIFY(result.open(pipeFds[0], QIODevice::ReadOnly, QFile::AutoCloseHandle));
        const QByteArray message = result.readAll();
        int status = 0;
        waitpid(child, &status, 0);
        QCOMPARE(QString(message), QString::fromStdString(NotInGroupMessage("nobody", "dialout")));
    }
};

QTEST_GUILESS_MAIN(BrokerProgramTest)
#include "BrokerProgramTest.moc"
