#include "broker/LineBroker.h"
#include "BrokerOnThread.h"
#include "SimulatedUart.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PrivilegedInstruction.h"
#include "linecontrol/RS232_Tavrel.h"
#include "routes/registers/BrokerPorts.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <thread>

using namespace BrokerProtocol;
using namespace RS232_Tavrel;

namespace {

// A request or any other datagram, written as the tests read it: "r 3fc", "w 3fc 0a", or raw
// bytes in hex after "raw" ("raw" alone is the empty datagram).
QByteArray Message(const QString& text) {
    const QStringList words = text.split(' ', Qt::SkipEmptyParts);
    if (words[0] == "raw") {
        return QByteArray::fromHex(words.mid(1).join("").toLatin1());
    }
    const auto port = std::uint16_t(words[1].toUInt(nullptr, 16));
    const auto value = std::uint8_t(words.value(2, "0").toUInt(nullptr, 16));
    // A lease: its line's bit, then its limit in milliseconds, none where not given.
    if (words[0] == "h") {
        const LeaseRequest request = MakeLeaseRequest(port, value, words.value(3, "0").toUInt());
        return QByteArray(reinterpret_cast<const char*>(request.data()), request.size());
    }
    const Request request = MakeRequest(Operation(words[0][0].toLatin1()), port, value);
    return QByteArray(reinterpret_cast<const char*>(request.data()), request.size());
}

QString ReplyText(const Reply& reply) {
    // A status letter and two hex digits: the bytes 'k' and 8 read as "k 08".
    return QStringLiteral("%1 %2").arg(QChar(reply[0])).arg(reply[1], 2, 16, QChar('0'));
}

// Fails as /dev/port can.
class FailingRoute final : public PortAccess {
  public:
    std::uint8_t In(std::uint16_t) override {
        // The error has to cross the socket: aFailingRouteIsReportedWithItsError expects it at the
        // window as "Input/output error".
        throw std::system_error(EIO, std::generic_category());
    }
    void Out(std::uint16_t, std::uint8_t) override {
        throw std::system_error(EIO, std::generic_category());
    }
};

// Each line's register, as an offset from the UART's base, and its bit there. At base 0x3F8, RTS
// is bit 0x02 of port 0x3FC (MCR), while TxD is held by the break bit 0x40 of port 0x3FB (LCR).
const struct {
    const char* name;
    void (*set)(LineState);
    std::uint16_t offset;
    std::uint8_t mask;
} Lines[] = {{"TxD", SetTxD, 3, 0x40}, {"RTS", SetRTS, 4, 0x02}, {"DTR", SetDTR, 4, 0x01}};

} // namespace

class LineBrokerTest : public QObject {
    Q_OBJECT

    SimulatedUart uart;

  private slots:
    // Qt Test calls this before each test function and again for each data row, so the logs
    // expected below can count on fresh registers: LCR 03, MCR 08, IER and MSR 00.
    void init() { uart = SimulatedUart(); }

