/*
 * Checks that the setters for TxD, RTS and DTR change one bit of a UART register through exactly
 * one port read followed by one write. The setters work on two globals, the installed port access
 * and ComBase, so each test first points these at a simulated UART. The tests then compare the log
 * of accesses with the expected one, and some also check the value left in the register. The
 * refusal test installs a recording wrapper instead, to show what was attempted before the
 * exception.
 */
#include "SimulatedUart.h"
#include "linecontrol/Messages.h"
#include "linecontrol/PortRefusal.h"
#include "linecontrol/PrivilegedInstruction.h"
#include "linecontrol/RS232_Tavrel.h"

#include <QTest>

using namespace RS232_Tavrel;

namespace {

struct Line {
    const char* name;
    void (*set)(LineState);
    // Added to ComBase to give the port: 0x3F8 + 4 is 0x3FC for RTS and DTR.
    std::uint16_t offset;
    std::uint8_t mask;
};

// The register bits each operation owns: LCR bit 6, MCR bit 1, MCR bit 0.
const Line Lines[] = {{"TxD", SetTxD, 3, 0x40}, {"RTS", SetRTS, 4, 0x02}, {"DTR", SetDTR, 4, 0x01}};

// Passes accesses on to a route and records those that reached it.
class Recorder final : public PortAccess {
  public:
    explicit Recorder(PortAccess& route) : route_(route) {}
    std::uint8_t In(std::uint16_t port) override {
        // Logged before forwarding, so that a read whose route throws is still on record. The
        // value is not known yet, hence 0.
        log.push_back({PortEvent::In, port, 0});
        return route_.In(port);
    }
    void Out(std::uint16_t port, std::uint8_t value) override {
        log.push_back({PortEvent::Out, port, value});
        route_.Out(port, value);
    }
    std::vector<PortEvent> log;

  private:
    // Not owned: the route must outlive the recorder.
    PortAccess& route_;
};

} // namespace

class LineControlTest : public QObject {
    Q_OBJECT

    SimulatedUart uart;

  private slots:
    // Qt Test runs this before each test function and each data row, so changes to the globals
    // don't carry over.
    void init() {
        uart = SimulatedUart();
        // Needed every time, as refusedAccessWritesNothing leaves its own local recorder
        // installed.
        UsePorts(uart);
        ComBase = 0x3F8;
    }

    void switchesTheBitOfTheRegisterTable_data() {
        QTest::addColumn<int>("line");
        QTest::addColumn<LineState>("state");
        QTest::addColumn<std::uint16_t>("base");
        QTest::addColumn<std::uint8_t>("before");
        QTest::addColumn<std::uint16_t>("port");
        QTest::addColumn<std::uint8_t>("after");
        const struct {
            // An index into Lines, whose order the rows therefore rely on.
            int line;
            LineState state;
            std::uint16_t offset;
            std::uint8_t before, after;
        } rows[] = {
            {0, LineState::On, 3, 0x03, 0x43}, {0, LineState::Off, 3, 0x43, 0x03},
            {1, LineState::On, 4, 0x09, 0x0B}, {1, LineState::Off, 4, 0x0B, 0x09},
            {2, LineState::On, 4, 0x0A, 0x0B}, {2, LineState::Off, 4, 0x0B, 0x0A},
        };
        // Four bases by six rows give 24 cases, named like "RTS on at 3f8".
        for (std::uint16_t base : {0x3F8, 0x2F8, 0x3E8, 0x2E8}) {
            for (const auto& r : rows) {
                QTest::addRow("%s %s at %x", Lines[r.line].name,
                              r.state == LineState::On ? "on" : "off", base)
                    << r.line << r.state << base << r.before << std::uint16_t(base + r.offset)
                    << r.after;
            }
        }
    }
    void switchesTheBitOfTheRegisterTable() {
        QFETCH(int, line);
        QFETCH(LineState, state);
        QFETCH(std::uint16_t, base);
        QFETCH(std::uint8_t, before);
        QFETCH(std::uint16_t, port);
        QFETCH(std::uint8_t, after);
        ComBase = base;
        uart.Poke(port, before);

        Lines[line].set(state);

        const std::vector<PortEvent> expected{{PortEvent::In, port, before},
                                              {PortEvent::Out, port, after}};
        // Comparing the whole log also fails on an extra access or a swapped order.
        QCOMPARE(ToText(uart.log), ToText(expected));
        QCOMPARE(uart.Peek(port), after);
    }

