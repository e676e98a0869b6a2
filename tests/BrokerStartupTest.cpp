/*
 * Checks how the broker gets hold of the serial ports, gives up its rights and confines itself.
 * The choice of route runs against a fake kernel that records each request, so its order can be
 * compared as text; a plain file takes the place of /dev/port. Dropping privileges, forgetting
 * inheritance and confinement cannot be undone, so those run for real in forked children. A child
 * reports through a pipe, a socket or its exit status, and the parent does the comparing.
 */
#include "FakeKernel.h"
#include "broker/Confinement.h"
#include "broker/DevPort.h"
#include "broker/KernelPrivileges.h"
#include "broker/PortStartup.h"
#include "broker/X86Ports.h"
#include "linecontrol/SerialPorts.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace BrokerProtocol;

namespace {

#ifdef SANITIZER_RUNTIME
// Decides what the confinement table expects for write, read and pipe: with the macro defined they
// must survive, without it they must end the child.
constexpr bool SanitizerRuntime = true;
#else
constexpr bool SanitizerRuntime = false;
#endif

BrokerRoute Obtain(FakeKernel& kernel) {
    return ObtainPortAccess(kernel, ComPortBases);
}

// A file that stands in for /dev/port: the byte at each offset is one port.
int FakeDevPort(const QTemporaryDir& dir, int flags = O_RDWR) {
    const QByteArray path = dir.filePath("port").toLocal8Bit();
    // Opened for writing whatever flags the caller asks for, since the file has to be filled
    // first; the flags apply only to the second open, whose descriptor the caller gets.
    const int fd = open(path.constData(), O_RDWR | O_CREAT, 0600);
    // 0x400 bytes give offsets 0 to 0x3FF, enough for the highest register used, 0x3FE. The filler
    // differs from every value the tests write, so an untouched port can be told from a written
    // one.
    const QByteArray ports(0x400, '\x5A');
    if (pwrite(fd, ports.constData(), ports.size(), 0) != ports.size()) {
        qFatal("cannot write the stand-in for /dev/port");
    }
    close(fd);
    return open(path.constData(), flags);
}

// Raises one ambient capability, where this process may, so that dropping has one to clear.
bool RaiseAnAmbientCapability() {
    // The kernel raises a capability to ambient only if it is both permitted and inheritable, so
    // the inheritable flag is set and applied first. Where the process does not hold the
    // capability, a step fails and the result is false.
    cap_t mine = cap_get_proc();
    const cap_value_t binding = CAP_NET_BIND_SERVICE;
    const bool raised = mine && cap_set_flag(mine, CAP_INHERITABLE, 1, &binding, CAP_SET) == 0 &&
                        cap_set_proc(mine) == 0 &&
                        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, binding, 0, 0) == 0;
    cap_free(mine);
    return raised;
}

// The child's /proc status after dropping, preceded by "raised\n" where it held an ambient
// capability before.
QByteArray ProcStatusAfterDrop() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        qFatal("pipe failed");
    }
    const pid_t child = fork();
    if (child == 0) {
        // The marker goes out only if the raise succeeded, so the caller can tell a real drop from
        // one that had no ambient capability to clear.
        if (RaiseAnAmbientCapability() && write(pipeFds[1], "raised\n", 7) != 7) {
            _exit(1);
        }
        KernelPrivileges().DropPrivileges();
        const int status = open("/proc/self/status", O_RDONLY);
        char text[4096];
        const ssize_t n = read(status, text, sizeof text);
        // A failed read sends nothing, and the caller then misses the lines it looks for.
        if (write(pipeFds[1], text, n > 0 ? n : 0) < 0) {
            _exit(1);
        }
        _exit(0);
    }
    // The parent's copy of the writing end must go first, or the loop below would never see the
    // end of the pipe.
    close(pipeFds[1]);
    QByteArray text;
    char chunk[4096];
    // The marker and the status text come from separate writes, so one read may not return both.
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, n);
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

} // namespace

// QtTest calls each private slot as a test and feeds a slot from the one of the same name ending
// in _data. Forked children must leave through _exit or exit_group: returning would run the
// remaining tests a second time.
class BrokerStartupTest : public QObject {
    Q_OBJECT