    // The window's own route, the socket and the broker's loop and policy, end to end; and the
    // command's RTS and DTR changed together.
    void everyLineOperationPassesAtEveryBase() {
        BrokerOnThread broker(&uart);
        BrokerPorts route{Descriptor(broker.windowEnd), 0, "broker"};
        UsePorts(route);
        for (std::uint16_t base : ComPortBases) {
            ComBase = base;
            for (const auto& line : Lines) {
                const auto port = std::uint16_t(base + line.offset);
                for (LineState state : {LineState::On, LineState::Off, LineState::Off}) {
                    uart.log.clear();
                    const std::uint8_t before = uart.Peek(port);
                    const auto after = std::uint8_t(state == LineState::On ? before | line.mask
                                                                           : before & ~line.mask);
                    line.set(state);
                    const std::vector<PortEvent> expected{{PortEvent::In, port, before},
                                                          {PortEvent::Out, port, after}};
                    QCOMPARE(ToText(uart.log), ToText(expected));
                }
            }
            // RTS and DTR together: one read and one write, OUT1, OUT2 and LOOP as they were.
            const auto mcr = std::uint16_t(base + 4);
            uart.Poke(mcr, 0x1C);
            for (const auto& [rts, dtr] : {std::pair{LineState::On, LineState::Off},
                                           {LineState::Off, LineState::On},
                                           {LineState::On, LineState::On},
                                           {LineState::Off, LineState::Off}}) {
                uart.log.clear();
                const std::uint8_t before = uart.Peek(mcr);
                SetRTSAndDTR(rts, dtr);
                const auto after =
                    std::uint8_t((before & ~0x03) | (rts == LineState::On ? 0x02 : 0) |
                                 (dtr == LineState::On ? 0x01 : 0));
                const std::vector<PortEvent> expected{{PortEvent::In, mcr, before},
                                                      {PortEvent::Out, mcr, after}};
                QCOMPARE(ToText(uart.log), ToText(expected));
            }
            uart.Poke(mcr, 0x08);
        }
    }

