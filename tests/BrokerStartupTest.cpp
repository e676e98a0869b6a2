#include "Confinement.h"
#include "DevPort.h"
#include "FakeKernel.h"
#include "KernelPrivileges.h"
#include "PortStartup.h"
#include "SerialPorts.h"
#include "X86Ports.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace BrokerProtocol;

namespace {

BrokerRoute Obtain(FakeKernel& kernel) {
    return ObtainPortAccess(kernel, ComPortBases);
}

// A file that stands in for /dev/port: the byte at each offset is one port.
int FakeDevPort(const QTemporaryDir& dir, int flags = O_RDWR) {
    const QByteArray path = dir.filePath("port").toLocal8Bit();
    const int fd = open(path.constData(), O_RDWR | O_CREAT, 0600);
    const QByteArray ports(0x400, '\x5A');
    if (pwrite(fd, ports.constData(), ports.size(), 0) != ports.size()) {
        qFatal("cannot write the stand-in for /dev/port");
    }
    close(fd);
    return open(path.constData(), flags);
}

QByteArray ProcStatusAfterDrop() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        qFatal("pipe failed");
    }
    const pid_t child = fork();
    if (child == 0) {
        KernelPrivileges().DropPrivileges();
        const int status = open("/proc/self/status", O_RDONLY);
        char text[4096];
        const ssize_t n = read(status, text, sizeof text);
        if (write(pipeFds[1], text, n > 0 ? n : 0) < 0) {
            _exit(1);
        }
        _exit(0);
    }
    close(pipeFds[1]);
    QByteArray text;
    char chunk[4096];
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, n);
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

} // namespace

class BrokerStartupTest : public QObject {
    Q_OBJECT

  private slots:
    void opensOnlyTheSwitchedRegistersToThePortInstructions() {
        FakeKernel kernel;
        kernel.grantPorts = true;
        const BrokerRoute route = Obtain(kernel);
        QVERIFY(dynamic_cast<X86Ports*>(route.ports.get()));
        QCOMPARE(kernel.calls, QStringList({"ioperm 3fb 2", "ioperm 2fb 2", "ioperm 3eb 2",
                                            "ioperm 2eb 2", "drop privileges"}));
    }

    void fallsBackToDevPortWhenIopermIsRefused() {
        QTemporaryDir dir;
        FakeKernel kernel;
        kernel.devPortFd = FakeDevPort(dir);
        const BrokerRoute route = Obtain(kernel);
        QVERIFY(dynamic_cast<DevPort*>(route.ports.get()));
        QCOMPARE(kernel.calls, QStringList({"ioperm 3fb 2", "open /dev/port", "drop privileges"}));

        route.ports->Out(0x3FC, 0x0B);
        route.ports->Out(0x2EB, 0x01);
        QCOMPARE(route.ports->In(0x3FC), 0x0B);
        QCOMPARE(route.ports->In(0x2EC), 0x5A);
        QFile file(dir.filePath("port"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray expected(0x400, '\x5A');
        expected[0x3FC] = 0x0B;
        expected[0x2EB] = 0x01;
        QCOMPARE(file.readAll(), expected);
    }

    void reportsAFailedDevPortAccess() {
        QTemporaryDir dir;
        DevPort readOnly{FakeDevPort(dir, O_RDONLY)};
        try {
            readOnly.Out(0x3FC, 0x0B);
            QFAIL("a failed write went unreported");
        } catch (const std::system_error& error) {
            QCOMPARE(error.what(),
                     std::string("Writing port 0x3fc through /dev/port failed: Bad file "
                                 "descriptor"));
        }
    }

    void refusesWithTheReasonWhenNoRouteIsGranted_data() {
        QTest::addColumn<QByteArray>("lockdown");
        QTest::addColumn<int>("refusal");
        QTest::newRow("no lockdown file") << QByteArray() << int(NoRight);
        QTest::newRow("not locked down")
            << QByteArray("[none] integrity confidentiality\n") << int(NoRight);
        QTest::newRow("integrity")
            << QByteArray("none [integrity] confidentiality\n") << int(LockedDownIntegrity);
        QTest::newRow("confidentiality")
            << QByteArray("none integrity [confidentiality]\n") << int(LockedDownConfidentiality);
        QTest::newRow("unknown mode") << QByteArray("none [other]\n") << int(NoRight);
    }
    void refusesWithTheReasonWhenNoRouteIsGranted() {
        QFETCH(QByteArray, lockdown);
        QFETCH(int, refusal);
        FakeKernel kernel;
        kernel.lockdown = lockdown.toStdString();
        const BrokerRoute route = Obtain(kernel);
        QCOMPARE(kernel.calls, QStringList({"ioperm 3fb 2", "open /dev/port", "read lockdown",
                                            "drop privileges"}));
        QVERIFY(!route.ports);
        QCOMPARE(int(route.refusal), refusal);
    }

    void dropsEveryCapabilityForGood() {
        const QByteArray status = ProcStatusAfterDrop();
        for (const char* line :
             {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
              "CapAmb:\t0000000000000000", "NoNewPrivs:\t1"}) {
            QVERIFY2(status.contains(line), line);
        }
    }

    // Confined, the broker still answers on its socket, and any other system call ends it.
    void theConfinedBrokerCanOnlyAnswer() {
        int pair[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
        const pid_t child = fork();
        if (child == 0) {
            Confine();
            send(pair[1], "k", 1, MSG_NOSIGNAL);
            syscall(SYS_getppid);
            _exit(0);
        }
        close(pair[1]);
        char answer = 0;
        QCOMPARE(recv(pair[0], &answer, 1, 0), 1);
        QCOMPARE(answer, 'k');
        close(pair[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGSYS);
    }
};

QTEST_APPLESS_MAIN(BrokerStartupTest)
#include "BrokerStartupTest.moc"
