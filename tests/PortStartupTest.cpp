/*
 * Checks how a program gains the right to reach the serial ports' registers and gives up its
 * privileges afterwards. Where start-up itself is tested, ObtainPortAccess gets a FakeKernel with
 * set answers, and the test compares the recorded calls and tries the route that comes back. The
 * order matters: ioperm first, /dev/port when that is refused, the lockdown text when both are,
 * and the drop of privileges last. One test performs the real drop, in a child process.
 */
#include "PortStartup.h"
#include "DevPort.h"
#include "KernelPrivileges.h"
#include "PortRefusal.h"
#include "PrivilegedInstruction.h"
#include "X86Ports.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stands in for the kernel: says yes or no as told and notes what start-up asked, in order.
class FakeKernel final : public PortPrivileges {
  public:
    // The defaults refuse both routes, so a test sets just the answer it wants changed; -1 stands
    // for a failed open.
    bool grantPorts = false;
    int devPortFd = -1;
    std::string lockdown;
    QStringList calls;

    bool GrantPorts(std::uint16_t first, std::uint16_t count) override {
        // The base port is written in hexadecimal and the count in decimal: 0x3F8 and 8 give
        // "ioperm 3f8 8".
        calls << QStringLiteral("ioperm %1 %2").arg(first, 0, 16).arg(count);
        return grantPorts;
    }
    int OpenDevPort() override {
        calls << "open /dev/port";
        return devPortFd;
    }
    std::string LockdownText() override {
        calls << "read lockdown";
        return lockdown;
    }
    void DropPrivileges() override { calls << "drop privileges"; }
};

// Catches PrivilegedInstruction alone; an exception of another type passes through to the test. A
// read that succeeds gives "no error", which matches no expected message.
QString MessageOf(PortAccess& route, std::uint16_t port) {
    try {
        route.In(port);
    } catch (const PrivilegedInstruction& error) {
        return error.what();
    }
    return "no error";
}

// A file that stands in for /dev/port: the byte at each offset is one port.
int FakeDevPort(const QTemporaryDir& dir, int flags = O_RDWR) {
    const QByteArray path = dir.filePath("port").toLocal8Bit();
    // Opened for writing whatever flags says, since the file must be filled before a read-only
    // descriptor to it can be handed out.
    const int fd = open(path.constData(), O_RDWR | O_CREAT, 0600);
    // Offsets 0 to 0x3FF, just enough for the highest register in use: 0x3F8 + 7 = 0x3FF.
    const QByteArray ports(0x400, '\x5A');
    if (pwrite(fd, ports.constData(), ports.size(), 0) != ports.size()) {
        qFatal("cannot write the stand-in for /dev/port");
    }
    close(fd);
    return open(path.constData(), flags);
}

// Dropping privileges cannot be undone, so a forked child does it and sends its /proc/self/status
// back through a pipe, leaving the test process as it was.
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
        // _exit skips the exit handlers and stdio buffers that the child inherited from the test
        // program.
        _exit(0);
    }
    // The parent's copy of the write end has to go first, or the loop below would never see the
    // end of the pipe.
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

class PortStartupTest : public QObject {
    Q_OBJECT

  private slots:
    void refusesEveryAccessBeforeStartUp() {
        QVERIFY(MessageOf(Ports(), 0x3FC)
                    .startsWith("Privileged instruction: this program has "
                                "no right"));
    }

    void opensExactlyTheUartRegistersToThePortInstructions() {
        FakeKernel kernel;
        kernel.grantPorts = true;
        const auto route = ObtainPortAccess(kernel);
        QVERIFY(dynamic_cast<X86Ports*>(route.get()));
        QCOMPARE(kernel.calls, QStringList({"ioperm 3f8 8", "ioperm 2f8 8", "ioperm 3e8 8",
                                            "ioperm 2e8 8", "drop privileges"}));
    }

    // One refusal is enough: after the first block is denied, the other three are not requested.
    void fallsBackToDevPortWhenIopermIsRefused() {
        QTemporaryDir dir;
        FakeKernel kernel;
        kernel.devPortFd = FakeDevPort(dir);
        const auto route = ObtainPortAccess(kernel);
        QVERIFY(dynamic_cast<DevPort*>(route.get()));
        QCOMPARE(kernel.calls, QStringList({"ioperm 3f8 8", "open /dev/port", "drop privileges"}));

        route->Out(0x3FC, 0x0B);
        route->Out(0x2EF, 0x01);
        QCOMPARE(route->In(0x3FC), 0x0B);
        QCOMPARE(route->In(0x2E8), 0x5A);
        QCOMPARE(MessageOf(*route, 0x0080), "Privileged instruction: port 0x80 is not a register "
                                            "of the serial ports this program may reach");
        // Comparing the whole file shows that each write landed at its port's offset and touched
        // no neighbour.
        QFile file(dir.filePath("port"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray expected(0x400, '\x5A');
        expected[0x3FC] = 0x0B;
        expected[0x2EF] = 0x01;
        QCOMPARE(file.readAll(), expected);
    }

    void reportsAFailedDevPortAccess() {
        QTemporaryDir dir;
        // The descriptor is valid but read-only, so the kernel refuses the write with EBADF, whose
        // text ends the expected message.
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
        QTest::addColumn<QString>("message");
        const QString noRight =
            "Privileged instruction: this program has no right to reach the serial ports' "
            "registers. Give it the CAP_SYS_RAWIO capability (sudo setcap cap_sys_rawio+ep "
            "RS232Tavrel) or start it as root; see Port access in the README";
        const auto lockedDown = [](const char* mode) {
            return QString("Privileged instruction: the kernel is locked down (%1), which forbids "
                           "raw I/O port access even to root. Turn off the kernel's lockdown (on "
                           "most PCs it comes with Secure Boot) to use this program; see Port "
                           "access in the README")
                .arg(mode);
        };
        QTest::newRow("no lockdown file") << QByteArray() << noRight;
        // The kernel puts the mode in force in square brackets, so here "none" is active and
        // lockdown is not the reason given.
        QTest::newRow("not locked down")
            << QByteArray("[none] integrity confidentiality\n") << noRight;
        QTest::newRow("integrity")
            << QByteArray("none [integrity] confidentiality\n") << lockedDown("integrity");
        QTest::newRow("confidentiality")
            << QByteArray("none integrity [confidentiality]\n") << lockedDown("confidentiality");
    }
    void refusesWithTheReasonWhenNoRouteIsGranted() {
        QFETCH(QByteArray, lockdown);
        QFETCH(QString, message);
        FakeKernel kernel;
        kernel.lockdown = lockdown.toStdString();
        const auto route = ObtainPortAccess(kernel);
        // Privileges are dropped even when no route was obtained.
        QCOMPARE(kernel.calls, QStringList({"ioperm 3f8 8", "open /dev/port", "read lockdown",
                                            "drop privileges"}));
        QCOMPARE(MessageOf(*route, 0x3FC), message);
        QVERIFY_THROWS_EXCEPTION(PrivilegedInstruction, route->Out(0x3FC, 0x0B));
    }

    void dropsEveryCapabilityForGood() {
        const QByteArray status = ProcStatusAfterDrop();
        for (const char* line :
             {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
              "CapAmb:\t0000000000000000", "NoNewPrivs:\t1"}) {
            QVERIFY2(status.contains(line), line);
        }
    }
};

QTEST_APPLESS_MAIN(PortStartupTest)
#include "PortStartupTest.moc"