    void refusesWhatIsNoLineOperationWithoutAnAccess_data() {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QString>("log");
        const auto row = [](const QString& name, const QStringList& messages,
                            const QStringList& replies, const QString& log) {
            QTest::newRow(qPrintable(name)) << messages << replies << log;
        };
        // The edges of each UART's window, and ports far from any, read and written.
        for (std::uint16_t base : ComPortBases) {
            for (int offset : {-1, 0, 1, 2, 5, 6, 7, 8}) {
                const QString port = QString::number(base + offset, 16);
                row("read " + port, {"r " + port}, {"x 00"}, "");
                row("write " + port + " after a read of MCR",
                    {QString("r %1").arg(base + 4, 0, 16), "w " + port + " 08"}, {"k 08", "x 00"},
                    QString("in  %1 08").arg(base + 4, 4, 16, QChar('0')));
            }
        }
        row("read 0x80", {"r 80"}, {"x 00"}, "");
        row("write 0x80", {"w 80 01"}, {"x 00"}, "");
        row("an unknown base", {"r 2f3", "r 3f3", "r 2e3"}, {"x 00", "x 00", "x 00"}, "");
        row("a write with no read", {"w 3fc 0a"}, {"x 00"}, "");
        row("a write after reading the other register", {"r 3fb", "w 3fc 0a"}, {"k 03", "x 00"},
            "in  03fb 03");
        row("a write after reading another UART", {"r 2fc", "w 3fc 0a"}, {"k 08", "x 00"},
            "in  02fc 08");
        row("a write of an unswitched bit", {"r 3fc", "w 3fc 18"}, {"k 08", "x 00"}, "in  03fc 08");
        row("RTS and DTR at once", {"r 3fc", "w 3fc 0b"}, {"k 08", "k 0b"},
            "in  03fc 08, out 03fc 0b");
        row("RTS and DTR at once, one on and one off", {"r 3fc", "w 3fc 09", "r 3fc", "w 3fc 0a"},
            {"k 08", "k 09", "k 09", "k 0a"}, "in  03fc 08, out 03fc 09, in  03fc 09, out 03fc 0a");
        row("RTS and DTR with OUT2", {"r 3fc", "w 3fc 03"}, {"k 08", "x 00"}, "in  03fc 08");
        row("RTS and DTR with LOOP", {"r 3fc", "w 3fc 1b"}, {"k 08", "x 00"}, "in  03fc 08");
        row("break with a line of the other register", {"r 3fb", "w 3fb 42"}, {"k 03", "x 00"},
            "in  03fb 03");
        row("the break bit in MCR", {"r 3fc", "w 3fc 48"}, {"k 08", "x 00"}, "in  03fc 08");
        row("the RTS bit in LCR", {"r 3fb", "w 3fb 01"}, {"k 03", "x 00"}, "in  03fb 03");
        row("a second write after one read", {"r 3fc", "w 3fc 0a", "w 3fc 08"},
            {"k 08", "k 0a", "x 00"}, "in  03fc 08, out 03fc 0a");
        row("a read in between", {"r 3fc", "r 3fb", "w 3fc 0a"}, {"k 08", "k 03", "x 00"},
            "in  03fc 08, in  03fb 03");
        row("a malformed message in between", {"r 3fc", "raw 77", "w 3fc 0a"},
            {"k 08", "x 00", "x 00"}, "in  03fc 08");
        row("a read that carries a value", {"r 3fc 01"}, {"x 00"}, "");
        row("an unknown operation", {"raw 52fc0300", "raw 00fc0300"}, {"x 00", "x 00"}, "");
        row("empty", {"raw"}, {"x 00"}, "");
        row("truncated", {"raw 72fc03"}, {"x 00"}, "");
        row("one byte too many", {"raw 72fc030000"}, {"x 00"}, "");
        row("oversized", {"raw " + QString("72fc0300").repeated(16)}, {"x 00"}, "");
        row("a write that changes nothing", {"r 3fb", "w 3fb 03"}, {"k 03", "k 03"},
            "in  03fb 03, out 03fb 03");
        row("whether it reaches the registers", {"raw 73000000"}, {"k 00"}, "");
        row("a write after that question", {"r 3fc", "raw 73000000", "w 3fc 0a"},
            {"k 08", "k 00", "x 00"}, "in  03fc 08");
        row("that question with a port", {"raw 73fc0300"}, {"x 00"}, "");
        row("that question with a value", {"raw 73000001"}, {"x 00"}, "");
        row("the inputs: LCR, IER, then MSR alone", {"m 3f8"}, {"k 00"},
            "in  03fb 03, in  03f9 00, in  03fe 00");
        row("the inputs of a base not served", {"m 3f0", "m 3f9", "m 3fe"},
            {"x 00", "x 00", "x 00"}, "");
        row("the inputs with a value", {"m 3f8 01"}, {"x 00"}, "");
        row("a write after the inputs", {"r 3fc", "m 3f8", "w 3fc 0a"}, {"k 08", "k 00", "x 00"},
            "in  03fc 08, in  03fb 03, in  03f9 00, in  03fe 00");
        // A lease is one step of the broker's: its read, then its write where the line is off.
        row("a lease of RTS", {"h 3fc 02"}, {"k 0a"}, "in  03fc 08, out 03fc 0a");
        row("a lease of the break", {"h 3fb 40 1000"}, {"k 43"}, "in  03fb 03, out 03fb 43");
        row("a lease of a line on already", {"r 3fc", "w 3fc 0a", "h 3fc 02"},
            {"k 08", "k 0a", "a 0a"}, "in  03fc 08, out 03fc 0a, in  03fc 0a");
        row("a second lease of a line", {"h 3fc 01", "h 3fc 01"}, {"k 09", "a 00"},
            "in  03fc 08, out 03fc 09");
        row("a lease of two lines", {"h 3fc 03"}, {"x 00"}, "");
        row("a lease of a bit that is no line", {"h 3fc 08"}, {"x 00"}, "");
        row("a lease of DTR in Line Control", {"h 3fb 01"}, {"x 00"}, "");
        row("a lease without its limit", {"raw 68fc0302"}, {"x 00"}, "");
        row("a lease ended", {"h 3fc 02", "u 3fc 02"}, {"k 0a", "k 01"},
            "in  03fc 08, out 03fc 0a, in  03fc 0a, out 03fc 08");
        row("a lease ended once switched off by hand",
            {"h 3fc 02", "r 3fc", "w 3fc 08", "u 3fc 02"}, {"k 0a", "k 0a", "k 08", "k 00"},
            "in  03fc 08, out 03fc 0a, in  03fc 0a, out 03fc 08");
        row("no lease ended", {"u 3fc 02"}, {"k 00"}, "");
        row("the end of a lease of no line", {"u 3fc 0a"}, {"x 00"}, "");
    }