    void keepsTheOtherSevenBitsWhateverTheRegisterHeld() {
        for (const Line& line : Lines) {
            const std::uint16_t port = 0x3F8 + line.offset;
            for (LineState state : {LineState::On, LineState::Off}) {
                // An int, since an 8-bit counter would wrap from 0xFF to 0 and never end the loop.
                for (int before = 0; before <= 0xFF; ++before) {
                    // init does not run between these iterations, so the log is emptied by hand.
                    uart.log.clear();
                    uart.Poke(port, std::uint8_t(before));

                    line.set(state);

                    // QCOMPARE returns on a mismatch, so the indexing below is reached only with
                    // two entries.
                    QCOMPARE(uart.log.size(), 2u);
                    QCOMPARE(uart.log[0], (PortEvent{PortEvent::In, port, std::uint8_t(before)}));
                    QCOMPARE(uart.log[1].direction, PortEvent::Out);
                    QCOMPARE(uart.log[1].port, port);
                    const std::uint8_t written = uart.log[1].value;
                    QCOMPARE(written & line.mask, state == LineState::On ? line.mask : 0);
                    QCOMPARE(written & ~line.mask, before & ~line.mask);
                }
            }
        }
    }

    void otherLineStateBytesTouchNoPort() {
        for (const Line& line : Lines) {
            for (std::uint8_t byte : {0x02, 0x7F, 0x80, 0xFE, 0xFF}) {
                line.set(LineState{byte});
            }
        }
        // The log is never cleared in the loops, so this one check covers all 15 calls.
        QCOMPARE(ToText(uart.log), QString());
    }

    // Traced: 0x01 | 0x02 is 0x03, then 0x03 without 0x01 is 0x02. The second call must read the
    // register afresh to keep the RTS bit.
    void rtsAndDtrKeepEachOthersBit() {
        uart.Poke(0x3FC, 0x01);
        SetRTS(LineState::On);
        SetDTR(LineState::Off);
        QCOMPARE(ToText(uart.log), "in  03fc 01, out 03fc 03, in  03fc 03, out 03fc 02");
    }

    void addressesWrapAt16Bits() {
        // 0xFFFE + 4 is 0x10002, which 16 bits cut to 0x0002.
        ComBase = 0xFFFE;
        SetRTS(LineState::On);
        QCOMPARE(ToText(uart.log), "in  0002 ff, out 0002 ff");
    }

    void refusedAccessWritesNothing() {
        const std::string message = BrokerEndedMessage();
        PortRefusal refusal{message};
        Recorder recorder{refusal};
        UsePorts(recorder);
        for (const Line& line : Lines) {
            for (LineState state : {LineState::On, LineState::Off}) {
                recorder.log.clear();
                try {
                    line.set(state);
                    // Reached only if the setter returned without throwing.
                    QFAIL("a refused access went unreported");
                } catch (const PrivilegedInstruction& error) {
                    QCOMPARE(error.what(), message);
                }
                const std::vector<PortEvent> onlyTheRead{
                    {PortEvent::In, std::uint16_t(0x3F8 + line.offset), 0}};
                QCOMPARE(ToText(recorder.log), ToText(onlyTheRead));
            }
        }
    }
};

QTEST_APPLESS_MAIN(LineControlTest)
#include "LineControlTest.moc"