  private slots:
    void opensOnlyTheSwitchedRegistersToThePortInstructions() {
        FakeKernel kernel;
        kernel.grantPorts = true;
        const BrokerRoute route = Obtain(kernel);
        QVERIFY(dynamic_cast<X86Ports*>(route.ports.get()));
        // Each base gets three ranges: offset 1 alone, 3 and 4 together, and 6 alone. For 0x3F8
        // that is 3f9, 3fb to 3fc, and 3fe. Offsets 0, 2, 5 and 7 stay closed, and privileges go
        // only after the last grant.
        QCOMPARE(kernel.calls,
                 QStringList({"ioperm 3f9 1", "ioperm 3fb 2", "ioperm 3fe 1", "ioperm 2f9 1",
                              "ioperm 2fb 2", "ioperm 2fe 1", "ioperm 3e9 1", "ioperm 3eb 2",
                              "ioperm 3ee 1", "ioperm 2e9 1", "ioperm 2eb 2", "ioperm 2ee 1",
                              "drop privileges"}));
    }

    void fallsBackToDevPortWhenIopermIsRefused() {
        QTemporaryDir dir;
        FakeKernel kernel;
        kernel.devPortFd = FakeDevPort(dir);
        const BrokerRoute route = Obtain(kernel);
        QVERIFY(dynamic_cast<DevPort*>(route.ports.get()));
        // One refused range is enough to give up on the port instructions: the other eleven are
        // not tried. The file is opened before the drop, while the rights to open it are still
        // held.
        QCOMPARE(kernel.calls, QStringList({"ioperm 3f9 1", "open /dev/port", "drop privileges"}));

        route.ports->Out(0x3FC, 0x0B);
        route.ports->Out(0x2EB, 0x01);
        QCOMPARE(route.ports->In(0x3FC), 0x0B);
        // 0x2EC lies right after the 0x2EB just written; its filler shows that a write touches a
        // single byte.
        QCOMPARE(route.ports->In(0x2EC), 0x5A);
        QFile file(dir.filePath("port"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing the whole file also catches a write that landed at any other offset.
        QByteArray expected(0x400, '\x5A');
        expected[0x3FC] = 0x0B;
        expected[0x2EB] = 0x01;
        QCOMPARE(file.readAll(), expected);
    }

    // The broker's own open of the port file, on a stand-in: a switch is written and read back.
    void thePortFileIsOpenedForWriting() {
        QTemporaryDir dir;
        // Only the file is wanted here; its descriptor is closed so that the broker's own function
        // opens the path afresh.
        close(FakeDevPort(dir));
        DevPort ports{OpenPortFile(dir.filePath("port").toLocal8Bit().constData())};
        try {
            ports.Out(0x3FC, 0x0B);
            QCOMPARE(ports.In(0x3FC), std::uint8_t(0x0B));
        } catch (const std::system_error& error) {
            QFAIL(error.what());
        }
    }

    void reportsAFailedDevPortAccess() {
        QTemporaryDir dir;
        // A write to a descriptor opened read-only fails with EBADF, which gives the error text
        // expected below.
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
        // An empty text stands for a missing lockdown file. In the others the brackets mark the
        // mode in force, so "none [integrity] confidentiality" must give LockedDownIntegrity,
        // while a bracketed word that is not known falls back to NoRight.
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
        // The lockdown state is read only once both routes have failed, and still before the drop.
        // Privileges are dropped even though there is no route to serve.
        QCOMPARE(kernel.calls, QStringList({"ioperm 3f9 1", "open /dev/port", "read lockdown",
                                            "drop privileges"}));
        QVERIFY(!route.ports);
        QCOMPARE(int(route.refusal), refusal);
    }

    void dropsEveryCapabilityForGood() {
        const QByteArray status = ProcStatusAfterDrop();
        // Only root is required to have raised one; another account may lack the capability, and
        // then just the end state is checked.
        if (geteuid() == 0) {
            QVERIFY2(status.startsWith("raised\n"), "an ambient capability to drop");
        }
        for (const char* line :
             {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
              "CapAmb:\t0000000000000000", "NoNewPrivs:\t1"}) {
            QVERIFY2(status.contains(line), line);
        }
    }

    // Whatever environment and descriptors it was started with, the broker keeps none but its
    // socket on standard input and /dev/null on the two outputs.
    void theBrokerForgetsWhatItInherits() {
        int pipeFds[2];
        QCOMPARE(pipe(pipeFds), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The pipe's writing end becomes standard input because that is the one descriptor
            // that survives, and so the only way left to report. Descriptor 9 plays the part of
            // something left open by the parent.
            if (setenv("INHERITED", "from the parent", 1) != 0 ||
                dup2(pipeFds[1], STDIN_FILENO) != STDIN_FILENO || dup2(pipeFds[0], 9) != 9) {
                _exit(1);
            }
            ForgetInheritance();
            struct stat out {
            }, null{};
            // Compares device numbers rather than a path: standard output must be a character
            // device with the same number as /dev/null.
            const bool toNull = fstat(STDOUT_FILENO, &out) == 0 && stat("/dev/null", &null) == 0 &&
                                S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
            char kept[96];
            // Both a null environ and an empty list count as empty; otherwise the first variable
            // left over appears in the report and so in the failed comparison.
            const int length = std::snprintf(
                kept, sizeof kept, "environment %s, descriptor 9 %s, output %s",
                environ == nullptr || environ[0] == nullptr ? "empty" : environ[0],
                fcntl(9, F_GETFD) < 0 ? "closed" : "open", toNull ? "to /dev/null" : "kept");
            _exit(write(STDIN_FILENO, kept, length) == length ? 0 : 1);
        }
        // Without this, a child that failed before reporting would leave the read below waiting
        // instead of returning 0.
        close(pipeFds[1]);
        char kept[96] = {};
        // One byte is held back so that the zero-filled buffer stays terminated.
        QVERIFY(read(pipeFds[0], kept, sizeof kept - 1) > 0);
        close(pipeFds[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QCOMPARE(QByteArray(kept), "environment empty, descriptor 9 closed, output to /dev/null");
    }

    // Confined, the broker still answers on its socket and gets memory to work in; any other
    // system call ends it. Each call is made in a child of its own, confined as the broker is.
    void theConfinedBrokerCanOnlyAnswer_data() {
        // The numbers only select a case in the switch of the test below; they are not system call
        // numbers. A row that survives must exit with 0, any other must die of SIGSYS.
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("survives");
        QTest::newRow("answering, then memory to work in") << 0 << true;
        QTest::newRow("waiting for a request or a lease's limit") << 14 << true;
        QTest::newRow("the clock") << 15 << true;
        QTest::newRow("a lease's name, bound") << 16 << true;
        // Differs from the lease's name only in its address family, so the filter has to look at
        // the arguments and not just at the call.
        QTest::newRow("a socket on the network") << 17 << false;
        QTest::newRow("getppid") << 1 << false;
        QTest::newRow("opening a file") << 2 << false;
        QTest::newRow("executable memory") << 3 << false;
        QTest::newRow("making memory executable") << 4 << false;
        QTest::newRow("a socket") << 5 << false;
        QTest::newRow("running a program") << 6 << false;
        QTest::newRow("a child process") << 7 << false;
        QTest::newRow("giving up its confinement") << 8 << false;
        QTest::newRow("a signal to another process") << 9 << false;
        // What the sanitizers' runtime needs, allowed only in the builds that carry it.
        QTest::newRow("write") << 10 << SanitizerRuntime;
        QTest::newRow("read") << 11 << SanitizerRuntime;
        QTest::newRow("close") << 12 << true;
        QTest::newRow("a pipe") << 13 << SanitizerRuntime;
    }
    void theConfinedBrokerCanOnlyAnswer() {
        QFETCH(int, call);
        QFETCH(bool, survives);
        int pair[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
        const pid_t child = fork();
        if (child == 0) {
            Confine();
            // Sent after Confine, this shows that confinement itself was survived and that
            // answering still works, so a later SIGSYS comes from the call under test.
            send(pair[1], "k", 1, MSG_NOSIGNAL);
            const int anonymous = MAP_PRIVATE | MAP_ANONYMOUS;
            switch (call) {
            case 0:
                // Raw system calls throughout, so that exactly the named call meets the filter and
                // no library wrapper adds or replaces one. Results are ignored: what counts is
                // whether the child lives on.
                syscall(SYS_munmap,
                        syscall(SYS_mmap, nullptr, 4096, PROT_READ | PROT_WRITE, anonymous, -1, 0),
                        4096);
                break;
            case 1:
                syscall(SYS_getppid);
                break;
            case 2:
                syscall(SYS_openat, AT_FDCWD, "/etc/hostname", O_RDONLY);
                break;
            case 3:
                syscall(SYS_mmap, nullptr, 4096, PROT_READ | PROT_EXEC, anonymous, -1, 0);
                break;
            case 4:
                // The address need not be page-aligned or valid, because the filter judges the
                // call before the kernel carries it out.
                syscall(SYS_mprotect, pair, 4096, PROT_READ | PROT_EXEC);
                break;
            case 5:
                syscall(SYS_socket, AF_UNIX, SOCK_STREAM, 0);
                break;
            case 6:
                syscall(SYS_execve, "/bin/true", nullptr, nullptr);
                break;
            case 7:
                syscall(SYS_clone, SIGCHLD, 0, nullptr, nullptr, 0);
                break;
            case 8:
                syscall(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0);
                break;
            case 9:
                // Signal 0 delivers nothing, so the parent is unharmed even if the call gets
                // through.
                syscall(SYS_kill, getppid(), 0);
                break;
            case 10:
                syscall(SYS_write, pair[1], "", 0);
                break;
            case 11:
                syscall(SYS_read, pair[1], nullptr, 0);
                break;
            case 12:
                syscall(SYS_close, pair[0]);
                break;
            case 13: {
                int ends[2];
                syscall(SYS_pipe2, ends, 0);
                break;
            }
            case 14: {
                pollfd request{pair[1], POLLIN, 0};
                // A zero timeout makes the wait return at once, as no request is coming.
                const timespec none{0, 0};
                syscall(SYS_ppoll, &request, 1, &none, nullptr, 0);
                break;
            }
            case 15: {
                timespec now{};
                // The library's clock_gettime is usually answered without entering the kernel and
                // would then not test the filter.
                syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
                break;
            }
            case 16: {
                const int name = static_cast<int>(
                    syscall(SYS_socket, AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                // Passing only the family's length asks Linux to choose a free abstract name, so
                // no file is created and no name can clash.
                syscall(SYS_bind, name, &address, sizeof(sa_family_t));
                break;
            }
            case 17:
                syscall(SYS_socket, AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                break;
            }
            // Ends the child directly, since ordinary exit handlers could make calls that the
            // filter refuses.
            syscall(SYS_exit_group, 0);
        }
        // With the parent's copy closed, a child that dies before answering makes recv return 0
        // instead of blocking.
        close(pair[1]);
        char answer = 0;
        QCOMPARE(recv(pair[0], &answer, 1, 0), 1);
        QCOMPARE(answer, 'k');
        close(pair[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        if (survives) {
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        } else {
            QVERIFY(WIFSIGNALED(status));
            QCOMPARE(WTERMSIG(status), SIGSYS);
        }
    }

    // Its memory cannot be read through a core dump or by the account's other processes, which
    // the kernel shows by giving its /proc entries to root.
    void theConfinedBrokerCannotBeDumpedOrTraced() {
        if (geteuid() != 0) {
            QSKIP("only root can become another account");
        }
        int pair[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
        const pid_t child = fork();
        if (child == 0) {
            // The child must not keep the parent's end open, or its recv below would never see the
            // parent close it.
            close(pair[0]);
            // Changing account makes a process undumpable; so does Confine, alone.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 ||
                prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
                _exit(1);
            }
            Confine();
            send(pair[1], "k", 1, MSG_NOSIGNAL);
            char end;
            // Keeps the child alive, and its /proc entry in place, until the parent has looked and
            // closes its end.
            recv(pair[1], &end, 1, 0);
            syscall(SYS_exit_group, 0);
        }
        close(pair[1]);
        char answer = 0;
        // Waiting for the answer ensures that Confine has run before the entry's owner is read.
        QCOMPARE(recv(pair[0], &answer, 1, 0), 1);
        struct stat entry {};
        QCOMPARE(
            stat(QByteArray("/proc/" + QByteArray::number(child) + "/status").constData(), &entry),
            0);
        // The child runs under another account, so an entry owned by root means that the process
        // is not dumpable.
        QCOMPARE(entry.st_uid, uid_t(0));
        // Releases the child from its recv, so that it exits and can be waited for.
        close(pair[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
    }
};

QTEST_APPLESS_MAIN(BrokerStartupTest)
#include "BrokerStartupTest.moc"