    // A line held on falls once the window's end of the socket closes: the broker reads its
    // register and writes it with that bit cleared, and nothing else; a line switched off since,
    // or switched on by a plain write, is left as it is.
    void aHeldLineFallsWhenTheSocketCloses_data() {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("after");
        QTest::newRow("RTS held") << QStringList{"h 3fc 02"} << "in  03fc 0a, out 03fc 08";
        QTest::newRow("RTS held, DTR switched on since")
            << QStringList{"h 3fc 02", "r 3fc", "w 3fc 0b"} << "in  03fc 0b, out 03fc 09";
        QTest::newRow("the break held, RTS switched on")
            << QStringList{"h 3fb 40", "r 3fc", "w 3fc 0a"} << "in  03fb 43, out 03fb 03";
        QTest::newRow("RTS held, then switched off")
            << QStringList{"h 3fc 02", "r 3fc", "w 3fc 08"} << "";
        QTest::newRow("RTS held, its lease ended") << QStringList{"h 3fc 02", "u 3fc 02"} << "";
        QTest::newRow("RTS switched on, not held") << QStringList{"r 3fc", "w 3fc 0a"} << "";
        QTest::newRow("RTS held, switched off and on by someone else")
            << QStringList{"h 3fc 02"} << "in  03fc 08";
    }
    void aHeldLineFallsWhenTheSocketCloses() {
        QFETCH(QStringList, messages);
        QFETCH(QString, after);
        LineBroker broker(&uart, NoRight, {0x3F8});
        for (const QString& message : messages) {
            const QByteArray bytes = Message(message);
            broker.Handle({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           std::size_t(bytes.size())});
        }
        if (QString(QTest::currentDataTag()).contains("someone else")) {
            uart.Poke(0x3FC, 0x08);
        }
        uart.log.clear();
        broker.LetGoOfHeld();
        QCOMPARE(ToText(uart.log), after);
    }
    // A lease ends at its limit by the broker's own clock, whatever its holder does: the line
    // switched off by a read and one write, and no sooner; its holder's end after that switches
    // nothing. A lease without a limit lasts as long as the socket.
    void aLeaseEndsAtItsLimitByTheBrokersClock() {
        using namespace std::chrono_literals;
        LineBroker broker(&uart, NoRight, {0x3F8});
        const auto start = LineBroker::Clock::time_point{} + 1h;
        const auto handle = [&](const QString& message, LineBroker::Clock::time_point at) {
            const QByteArray bytes = Message(message);
            return ReplyText(
                broker.Handle({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               std::size_t(bytes.size())},
                              at));
        };
        QCOMPARE(handle("h 3fc 02 1000", start), "k 0a");
        QCOMPARE(handle("h 3fb 40", start), "k 43");
        QCOMPARE(broker.NextLimit(), std::optional(start + 1000ms));
        uart.log.clear();
        broker.EndLeasesDue(start + 999ms);
        QCOMPARE(ToText(uart.log), "");
        broker.EndLeasesDue(start + 1000ms);
        QCOMPARE(ToText(uart.log), "in  03fc 0a, out 03fc 08");
        QCOMPARE(broker.NextLimit(), std::nullopt);
        uart.log.clear();
        QCOMPARE(handle("u 3fc 02", start + 1001ms), "k 00");
        QCOMPARE(ToText(uart.log), "");
    }

