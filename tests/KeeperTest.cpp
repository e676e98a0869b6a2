#include "DeviceOnSocket.h"
#include "LoopbackListener.h"
#include "ScriptedServer.h"
#include "SimulatedTty.h"
#include "keeper/PortKeeper.h"
#include "linecontrol/Messages.h"
#include "routes/driver/DeviceLines.h"
#include "routes/keeper/KeeperSocket.h"
#include "routes/keeper/KeptLease.h"
#include "routes/keeper/SocketKeeper.h"
#include "routes/network/KeptNetworkLines.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace KeeperProtocol;

Q_DECLARE_METATYPE(KeeperProtocol::Request)

namespace {

const QStringList SetUp{"open /dev/ttyUSB0 O_RDWR|O_NOCTTY|O_NONBLOCK|O_CLOEXEC", "tcgetattr 7",
                        "tcsetattr 7 B0 -HUPCL raw", "tcgetattr 7", "TIOCMGET 7"};

constexpr auto Patience = std::chrono::seconds(60);

sockaddr_un AddressOf(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    std::memcpy(address.sun_path, bytes.constData(), bytes.size() + 1);
    return address;
}

int Connected(const QString& path) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// What the keeper answers a request sent on a connected socket, "" for no answer at all, and the
// descriptor handed over with it.
struct Heard {
    QString answer;
    int fd = -1;
};
Heard Exchange(int fd, const std::string& request) {
    Heard heard;
    if (SendMessage(fd, request)) {
        Descriptor received;
        heard.answer = QString::fromStdString(ReceiveMessage(fd, {&received, 1}).value_or(""));
        heard.fd = received.Release();
    }
    close(fd);
    return heard;
}

// What a client answers, and what it raised instead, if anything, in error.
std::optional<KeeperLink::Reply> Asked(KeeperLink& link, const Request& request, QString& error) {
    try {
        return link.Ask(request);
    } catch (const std::runtime_error& failed) {
        error = failed.what();
        return std::nullopt;
    }
}

bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ino_t Inode(int fd) {
    struct stat status {};
    fstat(fd, &status);
    return status.st_ino;
}

} // namespace