    // Two runs, each with its broker, find each other's leases by the line's name: the second
    // holder is refused with nothing read or written; a switch off by the other run ends the
    // lease, so that the next holder takes the line and the first's end leaves it alone; a word
    // of a switch while the line is still on, as anyone could send, ends nothing.
    void theMachinesBrokersHoldALineOnce() {
        const LeaseNames names("rs232tavrel-test-" + std::to_string(getpid()));
        LineBroker first(&uart, NoRight, {0x3F8}, &names);
        LineBroker second(&uart, NoRight, {0x3F8}, &names);
        const auto handle = [](LineBroker& broker, const QString& message) {
            const QByteArray bytes = Message(message);
            return ReplyText(
                broker.Handle({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               std::size_t(bytes.size())}));
        };
        QCOMPARE(handle(first, "h 3fc 02"), "k 0a");
        uart.log.clear();
        QCOMPARE(handle(second, "h 3fc 02"), "o 00");
        QCOMPARE(ToText(uart.log), "");

        // A word with the line on: the first still holds it.
        names.SwitchedOff(0x3FC, 0x02);
        first.Told(first.Names().at(0));
        QCOMPARE(first.Names().size(), 1u);
        QCOMPARE(handle(second, "h 3fc 02"), "o 00");

        QCOMPARE(handle(second, "r 3fc"), "k 0a");
        QCOMPARE(handle(second, "w 3fc 08"), "k 08");
        first.Told(first.Names().at(0));
        QVERIFY(first.Names().empty());
        QCOMPARE(handle(second, "h 3fc 02"), "k 0a");
        uart.log.clear();
        first.LetGoOfHeld();
        QCOMPARE(ToText(uart.log), "");
        second.LetGoOfHeld();
        QCOMPARE(ToText(uart.log), "in  03fc 0a, out 03fc 08");
        // Let go of with its lease, the name is free again.
        QCOMPARE(handle(first, "h 3fc 02"), "k 0a");
        first.LetGoOfHeld();
    }

    // On its socket, the broker ends a lease at its limit though its holder says nothing at all,
    // as one stopped or hung.
    void aLeaseEndsAtItsLimitWhileItsHolderIsSilent() {
        BrokerOnThread broker(&uart, NoRight, {0x3F8});
        const QByteArray lease = Message("h 3fc 02 50");
        QCOMPARE(send(broker.windowEnd, lease.constData(), lease.size(), 0), lease.size());
        Reply reply{};
        QCOMPARE(recv(broker.windowEnd, reply.data(), reply.size(), 0), ssize_t(reply.size()));
        QCOMPARE(ReplyText(reply), "k 0a");
        QDeadlineTimer patience(30000);
        while (uart.Peek(0x3FC) != 0x08 && !patience.hasExpired()) {
            QTest::qSleep(5);
        }
        QCOMPARE(uart.Peek(0x3FC), 0x08);
        close(broker.windowEnd);
    }

    void refusesWhatIsNoLineOperationWithoutAnAccess() {
        QFETCH(QStringList, messages);
        QFETCH(QStringList, replies);
        QFETCH(QString, log);
        LineBroker broker(&uart, NoRight, {ComPortBases.begin(), ComPortBases.end()});
        QStringList seen;
        for (const QString& message : messages) {
            const QByteArray bytes = Message(message);
            seen << ReplyText(
                broker.Handle({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               std::size_t(bytes.size())}));
        }
        QCOMPARE(seen, replies);
        QCOMPARE(ToText(uart.log), log);
    }

    // While the kernel's driver has the port open, its interrupts enabled or its divisor latch
    // open, MSR is not read: the read would clear the change bits that the driver waits for.
    void theInputsAreNotReadWhileTheKernelsDriverHasThePort_data() {
        QTest::addColumn<int>("lcr");
        QTest::addColumn<int>("ier");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("log");
        QTest::newRow("closed") << 0x03 << 0x00 << "k b0"
                                << "in  03fb 03, in  03f9 00, in  03fe b0";
        // 0x43 has the break bit set but bit 0x80 clear, so the divisor latch is closed and the
        // inputs may be read.
        QTest::newRow("a break held, closed") << 0x43 << 0x00 << "k b0"
                                              << "in  03fb 43, in  03f9 00, in  03fe b0";
        for (const int ier : {0x01, 0x02, 0x04, 0x08, 0x0F}) {
            // Any one of IER's four low bits is enough to answer "d 00", and the log then ends
            // before MSR.
            QTest::addRow("open, IER %02x", ier)
                << 0x03 << ier << "d 00"
                << QString("in  03fb 03, in  03f9 %1").arg(ier, 2, 16, QChar('0'));
        }
        // 0x40 has none of the four low bits set, so it does not count as the driver having the
        // port open.
        QTest::newRow("a UART's own enables beyond the four")
            << 0x03 << 0x40 << "k b0"
            << "in  03fb 03, in  03f9 40, in  03fe b0";
        // 0x83 has the divisor latch bit 0x80 set, so the broker stops after LCR: offset 1 would
        // not give IER now.
        QTest::newRow("its speed being set") << 0x83 << 0x00 << "d 00"
                                             << "in  03fb 83";
    }
    void theInputsAreNotReadWhileTheKernelsDriverHasThePort() {
        QFETCH(int, lcr);
        QFETCH(int, ier);
        QFETCH(QString, reply);
        QFETCH(QString, log);
        uart.Poke(0x3FB, std::uint8_t(lcr));
        uart.Poke(0x3F9, std::uint8_t(ier));
        // A value other than zero, so that a status really read cannot be mistaken for the 00 of a
        // refusal.
        uart.Poke(0x3FE, 0xB0);
        LineBroker broker(&uart, NoRight, {0x3F8});
        const QByteArray bytes = Message("m 3f8");
        QCOMPARE(ReplyText(broker.Handle({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                          std::size_t(bytes.size())})),
                 reply);
        QCOMPARE(ToText(uart.log), log);

        // The window's route gives the register, or nothing.
        BrokerOnThread onThread(&uart);
        BrokerPorts route{Descriptor(onThread.windowEnd), 0, "broker"};
        const std::optional<std::uint8_t> status = route.ModemStatus(0x3F8);
        QCOMPARE(status.has_value(), reply.startsWith('k'));
        // The fallback equals the expected value, so this line tests the register only in rows
        // where one was returned.
        QCOMPARE(status.value_or(0xB0), 0xB0);
    }

    void withoutARouteItAnswersWhyAfterThePolicy() {
        // Without a route, the second argument is the reason given to requests that the policy
        // would have allowed.
        LineBroker broker(nullptr, LockedDownIntegrity, {0x3F8});
        const auto ask = [&](const QString& text) {
            const QByteArray bytes = Message(text);
            return ReplyText(
                broker.Handle({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               std::size_t(bytes.size())}));
        };
        QCOMPARE(ask("r 3fc"), "i 00");
        // The read before it was answered "i" and gave no value, so there is nothing to judge this
        // write against and the policy refuses it.
        QCOMPARE(ask("w 3fc 0a"), "x 00");
        QCOMPARE(ask("r 3f8"), "x 00");
        QCOMPARE(ask("raw 73000000"), "i 00");
        QCOMPARE(ask("m 3f8"), "i 00");
        QCOMPARE(ask("m 3fc"), "x 00");
    }