class KeeperTest : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;
    QString socketPath;
    DeviceOnSocket tty;
    std::future<void> keeper;
    // How the keeper reaches a network port's server, and how long it waits for a client.
    NetworkLines::Connector connect = ConnectTcp;
    std::chrono::milliseconds clientPatience = std::chrono::seconds(30);
    // Connected before the keeper starts, as the client that starts one is, so that it finds
    // someone asking.
    int first = -1;

    // The keeper's loop on a thread, listening where its socket belongs.
    void StartKeeper() {
        const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un address = AddressOf(socketPath);
        QVERIFY(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        QVERIFY(listen(listener, 16) == 0);
        first = Connected(socketPath);
        keeper = std::async(std::launch::async, [this, listener] {
            PortKeeper(listener, socketPath.toStdString(), tty, connect, clientPatience).Run();
        });
    }
    // What a client made with Noting says of no keeper.
    QStringList notices;
    std::function<void(const std::string&)> Noting() {
        return [this](const std::string& notice) { notices << QString::fromStdString(notice); };
    }

    // A process of this test's own in the keeper's place: bound where its socket belongs,
    // prepared (false ends it), listening, then serving. Returned once it listens; -1 where it
    // could not.
    pid_t StandIn(const std::function<bool()>& prepare,
                  const std::function<void(int listener)>& serve) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            return -1;
        }
        const pid_t child = fork();
        if (child == 0) {
            const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            const sockaddr_un address = AddressOf(socketPath);
            if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                !prepare() || listen(listener, 4) != 0) {
                _exit(1);
            }
            (void)!write(ready[1], "!", 1);
            serve(listener);
            _exit(0);
        }
        close(ready[1]);
        char signal;
        const bool listening = child > 0 && read(ready[0], &signal, 1) == 1;
        close(ready[0]);
        return listening ? child : -1;
    }

    bool KeeperEnded() {
        close(first);
        first = -1;
        return keeper.wait_for(Patience) == std::future_status::ready && !QFile::exists(socketPath);
    }
    Heard Ask(const std::string& request) {
        const int fd = Connected(socketPath);
        return fd < 0 ? Heard{"(not listening)"} : Exchange(fd, request);
    }

  private slots:
    void init() {
        QVERIFY(runtime.isValid());
        chmod(runtime.path().toLocal8Bit(), 0700);
        socketPath = runtime.filePath("rs232tavrel-keeper");
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        tty.device = SimulatedTty();
        notices.clear();
    }
    void cleanup() {
        if (keeper.valid() &&
            keeper.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            Ask("release-all");
            QVERIFY2(KeeperEnded(), "the keeper did not end once it held nothing");
        }
        QFile::remove(socketPath);
    }

    // One open, set up once, whoever asks; every client is handed that very open, and what this
    // program set of TxD is told to the next; let go of on release, and then the keeper ends.
    void aPortIsOpenedOnceAndHandedToEveryClient() {
        StartKeeper();
        Heard first = Ask("keep 0 4 /dev/ttyUSB0");
        QCOMPARE(first.answer, "kept raised unknown");
        QVERIFY(first.fd >= 0);
        QCOMPARE(Inode(first.fd), Inode(tty.opened));
        QCOMPARE(tty.device.log, SetUp);
        QVERIFY(tty.device.attributes.c_lflag == 0 || !(tty.device.attributes.c_lflag & ECHO));
        close(first.fd);

        Heard again = Ask("keep 6 0 /dev/ttyUSB0");
        QCOMPARE(again.answer, "kept quiet unknown");
        QCOMPARE(Inode(again.fd), Inode(tty.opened));
        close(again.fd);
        QCOMPARE(Ask("break on /dev/ttyUSB0").answer, "done");
        Heard peeked = Ask("peek /dev/ttyUSB0");
        QCOMPARE(peeked.answer, "kept quiet on");
        close(peeked.fd);
        QCOMPARE(Ask("peek /dev/ttyUSB1").answer, "not-kept");
        QCOMPARE(Ask("list").answer, "done /dev/ttyUSB0");
        QCOMPARE(tty.device.log, SetUp);

        QCOMPARE(Ask("release /dev/ttyUSB0").answer, "done");
        QCOMPARE(tty.device.log, SetUp + QStringList{"close 7"});
        QVERIFY(KeeperEnded());
    }

    // A held line is a lease on its holder's connection: on at once, off when its holder ends it,
    // answered then, and off the moment that connection closes; nothing else is switched, and a
    // device not kept is not held.
    void aHeldLineFallsAsItsLeaseEnds() {
        StartKeeper();
        close(Ask("keep 0 0 /dev/ttyUSB0").fd);
        QCOMPARE(Ask("v4 hold rts /dev/ttyUSB1").answer, "not-kept");
        tty.device.log.clear();
        const auto lease = [&](const std::string& line) {
            const int fd = Connected(socketPath);
            SendMessage(fd, "v4 hold " + line + " /dev/ttyUSB0");
            return std::pair(fd, QString::fromStdString(ReceiveMessage(fd).value_or("")));
        };
        // Whether it is on already is read in the same step as it is switched on.
        const auto [ended, answered] = lease("rts");
        QCOMPARE(answered, "done");
        QCOMPARE(tty.device.log, QStringList({"TIOCMGET 7", "TIOCMBIS 7 RTS"}));
        SendMessage(ended, LeaseEnd);
        QCOMPARE(QString::fromStdString(ReceiveMessage(ended).value_or("")), "done");
        close(ended);
        QCOMPARE(tty.device.log, QStringList({"TIOCMGET 7", "TIOCMBIS 7 RTS", "TIOCMBIC 7 RTS"}));
        const auto [gone, held] = lease("txd");
        QCOMPARE(held, "done");
        close(gone);
        QVERIFY(Eventually([&] { return tty.device.log.size() == 5; }));
        QCOMPARE(tty.device.log, QStringList({"TIOCMGET 7", "TIOCMBIS 7 RTS", "TIOCMBIC 7 RTS",
                                              "TIOCSBRK 7", "TIOCCBRK 7"}));
    }

    void aFailedOpenIsToldAndNothingKept() {
        tty.device.failures["open"] = EACCES;
        StartKeeper();
        QCOMPARE(Ask("keep 0 0 /dev/ttyUSB0").answer, QStringLiteral("failed %1").arg(EACCES));
        QVERIFY(KeeperEnded());
    }

    // An adapter pulled out is let go of at once, so that it gets its name back.
    void aPortThatHangsUpIsLetGoAtOnce() {
        StartKeeper();
        close(Ask("keep 0 0 /dev/ttyUSB0").fd);
        close(tty.farEnd);
        tty.farEnd = -1;
        QVERIFY(KeeperEnded());
        QCOMPARE(tty.device.log.value(tty.device.log.size() - 1), "close 7");
    }

    void twoClientsAtOnceGetOneOpenBetweenThem() {
        StartKeeper();
        const int one = Connected(socketPath);
        const int other = Connected(socketPath);
        auto first = std::async(std::launch::async, Exchange, one, "keep 0 2 /dev/ttyUSB0");
        auto second = std::async(std::launch::async, Exchange, other, "keep 0 4 /dev/ttyUSB0");
        const Heard heard[] = {first.get(), second.get()};
        for (const Heard& each : heard) {
            QVERIFY2(each.answer.startsWith("kept "), qPrintable(each.answer));
            QCOMPARE(Inode(each.fd), Inode(tty.opened));
            close(each.fd);
        }
        QCOMPARE(tty.device.log.filter("open ").size(), 1);
    }

    // Refused, and the keeper carries on: nothing else is done, nothing is opened.
    void aMalformedRequestIsRefused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("answer");
        QTest::newRow("nothing") << QByteArray(" ") << "refused";
        QTest::newRow("an unknown verb") << QByteArray("open /dev/ttyUSB0") << "refused";
        QTest::newRow("a path outside /dev") << QByteArray("keep 0 0 /etc/passwd") << "refused";
        QTest::newRow("a way out of /dev")
            << QByteArray("keep 0 0 /dev/../etc/passwd") << "refused";
        QTest::newRow("a relative path") << QByteArray("keep 0 0 ttyUSB0") << "refused";
        QTest::newRow("a line that is none") << QByteArray("keep 1 0 /dev/ttyUSB0") << "refused";
        QTest::newRow("a negative line") << QByteArray("keep -2 0 /dev/ttyUSB0") << "refused";
        QTest::newRow("a number with more") << QByteArray("keep 2x 0 /dev/ttyUSB0") << "refused";
        QTest::newRow("a word too few") << QByteArray("keep 0 /dev/ttyUSB0") << "refused";
        QTest::newRow("a word too many") << QByteArray("list all") << "refused";
        QTest::newRow("a break neither on nor off")
            << QByteArray("break maybe /dev/ttyUSB0") << "refused";
        QTest::newRow("a NUL") << QByteArray("list\0", 5) << "refused";
        QTest::newRow("a network port kept as a device")
            << QByteArray("keep 0 0 rfc2217://rack1.lab:2001") << "refused";
        QTest::newRow("a device switched as a network port")
            << QByteArray("switch rts on /dev/ttyUSB0") << "refused";
        QTest::newRow("an input switched")
            << QByteArray("switch cts on rfc2217://rack1.lab:2001") << "refused";
        QTest::newRow("two lines together before the version that knows them")
            << QByteArray("v2 switch rts on dtr off rfc2217://rack1.lab:2001") << "refused 7";
        QTest::newRow("one line twice together")
            << QByteArray("v3 switch rts on rts off rfc2217://rack1.lab:2001") << "refused 7";
        QTest::newRow("break with a line together")
            << QByteArray("v3 switch txd on rts off rfc2217://rack1.lab:2001") << "refused 7";
        // Each verb is read only from the version that knows it on.
        QTest::newRow("follow before its version")
            << QByteArray("follow rfc2217://rack1.lab:2001") << "refused";
        QTest::newRow("hold before its version")
            << QByteArray("v3 hold rts /dev/ttyUSB0") << "refused 7";
        QTest::newRow("presets before its version") << QByteArray("v4 presets") << "refused 7";
        QTest::newRow("a hold's limit before its version")
            << QByteArray("v5 hold rts 2s /dev/ttyUSB0") << "refused 7";
        QTest::newRow("a host that is no name")
            << QByteArray("read rfc2217://rack1;reboot:2001") << "refused";
        QTest::newRow("port 0") << QByteArray("read rfc2217://rack1.lab:0") << "refused";
        QTest::newRow("an address not as this program writes it")
            << QByteArray("read rfc2217://rack1.lab:02001") << "refused";
        QTest::newRow("oversized") << QByteArray(MaxMessage + 10, 'k') << "refused";
        QTest::newRow("a later version, refused with the keeper's")
            << QByteArray("v8 list") << "refused 7";
        QTest::newRow("a version that is not written") << QByteArray("v1 list") << "refused";
        QTest::newRow("a version alone") << QByteArray("v2") << "refused 7";
        QTest::newRow("this version's, malformed")
            << QByteArray("v2 keep 0 /dev/ttyUSB0") << "refused 7";
    }
    void aMalformedRequestIsRefused() {
        QFETCH(QByteArray, request);
        QFETCH(QString, answer);
        StartKeeper();
        QCOMPARE(Exchange(Connected(socketPath), request.toStdString()).answer, answer);
        QCOMPARE(tty.device.log, QStringList());
        QCOMPARE(Ask("list").answer, "done");
        QVERIFY(KeeperEnded());
    }

    // A client that connects and says nothing is let go once its time has passed, and the
    // keeper, holding nothing, ends.
    void aClientThatSaysNothingIsLetGo() {
        clientPatience = std::chrono::milliseconds(100);
        StartKeeper();
        QCOMPARE(keeper.wait_for(Patience), std::future_status::ready);
        QVERIFY(!QFile::exists(socketPath));
        close(first);
        first = -1;
    }

    // A line has one lease, kept by the keeper: a second holder is refused, however many ask; a
    // switch of the line by another run ends the lease, its holder told, and the next holder
    // takes it; and a lease ends at its limit by the keeper's own clock, whatever its holder
    // does meanwhile (here, nothing at all: stopped, or hung), its holder told why.
    void aLineHasOneLeaseThatItsKeeperEnds() {
        StartKeeper();
        const Heard kept = Ask("keep 0 0 /dev/ttyUSB0");
        QVERIFY(kept.fd >= 0);
        tty.device.log.clear();
        const auto lease = [&](const std::string& request) {
            const int fd = Connected(socketPath);
            SendMessage(fd, request);
            return std::pair(fd, QString::fromStdString(ReceiveMessage(fd).value_or("")));
        };
        const auto said = [](const std::string& sentence) {
            return "said " + QString::fromStdString(sentence);
        };
        using Line = LineDevice::Line;
        const auto [first, granted] = lease("v6 hold rts none /dev/ttyUSB0");
        QCOMPARE(granted, "done");
        for (int holder = 0; holder < 1000; ++holder) {
            const auto [fd, answer] = lease("v6 hold rts none /dev/ttyUSB0");
            close(fd);
            QCOMPARE(answer, said(HeldAlreadyMessage("/dev/ttyUSB0", Line::RTS)));
        }
        QCOMPARE(tty.device.log.count("TIOCMBIS 7 RTS"), 1);

        // Switched off on a descriptor the keeper handed over, as a plain run does.
        QCOMPARE(tty.ModemControl(kept.fd, TIOCMBIC, TIOCM_RTS), 0);
        const auto [second, taken] = lease("v6 hold rts none /dev/ttyUSB0");
        QCOMPARE(taken, "done");
        QCOMPARE(QString::fromStdString(ReceiveMessage(first).value_or("")),
                 said(HoldSwitchedMessage("/dev/ttyUSB0", Line::RTS)));
        close(first);
        close(second);
        QVERIFY(Eventually([&] { return tty.device.log.endsWith("TIOCMBIC 7 RTS"); }));

        tty.device.log.clear();
        const auto [limited, held] = lease("v6 hold dtr 100ms /dev/ttyUSB0");
        QCOMPARE(held, "done");
        QCOMPARE(QString::fromStdString(ReceiveMessage(limited).value_or("")),
                 said(HoldLimitMessage("/dev/ttyUSB0", Line::DTR, "100ms")));
        QCOMPARE(tty.device.log, QStringList({"TIOCMGET 7", "TIOCMBIS 7 DTR", "TIOCMBIC 7 DTR"}));
        close(limited);
        // A line on already is not held: the keeper reads it in the same step.
        QCOMPARE(tty.ModemControl(kept.fd, TIOCMBIS, TIOCM_DTR), 0);
        const auto [on, refused] = lease("v6 hold dtr none /dev/ttyUSB0");
        close(on);
        close(kept.fd);
        QCOMPARE(refused, QStringLiteral("failed %1").arg(EALREADY));
    }

    // A lease's end switches off only what it switched on, and only where no other run has
    // switched the line since on a descriptor the keeper handed over, however it switched it:
    // each such switch is counted on the page handed over beside the port. Then its holder's end
    // says so, and the line stays as that run left it.
    void aLeaseEndsOnlyWhatItSwitchedOn_data() {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("switchedOff");
        QTest::addColumn<bool>("rtsLeftOn");
        QTest::newRow("nothing switched") << QStringList() << true << false;
        QTest::newRow("switched off") << QStringList{"rts off"} << false << false;
        QTest::newRow("switched off, then on") << QStringList{"rts off", "rts on"} << false << true;
        QTest::newRow("switched on, on already") << QStringList{"rts on"} << false << true;
        QTest::newRow("another line switched") << QStringList{"dtr on"} << true << false;
        QTest::newRow("both lines at once") << QStringList{"rts on, dtr on"} << false << true;
    }
    void aLeaseEndsOnlyWhatItSwitchedOn() {
        QFETCH(QStringList, switches);
        QFETCH(bool, switchedOff);
        QFETCH(bool, rtsLeftOn);
        using Line = LineDevice::Line;
        StartKeeper();
        const auto restore = [](Line) { return false; };
        SocketKeeper link(KEEPER_PATH, Noting());
        DeviceLines holder("/dev/ttyUSB0", restore, tty, {}, &link);
        const std::unique_ptr<LineLease> lease = holder.HoldOn(Line::RTS, std::nullopt);
        QVERIFY(tty.device.rts);
        {
            // Another run, on a descriptor of its own.
            DeviceLines other("/dev/ttyUSB0", restore, tty, {}, &link);
            for (const QString& each : switches) {
                if (each == "rts on, dtr on") {
                    other.SwitchTogether({Line::RTS, true}, {Line::DTR, true});
                } else {
                    other.Switch(each.startsWith("rts") ? Line::RTS : Line::DTR,
                                 each.endsWith("on"));
                }
            }
        }
        QCOMPARE(lease->End(), switchedOff);
        QCOMPARE(tty.device.rts, rtsLeftOn);
        QCOMPARE(notices, QStringList());
    }

    // The switch counts' page goes beside the port only to a client that knows of it, whose
    // reading would otherwise fail; and only a page sealed at its size is mapped, as one cut
    // short under its mapping would end the process at its next count.
    void theSwitchCountsGoOnlyToClientsThatKnowOfThem() {
        StartKeeper();
        for (const auto& [request, count] :
             {std::pair("v6 keep 0 0 /dev/ttyUSB0", 1), std::pair("v7 keep 0 0 /dev/ttyUSB0", 2)}) {
            const int fd = Connected(socketPath);
            QVERIFY(SendMessage(fd, request));
            std::array<Descriptor, 3> received;
            QVERIFY(ReceiveMessage(fd, received).value_or("").starts_with("kept"));
            close(fd);
            QCOMPARE(std::count_if(received.begin(), received.end(),
                                   [](const Descriptor& each) { return bool(each); }),
                     count);
            if (count == 2) {
                QVERIFY(SwitchCounts::Map(std::move(received[1])));
            }
        }
        Descriptor unsealed(memfd_create("unsealed", MFD_CLOEXEC));
        QCOMPARE(ftruncate(unsealed.Get(), 12), 0);
        QVERIFY(!SwitchCounts::Map(std::move(unsealed)));
    }

    // The holder's end of a lease is done once the keeper has said so, and raises what the keeper
    // says went wrong; a lease the keeper ended itself is ended, and why is what the holder is
    // told.
    void aLeaseEndsAsItsKeeperSays_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("raised");
        QTest::addColumn<QString>("told");
        const QString failed =
            QString::fromStdString(DeviceFailedMessage("/dev/ttyUSB0", "RTS", std::strerror(EIO)));
        QTest::newRow("switched off") << ""
                                      << "done"
                                      << ""
                                      << "";
        QTest::newRow("failed") << ""
                                << "failed 5" << failed << "";
        QTest::newRow("no answer")
            << ""
            << ""
            << QString::fromStdString(HoldLostMessage("/dev/ttyUSB0", LineDevice::Line::RTS, false))
            << "";
        QTest::newRow("ended by the keeper first") << "said it passed its limit"
                                                   << ""
                                                   << ""
                                                   << "it passed its limit";
    }
    void aLeaseEndsAsItsKeeperSays() {
        QFETCH(QString, before);
        QFETCH(QString, answer);
        QFETCH(QString, raised);
        QFETCH(QString, told);
        int pair[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        const Descriptor keeperEnd(pair[1]);
        if (!before.isEmpty()) {
            QVERIFY(SendMessage(keeperEnd.Get(), before.toStdString()));
        }
        KeptLease lease{Descriptor(pair[0]), "/dev/ttyUSB0", LineDevice::Line::RTS,
                        [] { return std::string("gone"); }};
        std::jthread keeper([&] {
            if (before.isEmpty() && ReceiveMessage(keeperEnd.Get()) == LeaseEnd &&
                !answer.isEmpty()) {
                SendMessage(keeperEnd.Get(), answer.toStdString());
            }
            if (answer.isEmpty()) {
                shutdown(keeperEnd.Get(), SHUT_RDWR);
            }
        });
        if (!told.isEmpty()) {
            pollfd said{lease.Descriptor(), POLLIN, 0};
            QCOMPARE(poll(&said, 1, 10000), 1);
            QCOMPARE(QString::fromStdString(lease.Lost()), told);
            return;
        }
        QString error;
        try {
            lease.End();
        } catch (const std::runtime_error& failure) {
            error = failure.what();
        }
        QCOMPARE(error, raised);
    }

    // Clients that connect and ask nothing hold up nobody: beyond a bound, those that have waited
    // longest are let go, and a client that asks is answered; so too once this process has run
    // out of descriptors, when a connection cannot even be taken.
    void idleClientsHoldUpNobody_data() {
        QTest::addColumn<bool>("outOfDescriptors");
        QTest::newRow("a thousand idle clients") << false;
        QTest::newRow("out of descriptors") << true;
    }
    void idleClientsHoldUpNobody() {
        QFETCH(bool, outOfDescriptors);
        StartKeeper();
        QVERIFY(Ask("list").answer.startsWith("done"));
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &before), 0);
        if (outOfDescriptors) {
            rlimit low = before;
            low.rlim_cur = QDir("/proc/self/fd").count() + 64;
            QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
        }
        std::vector<Descriptor> idle;
        for (int client = 0; client < 1000; ++client) {
            const int fd = Connected(socketPath);
            if (fd < 0) {
                break;
            }
            idle.emplace_back(fd);
        }
        if (outOfDescriptors) {
            QVERIFY(idle.size() < 100);
            // Room for the one that asks.
            idle.resize(idle.size() - 2);
        } else {
            QCOMPARE(idle.size(), 1000u);
        }
        // The keeper shares this process's descriptors, and may take those just freed for the
        // connections still waiting: a client that cannot even make its socket tries again.
        QElapsedTimer asked;
        asked.start();
        Heard answered = Ask("list");
        while (answered.answer == "(not listening)" && asked.elapsed() < 5000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            answered = Ask("list");
        }
        setrlimit(RLIMIT_NOFILE, &before);
        QVERIFY2(answered.answer.startsWith("done"), qPrintable(answered.answer));
        // Far within the 30 s that idle clients are given, which would otherwise free it.
        QVERIFY2(asked.elapsed() < 5000, qPrintable(QString::number(asked.elapsed())));
        if (!outOfDescriptors) {
            std::size_t letGo = 0;
            for (const Descriptor& client : idle) {
                pollfd closed{client.Get(), POLLIN, 0};
                letGo += poll(&closed, 1, 0) == 1 ? 1 : 0;
            }
            QVERIFY2(letGo >= 1000 - 256, qPrintable(QString::number(letGo)));
        }
    }

    // What a client sends with its request, or with one that is refused, is closed: no process
    // can fill the keeper's table of descriptors.
    // In every shape a client may send them: one, two in one header, one in each of two
    // headers, three in one.
    void aDescriptorSentWithARequestIsClosed_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QList<int>>("headers");
        QTest::newRow("with a request") << "list" << QList<int>{1};
        QTest::newRow("with a refused one") << "open sesame" << QList<int>{1};
        QTest::newRow("two in one header") << "list" << QList<int>{2};
        QTest::newRow("one in each of two headers") << "list" << QList<int>{1, 1};
        QTest::newRow("three in one header") << "list" << QList<int>{3};
        QTest::newRow("three with a refused one") << "open sesame" << QList<int>{3};
    }
    void aDescriptorSentWithARequestIsClosed() {
        QFETCH(QString, request);
        QFETCH(QList<int>, headers);
        StartKeeper();
        int pipe[2];
        QVERIFY(pipe2(pipe, O_CLOEXEC) == 0);
        const int fd = Connected(socketPath);
        // Each copy of the pipe's end that the keeper is given must be closed for it to hang up.
        const std::string text = request.toStdString();
        iovec data{const_cast<char*>(text.data()), text.size()};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[4 * CMSG_SPACE(3 * sizeof(int))]{};
        message.msg_control = control;
        std::size_t length = 0;
        for (const int count : headers) {
            length += CMSG_SPACE(count * sizeof(int));
        }
        message.msg_controllen = length;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        for (const int count : headers) {
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(count * sizeof(int));
            for (int index = 0; index < count; ++index) {
                std::memcpy(CMSG_DATA(header) + index * sizeof(int), &pipe[1], sizeof(int));
            }
            header = CMSG_NXTHDR(&message, header);
        }
        QVERIFY(sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()));
        close(pipe[1]);
        QVERIFY(!ReceiveMessage(fd).value_or("").empty());
        close(fd);
        pollfd ended{pipe[0], POLLIN, 0};
        QVERIFY2(poll(&ended, 1, 60000) == 1 && (ended.revents & POLLHUP),
                 "the keeper still holds a descriptor sent to it");
        close(pipe[0]);
    }

    // RTS and DTR together through the keeper's connection: both asked of the server before
    // either answer; a keeper of the version before is asked one line at a time, in order.
    void twoLinesTogetherGoThroughTheKeepersConnection() {
        ScriptedServer server{ComPortServer{}};
        connect = [&](const NetworkAddress&, auto) { return server.Stream(); };
        StartKeeper();
        const std::string address = "rfc2217://rack1.lab:2001";
        QCOMPARE(Ask("v3 switch dtr off rts on " + address).answer, "done");
        const std::vector<std::string> heard = server.Heard();
        QCOMPARE(
            std::vector<std::string>(heard.end() - 2, heard.end()),
            std::vector<std::string>({TelnetComPort::SetControl(TelnetComPort::Control::DtrOff),
                                      TelnetComPort::SetControl(TelnetComPort::Control::RtsOn)}));
    }
    void anOlderKeeperIsAskedForOneLineAtATime() {
        const std::string address = "rfc2217://rack1.lab:2001";
        const pid_t older =
            StandIn([] { return true; },
                    [address](int listener) {
                        const std::string now = "v" + std::to_string(Version);
                        const std::vector<std::pair<std::string, std::string>> expected{
                            {now + " switch dtr off rts on " + address, "refused 2"},
                            {now + " switch dtr off " + address, "refused 2"},
                            {"v2 switch dtr off " + address, "done"},
                            {now + " switch rts on " + address, "refused 2"},
                            {"v2 switch rts on " + address, "done"}};
                        for (const auto& [request, answer] : expected) {
                            const int client = accept(listener, nullptr, nullptr);
                            const bool right = ReceiveMessage(client).value_or("") == request;
                            SendMessage(client, right ? answer : "refused 2");
                            close(client);
                            if (!right) {
                                _exit(1);
                            }
                        }
                    });
        QVERIFY(older > 0);
        SocketKeeper link(KEEPER_PATH, Noting());
        KeptNetworkLines lines(*ParseNetworkAddress(address), &link);
        lines.SwitchTogether({LineDevice::Line::DTR, false}, {LineDevice::Line::RTS, true});
        int status = -1;
        waitpid(older, &status, 0);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(notices, QStringList());
    }

    // A network port is held as its connection; one that the server ends is let go, and the
    // next switch connects afresh.
    void aConnectionTheServerEndsIsLetGo() {
        ScriptedServer first{ComPortServer{}};
        ScriptedServer second{ComPortServer{}};
        ScriptedServer* const servers[] = {&first, &second};
        std::atomic<int> connections = 0;
        connect = [&](const NetworkAddress&, auto) {
            return servers[std::min(connections++, 1)]->Stream();
        };
        StartKeeper();
        const std::string address = "rfc2217://rack1.lab:2001";
        QCOMPARE(Ask("switch rts on " + address).answer, "done");
        QCOMPARE(Ask("list").answer, QString::fromStdString("done " + address));
        first.HangUp();
        QVERIFY(Eventually([&] { return Ask("list").answer == "done"; }));
        QCOMPARE(Ask("switch rts off " + address).answer, "done");
        QCOMPARE(connections.load(), 2);
        QCOMPARE(second.Heard().back(), TelnetComPort::SetControl(TelnetComPort::Control::RtsOff));
    }

    // A server that takes the connection and says nothing holds up its own port's request alone:
    // a local port is kept, peeked and broken, another network port switched, the silent port
    // peeked, another connection's end taken, and the silent port let go of, meanwhile, each
    // answered long before the server's time has passed.
    void aSilentServerHoldsUpOnlyItsOwnPort() {
        ScriptedServer silent{[](const std::string&) { return std::string(); }};
        ScriptedServer healthy{ComPortServer{}};
        connect = [&](const NetworkAddress& address, auto) {
            return (address.host == "silent.lab" ? silent : healthy).Stream();
        };
        StartKeeper();
        auto waiting = std::async(std::launch::async, Exchange, Connected(socketPath),
                                  "switch rts on rfc2217://silent.lab:2001");
        QVERIFY(Eventually([&] { return !silent.Heard().empty(); }));

        const std::pair<std::string, QString> asked[] = {
            {"keep 0 0 /dev/ttyUSB0", "kept raised unknown"},
            {"peek /dev/ttyUSB0", "kept quiet unknown"},
            {"break on /dev/ttyUSB0", "done"},
            {"switch dtr on rfc2217://rack1.lab:2001", "done"},
            {"peek rfc2217://silent.lab:2001",
             "lines unknown unknown unknown unknown unknown unknown unknown"},
        };
        std::chrono::steady_clock::duration longest{};
        const auto timed = [&](const std::function<void()>& asking) {
            const auto start = std::chrono::steady_clock::now();
            asking();
            longest = std::max(longest, std::chrono::steady_clock::now() - start);
        };
        for (const auto& [request, answer] : asked) {
            timed([&, &request = request, &answer = answer] {
                const Heard heard = Ask(request);
                QCOMPARE(heard.answer, answer);
                if (heard.fd >= 0) {
                    close(heard.fd);
                }
            });
        }
        healthy.HangUp();
        timed([&] {
            QVERIFY(Eventually([&] {
                return Ask("list").answer == "done /dev/ttyUSB0 rfc2217://silent.lab:2001";
            }));
        });
        QCOMPARE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        timed([&] { QCOMPARE(Ask("release rfc2217://silent.lab:2001").answer, "done"); });
        qInfo("the longest answer while a server was silent: %lld ms",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
        QVERIFY2(longest < NetworkPatience / 2, "a request waited on the silent server");
        QVERIFY2(waiting.get().answer.startsWith("said "), "the silent server's switch failed");
    }

    // A caller with a time of its own, as a wait's limit, hears by then, though the keeper is
    // still waiting on the server: the keeper's answer is not waited for beyond it.
    void anAnswerIsWaitedForOnlyUntilTheCallersTime() {
        ScriptedServer silent{[](const std::string&) { return std::string(); }};
        connect = [&](const NetworkAddress&, auto) { return silent.Stream(); };
        StartKeeper();
        SocketKeeper link(KEEPER_PATH, [](const std::string&) {});
        const auto start = std::chrono::steady_clock::now();
        link.AnswerBy(start + std::chrono::milliseconds(300));
        QString error;
        QVERIFY(!Asked(link, Read{"rfc2217://rack1.lab:2001"}, error));
        QVERIFY2(error.contains("did not answer within 0.3 s"), qPrintable(error));
        QVERIFY(std::chrono::steady_clock::now() - start < NetworkPatience);
    }

    // Only the keeper's own user is answered: another account is closed on, unheard.
    void anotherAccountIsNotAnswered() {
        if (geteuid() != 0) {
            QSKIP("needs root, to be another account");
        }
        chmod(runtime.path().toLocal8Bit(), 0755);
        StartKeeper();
        // So that the keeper's own check is what stops it, not the file's mode.
        chmod(socketPath.toLocal8Bit(), 0777);
        close(Ask("keep 0 0 /dev/ttyUSB0").fd);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const gid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                setresuid(nobody, nobody, nobody) != 0) {
                _exit(2);
            }
            const int fd = Connected(socketPath);
            _exit(fd >= 0 && Exchange(fd, "release-all").answer.isEmpty() ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        QCOMPARE(status, 0);
        QCOMPARE(Ask("list").answer, "done /dev/ttyUSB0");
    }

    // Where no runtime directory is this account's alone, no keeper is started, and why is said
    // once.
    void withoutARuntimeDirectoryOfItsOwnNoKeeperStarts_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("said");
        QTest::newRow("none") << ""
                              << "There is no runtime directory";
        QTest::newRow("open to others") << "open"
                                        << "is not this account's own";
        QTest::newRow("a path too long for a socket") << "long"
                                                      << "a path too long for a socket";
        QTest::newRow("a keeper that cannot be run")
            << "unrunnable"
            << "could not be started from /nonexistent/rs232tavrel-keeper (No such file";
    }
    void withoutARuntimeDirectoryOfItsOwnNoKeeperStarts() {
        QFETCH(QString, directory);
        QFETCH(QString, said);
        QTemporaryDir deep;
        if (directory.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else if (directory == "open") {
            chmod(runtime.path().toLocal8Bit(), 0755);
        } else if (directory == "long") {
            const QString path = deep.filePath(QString(100, 'd'));
            QVERIFY(QDir().mkdir(path));
            chmod(path.toLocal8Bit(), 0700);
            qputenv("XDG_RUNTIME_DIR", path.toLocal8Bit());
        }
        SocketKeeper link(
            directory == "unrunnable" ? "/nonexistent/rs232tavrel-keeper" : KEEPER_PATH, Noting());
        QVERIFY(!link.Ask(Keep{"/dev/ttyUSB0"}));
        QVERIFY(!link.Ask(Keep{"/dev/ttyUSB0"}));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices[0].contains(said) && notices[0].contains("each run opens its port"),
                 qPrintable(notices[0]));
        QVERIFY(!QFile::exists(socketPath));
    }

    // Left by a keeper that was killed: the next client starts a keeper anew, which answers, and
    // ends as it holds nothing. The device named does not exist: nothing real is opened.
    void aStaleSocketGivesWayToANewKeeper() {
        const int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        const sockaddr_un address = AddressOf(socketPath);
        QVERIFY(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
        close(stale);
        SocketKeeper link(KEEPER_PATH, Noting());
        QVERIFY(!link.Ask(List{}));
        const auto reply = link.Ask(Keep{"/dev/rs232tavrel-test-none"});
        QVERIFY(reply);
        QVERIFY(reply->As<Failed>());
        QCOMPARE(reply->As<Failed>()->error, ENOENT);
        QCOMPARE(notices, QStringList());
        QVERIFY2(Eventually([&] { return !QFile::exists(socketPath); }),
                 "the keeper did not end once it held nothing");
    }

    // A keeper that ends just as a client connects never leaves it without an answer: the client
    // waits for its end and asks again, so it never opens the port itself.
    void aKeeperEndingAsAClientConnectsIsAskedAgain() {
        SocketKeeper link(KEEPER_PATH, Noting());
        int answered = 0;
        for (int round = 0; round < 200; ++round) {
            const auto reply = link.Ask(Keep{"/dev/rs232tavrel-test-none"});
            QVERIFY2(reply, qPrintable(QStringLiteral("no keeper in round %1").arg(round)));
            QVERIFY(reply->As<Failed>());
            ++answered;
            // Each round a little later than the last, so that some come as the keeper ends.
            std::this_thread::sleep_for(std::chrono::microseconds(round % 40 * 50));
        }
        QCOMPARE(answered, 200);
        QCOMPARE(notices, QStringList());
        QVERIFY(Eventually([&] { return !QFile::exists(socketPath); }));
    }

    // The same, made sure of: a keeper that ends with a client's request unread, under the start
    // lock, as an ending keeper does. The client waits for the lock, then starts a keeper anew.
    void aClientLeftUnansweredByAnEndingKeeperStartsAnother() {
        const pid_t ending = StandIn(
            [this] {
                const int lock =
                    open((socketPath + ".lock").toLocal8Bit(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                return flock(lock, LOCK_EX) == 0;
            },
            [this](int listener) {
                pollfd coming{listener, POLLIN, 0};
                poll(&coming, 1, 60000);
                unlink(socketPath.toLocal8Bit());
                close(listener);
            });
        QVERIFY(ending > 0);
        SocketKeeper link(KEEPER_PATH, Noting());
        const auto reply = link.Ask(Keep{"/dev/rs232tavrel-test-none"});
        waitpid(ending, nullptr, 0);
        QVERIFY(reply);
        QVERIFY(reply->As<Failed>());
        QCOMPARE(notices, QStringList());
        QVERIFY(Eventually([&] { return !QFile::exists(socketPath); }));
    }

    // Each request as it crosses the socket, in this version and as a first-version keeper is
    // asked it (which knows no follow, and is asked read; nor two lines together, which it is
    // not asked), read back as the same request.
    void eachRequestIsWrittenAndReadAsItself_data() {
        const std::string address = "rfc2217://rack1.lab:2001";
        QTest::addColumn<Request>("request");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("first");
        const auto row = [](const char* name, Request request, QString now, QString first) {
            QTest::newRow(name) << request << now << first;
        };
        row("keep", Keep{"/dev/ttyUSB0", 2, 4}, "v7 keep 2 4 /dev/ttyUSB0",
            "keep 2 4 /dev/ttyUSB0");
        row("peek", Peek{address}, "v7 peek rfc2217://rack1.lab:2001",
            "peek rfc2217://rack1.lab:2001");
        row("break", Break{"/dev/ttyUSB0", true}, "v7 break on /dev/ttyUSB0",
            "break on /dev/ttyUSB0");
        row("release", Release{"/dev/ttyUSB0"}, "v7 release /dev/ttyUSB0", "release /dev/ttyUSB0");
        row("release-all", ReleaseAll{}, "v7 release-all", "release-all");
        row("list", List{}, "v7 list", "list");
        row("switch", Switch{address, LineDevice::Line::DTR, false},
            "v7 switch dtr off rfc2217://rack1.lab:2001",
            "switch dtr off rfc2217://rack1.lab:2001");
        row("switch together",
            Switch{address, LineDevice::Line::DTR, false,
                   LineDevice::Change{LineDevice::Line::RTS, true}},
            "v7 switch dtr off rts on rfc2217://rack1.lab:2001", "");
        row("hold", Hold{"/dev/ttyUSB0", LineDevice::Line::RTS}, "v7 hold rts none /dev/ttyUSB0",
            "");
        row("hold for at most a time",
            Hold{"/dev/ttyUSB0", LineDevice::Line::DTR,
                 HoldLimit{std::chrono::seconds(90), "1.5m"}},
            "v7 hold dtr 1.5m /dev/ttyUSB0", "");
        row("read", Read{address}, "v7 read rfc2217://rack1.lab:2001",
            "read rfc2217://rack1.lab:2001");
        row("follow", Follow{address}, "v7 follow rfc2217://rack1.lab:2001",
            "read rfc2217://rack1.lab:2001");
        row("presets", Presets{}, "v7 presets", "");
    }
    void eachRequestIsWrittenAndReadAsItself() {
        QFETCH(Request, request);
        QFETCH(QString, now);
        QFETCH(QString, first);
        QCOMPARE(QString::fromStdString(Encode(request)), now);
        // Empty where the first version cannot say it.
        QCOMPARE(VersionFor(request) > 1, first.isEmpty());
        if (!first.isEmpty()) {
            QCOMPARE(QString::fromStdString(Encode(request, 1)), first);
        }
        int version = 0;
        const std::optional<Request> read = DecodeRequest(now.toStdString(), &version);
        QVERIFY(read);
        QCOMPARE(version, Version);
        QCOMPARE(read->index(), request.index());
        QCOMPARE(QString::fromStdString(Encode(*read)), now);
    }

    // Each answer read as written; one a word short or long, or of a word no keeper says, is
    // none.
    void eachAnswerIsReadAsWrittenAndNoOther_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        for (const char* text :
             {"kept raised unknown", "kept quiet on", "not-kept", "failed 2", "done",
              "done /dev/ttyUSB0 rfc2217://rack1.lab:2001", "lines on off unknown on on off off",
              "lines on off unknown on on off off as-set", "said The server went away.", "left",
              "refused 7"}) {
            QTest::newRow(text) << text << true;
        }
        for (const char* text :
             {"kept raised", "kept quiet maybe", "not-kept now", "failed 0", "failed two",
              "done /etc/passwd", "lines on off unknown on on off", "lines on off unknown",
              "lines on off unknown on on off off on", "lines on off unknown on on off off late",
              "said", "left now", "refused two", "refused 2 3", "opened"}) {
            QTest::newRow(text) << text << false;
        }
    }
    void eachAnswerIsReadAsWrittenAndNoOther() {
        QFETCH(QString, text);
        QFETCH(bool, read);
        const std::optional<Answer> answer = DecodeAnswer(text.toStdString());
        QCOMPARE(answer.has_value(), read);
        if (answer) {
            QCOMPARE(QString::fromStdString(Encode(*answer)), text);
        }
    }

    // Where none runs, a keep, a network switch and a read start the keeper, so that no run
    // switches on a connection of its own, whose end may drop the lines, and so do presets; a
    // look, a list and a release start none. The address refuses every connection: nothing answers
    // there.
    void whichRequestsStartAKeeper_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("starts");
        QTest::newRow("keep") << "keep" << true;
        QTest::newRow("a network switch") << "switch" << true;
        QTest::newRow("a network read") << "read" << true;
        QTest::newRow("presets, which need a keeper to follow them") << "presets" << true;
        QTest::newRow("peek") << "peek" << false;
        QTest::newRow("list") << "list" << false;
        QTest::newRow("release") << "release" << false;
    }
    void whichRequestsStartAKeeper() {
        QFETCH(QString, request);
        QFETCH(bool, starts);
        std::string address;
        {
            const Listener closed(1);
            address = "rfc2217://127.0.0.1:" + std::to_string(closed.Port());
        }
        const std::map<QString, Request> requests{
            {"keep", Keep{"/dev/rs232tavrel-test-none"}},
            {"switch", Switch{address, LineDevice::Line::RTS, true}},
            {"read", Read{address}},
            {"presets", Presets{}},
            {"peek", Peek{"/dev/rs232tavrel-test-none"}},
            {"list", List{}},
            {"release", Release{address}},
        };
        SocketKeeper link(KEEPER_PATH, [](const std::string&) {});
        const auto reply = link.Ask(requests.at(request));
        QCOMPARE(reply.has_value(), starts);
        QVERIFY(Eventually([&] { return !QFile::exists(socketPath); }));
    }

    // Two first runs at once start one keeper between them: the second, having waited for the
    // start lock, finds the first's keeper and asks it, rather than take its socket, which
    // would leave the first's ports where no release reaches them.
    void twoFirstRunsAtOnceStartOneKeeper() {
        const Listener first(1);
        const Listener second(1);
        const auto address = [](const Listener& silent) {
            return "rfc2217://127.0.0.1:" + std::to_string(silent.Port());
        };
        SocketKeeper one(KEEPER_PATH, [](const std::string&) {});
        SocketKeeper other(KEEPER_PATH, [](const std::string&) {});
        auto asking = std::async(std::launch::async, [&] {
            return one.Ask(Switch{address(first), LineDevice::Line::RTS, true});
        });
        auto askingToo = std::async(std::launch::async, [&] {
            return other.Ask(Switch{address(second), LineDevice::Line::RTS, true});
        });
        // Both servers reached, and neither answers: both requests wait in a keeper.
        for (const Listener* silent : {&first, &second}) {
            pollfd reached{silent->fd.Get(), POLLIN, 0};
            QVERIFY(poll(&reached, 1, 60000) == 1);
        }
        const QString held = Ask("list").answer;
        QCOMPARE(Ask("release-all").answer.split(' ').size(), 3);
        QVERIFY2(held.contains(QString::fromStdString(address(first))) &&
                     held.contains(QString::fromStdString(address(second))),
                 qPrintable(held));
        asking.get();
        askingToo.get();
        QVERIFY(Eventually([&] { return !QFile::exists(socketPath); }));
    }

    // While one client starts a keeper, under the start lock, another neither binds the socket
    // nor starts a second keeper: it waits for the lock.
    void aClientWaitsForTheStartLock() {
        const int lock =
            open((socketPath + ".lock").toLocal8Bit(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(flock(lock, LOCK_EX) == 0);
        SocketKeeper link(KEEPER_PATH, [](const std::string&) {});
        auto asking = std::async(std::launch::async,
                                 [&] { return link.Ask(Keep{"/dev/rs232tavrel-test-none"}); });
        QCOMPARE(asking.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        QVERIFY(!QFile::exists(socketPath));
        close(lock);
        const auto reply = asking.get();
        QVERIFY(reply);
        QVERIFY(reply->As<Failed>());
        QVERIFY(Eventually([&] { return !QFile::exists(socketPath); }));
    }

    // An answer longer than any the keeper gives is not cut and taken: nothing is done.
    void anOversizedAnswerIsNotTaken() {
        const pid_t stranger =
            StandIn([] { return true; },
                    [](int listener) {
                        for (;;) {
                            const int client = accept(listener, nullptr, nullptr);
                            ReceiveMessage(client);
                            SendMessage(client, "failed 2" + std::string(MaxMessage, ' '));
                            close(client);
                        }
                    });
        QVERIFY(stranger > 0);
        SocketKeeper link(KEEPER_PATH, Noting());
        QString error;
        QVERIFY(!Asked(link, Keep{"/dev/rs232tavrel-test-none"}, error));
        kill(stranger, SIGKILL);
        waitpid(stranger, nullptr, 0);
        QVERIFY2(error.contains("did not answer as this program's keeper does"), qPrintable(error));
    }

    // A keeper of the first version, started before an upgrade, refuses a later version's
    // request: it is asked again in its own, and answers. One that refuses that too is said, and
    // nothing is opened here.
    void anOlderKeeperIsAskedInItsOwnVersion_data() {
        QTest::addColumn<bool>("knows");
        QTest::newRow("it knows the request") << true;
        QTest::newRow("it does not") << false;
    }
    void anOlderKeeperIsAskedInItsOwnVersion() {
        QFETCH(bool, knows);
        const pid_t older = StandIn([] { return true; },
                                    [knows](int listener) {
                                        for (int asked = 0; asked < 2; ++asked) {
                                            const int client = accept(listener, nullptr, nullptr);
                                            const std::string request =
                                                ReceiveMessage(client).value_or("");
                                            if (knows && request == "keep 0 0 /dev/ttyUSB0") {
                                                SendMessage(client, "kept quiet unknown", {client});
                                            } else {
                                                SendMessage(client, "refused");
                                            }
                                            close(client);
                                        }
                                    });
        QVERIFY(older > 0);
        SocketKeeper link(KEEPER_PATH, Noting());
        QString error;
        const std::optional<KeeperLink::Reply> reply = Asked(link, Keep{"/dev/ttyUSB0"}, error);
        waitpid(older, nullptr, 0);
        QCOMPARE(notices, QStringList());
        if (knows) {
            QVERIFY2(reply && reply->As<Kept>() && reply->fd, qPrintable(error));
        } else {
            QVERIFY(!reply);
            QVERIFY2(error.contains("another version") && error.contains("release"),
                     qPrintable(error));
        }
    }

    // A socket that another account listens on is not used, and the caller then opens the port
    // itself, as no keeper of this user's can be there. Where something of this user's answers
    // what no keeper would, nothing is done: it may hold the port.
    void aForeignOrStrangeSocketIsNotUsed_data() {
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QString>("said");
        QTest::newRow("another account's") << true << "is held by another account";
        QTest::newRow("not the keeper") << false << "did not answer as this program's keeper does";
    }
    void aForeignOrStrangeSocketIsNotUsed() {
        QFETCH(bool, foreign);
        QFETCH(QString, said);
        if (foreign && geteuid() != 0) {
            QSKIP("needs root, to be another account");
        }
        // Answers what no keeper would, and then ends.
        const pid_t stranger =
            StandIn([foreign] { return !foreign || setresuid(65534, 65534, 65534) == 0; },
                    [](int listener) {
                        const int client = accept(listener, nullptr, nullptr);
                        char request[MaxMessage];
                        (void)!read(client, request, sizeof request);
                        send(client, "hello", 5, MSG_NOSIGNAL);
                    });
        QVERIFY(stranger > 0);
        SocketKeeper link(KEEPER_PATH, Noting());
        QString error;
        QVERIFY(!Asked(link, Keep{"/dev/ttyUSB0"}, error));
        waitpid(stranger, nullptr, 0);
        if (foreign) {
            QCOMPARE(notices.size(), 1);
            QVERIFY2(notices[0].contains(said) && notices[0].contains("opens the port itself"),
                     qPrintable(notices[0]));
        } else {
            QCOMPARE(notices, QStringList());
            QVERIFY2(error.contains(said), qPrintable(error));
        }
    }
};

QTEST_APPLESS_MAIN(KeeperTest)
#include "KeeperTest.moc"