    // The window asks once, early, and takes the answer when it comes, before any click's.
    void theWindowLearnsWhetherTheRegistersAreReached_data() {
        QTest::addColumn<bool>("route");
        QTest::addColumn<int>("refusal");
        QTest::newRow("reached") << true << int(NoRight);
        QTest::newRow("no right") << false << int(NoRight);
        QTest::newRow("locked down") << false << int(LockedDownIntegrity);
    }
    void theWindowLearnsWhetherTheRegistersAreReached() {
        QFETCH(bool, route);
        QFETCH(int, refusal);
        BrokerOnThread broker(route ? &uart : nullptr, Status(refusal));
        BrokerPorts ports{Descriptor(broker.windowEnd), 0, "/b"};
        QVERIFY(ports.ReachableNotice() == broker.windowEnd);
        UsePorts(ports);
        ComBase = 0x3F8;
        if (route) {
            // The reply to the early question may still be queued, and must not be taken for MCR's
            // value. Were its 00 used, the write would be 02, which flips two bits of 08 and would
            // be refused.
            SetRTS(LineState::On);
            QCOMPARE(ToText(uart.log), "in  03fc 08, out 03fc 0a");
        }
        // Without waiting, the answer may not have come yet; passing true waits for it, and
        // afterwards it is kept for calls that do not wait.
        const std::optional<bool> early = ports.Reachable(false);
        QVERIFY(!early || *early == route);
        QCOMPARE(ports.Reachable(true), std::optional<bool>(route));
        QCOMPARE(ports.Reachable(false), std::optional<bool>(route));
    }

    void aBrokerThatHasGoneReachesNothing() {
        int pair[2];
        // SOCK_SEQPACKET keeps each message whole and apart from the next, and a closed peer shows
        // up as an end of connection.
        QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        BrokerPorts route{Descriptor(pair[0]), 0, "/b"};
        // The other end is open but silent, so the answer is unknown rather than false.
        QCOMPARE(route.Reachable(false), std::nullopt);
        close(pair[1]);
        QCOMPARE(route.Reachable(true), std::optional<bool>(false));
        // With the broker gone there is no descriptor left to watch.
        QCOMPARE(route.ReachableNotice(), -1);
    }

    // Each reply as the user reads it, through the window's route.
    void theWindowSaysWhyAnAccessFailed_data() {
        QTest::addColumn<int>("refusal");
        QTest::addColumn<QString>("message");
        QTest::newRow("no right") << int(NoRight) << QString::fromStdString(NoRightMessage("/b"));
        QTest::newRow("integrity")
            << int(LockedDownIntegrity) << QString::fromStdString(LockedDownMessage("integrity"));
        QTest::newRow("confidentiality")
            << int(LockedDownConfidentiality)
            << QString::fromStdString(LockedDownMessage("confidentiality"));
    }
    void theWindowSaysWhyAnAccessFailed() {
        QFETCH(int, refusal);
        QFETCH(QString, message);
        BrokerOnThread broker(nullptr, Status(refusal));
        BrokerPorts route{Descriptor(broker.windowEnd), 0, "/b"};
        UsePorts(route);
        ComBase = 0x3F8;
        // The second click shows that a refusal does not end the route: the same reason comes
        // back, not the message for an ended broker.
        for (int click = 0; click < 2; ++click) {
            try {
                SetRTS(LineState::On);
                QFAIL("a refused access went unreported");
            } catch (const PrivilegedInstruction& error) {
                QCOMPARE(QString(error.what()), message);
            }
        }
    }

    void aFailingRouteIsReportedWithItsError() {
        FailingRoute failing;
        BrokerOnThread broker(&failing);
        BrokerPorts route{Descriptor(broker.windowEnd), 0, "/b"};
        try {
            route.In(0x3FC);
            QFAIL("a failed access went unreported");
        } catch (const std::system_error& error) {
            QCOMPARE(QString(error.what()), "Reading port 0x3fc failed: Input/output error");
        }
    }

    // The loop reads more than a request, so that a longer datagram that starts like one is
    // refused whole, not carried out.
    void theLoopRefusesOversizedDatagramsWithoutAnAccess_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::newRow("one byte too many") << QByteArray::fromHex("72fc030000");
        QTest::newRow("two reads") << QByteArray::fromHex("72fc030072fc0300");
        // Were only the first four bytes taken, the read would be carried out and "in  03fc 08"
        // would stand in the log.
        QTest::newRow("a read and a write") << QByteArray::fromHex("72fc0300"
                                                                   "77fc030a");
        QTest::newRow("far more") << QByteArray::fromHex("72fc0300").repeated(64);
    }
    void theLoopRefusesOversizedDatagramsWithoutAnAccess() {
        QFETCH(QByteArray, datagram);
        BrokerOnThread broker(&uart);
        QCOMPARE(send(broker.windowEnd, datagram.constData(), datagram.size(), 0),
                 ssize_t(datagram.size()));
        // One byte more than a reply, so that an overlong one is seen as such instead of being cut
        // to the right size.
        std::uint8_t reply[ReplySize + 1];
        QCOMPARE(recv(broker.windowEnd, reply, sizeof reply, 0), ssize_t(ReplySize));
        QCOMPARE(reply[0], std::uint8_t(Refused));
        QCOMPARE(ToText(uart.log), QString());
        // No route owns this descriptor here, so the test closes it itself.
        close(broker.windowEnd);
    }

    // A reply out of shape, or none within five seconds, is a broker that has ended: the window
    // says so, and never hangs on it.
    void aBrokerThatAnswersOutOfShapeHasEnded_data() {
        QTest::addColumn<QByteArray>("reply");
        // The length is given because the last byte is zero. The first two bytes alone would be a
        // proper reply, "k 08".
        QTest::newRow("three bytes") << QByteArray("k\x08\x00", 3);
        QTest::newRow("one byte") << QByteArray("k");
        QTest::newRow("no answer") << QByteArray();
    }
    void aBrokerThatAnswersOutOfShapeHasEnded() {
        QFETCH(QByteArray, reply);
        int pair[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        // Joined however the function ends, so that a failed check never leaves it running.
        std::jthread peer([&] {
            std::uint8_t request[RequestSize];
            // With no answer to give, the peer just returns and leaves pair[1] open, so the route
            // meets silence rather than a closed connection.
            if (recv(pair[1], request, sizeof request, 0) > 0 && !reply.isEmpty()) {
                send(pair[1], reply.constData(), reply.size(), MSG_NOSIGNAL);
            }
        });
        BrokerPorts route{Descriptor(pair[0]), 0, "/b"};
        QElapsedTimer waited;
        waited.start();
        QVERIFY_THROWS_EXCEPTION(PrivilegedInstruction, route.In(0x3FC));
        // The route gives up after its own five seconds; the bound only says it never hangs, and
        // leaves room for a loaded machine.
        QVERIFY(waited.elapsed() < 60000);
        peer.join();
        // Its socket is closed: a descriptor that takes its number afterwards is not the
        // route's to close.
        const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // open takes the lowest free number, so getting pair[0] back shows that the route has
        // closed its socket.
        QCOMPARE(reused, pair[0]);
        try {
            route.In(0x3FC);
            QFAIL("an ended broker went unreported");
        } catch (const PrivilegedInstruction& error) {
            QCOMPARE(error.what(), BrokerEndedMessage());
        }
        // The flags can be read only while the descriptor is open; had the route closed that
        // number a second time, this would give -1.
        QCOMPARE(fcntl(reused, F_GETFD), FD_CLOEXEC);
        close(reused);
        close(pair[1]);
    }

    void aBrokerThatHasEndedIsReportedOnEveryAccess() {
        int pair[2];
        QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        BrokerPorts route{Descriptor(pair[0]), 0, "/b"};
        close(pair[1]);
        // The first access finds the peer closed and the second finds a route that already knows
        // it; both must give the same message.
        for (int click = 0; click < 2; ++click) {
            try {
                route.In(0x3FC);
                QFAIL("an ended broker went unreported");
            } catch (const PrivilegedInstruction& error) {
                QCOMPARE(error.what(), BrokerEndedMessage());
            }
        }
    }
};

// No application object is created, so the tests here cannot count on one or on its event loop.
QTEST_APPLESS_MAIN(LineBrokerTest)
#include "LineBrokerTest.moc"
