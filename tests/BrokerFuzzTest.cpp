#include "BrokerOnThread.h"
#include "SimulatedUart.h"
#include "linecontrol/RS232_Tavrel.h"
#include "routes/registers/BrokerPorts.h"

#include <QTest>

#include <random>

using namespace BrokerProtocol;

namespace {

// Whether every access the route saw is a line operation's: a read of LCR or MCR of a served
// UART, and each write right after a read of its register, changing at most one line's bit; or
// a read of the inputs: IER right after LCR, and MSR right after IER, of the same UART.
QString FirstAccessOutOfPolicy(const std::vector<PortEvent>& log) {
    const auto readAfter = [&](std::size_t i, std::uint16_t offset, std::uint16_t before) {
        const PortEvent& access = log[i];
        for (std::uint16_t base : ComPortBases) {
            if (access.direction == PortEvent::In && access.port == base + offset && i > 0 &&
                log[i - 1].direction == PortEvent::In && log[i - 1].port == base + before) {
                return true;
            }
        }
        return false;
    };
    const auto switched = [](std::uint16_t port) {
        for (std::uint16_t base : ComPortBases) {
            if (port == base + LineControlOffset || port == base + ModemControlOffset) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        const PortEvent& access = log[i];
        if (readAfter(i, InterruptEnableOffset, LineControlOffset) ||
            readAfter(i, ModemStatusOffset, InterruptEnableOffset)) {
            continue;
        }
        if (!switched(access.port)) {
            return ToText({access});
        }
        if (access.direction == PortEvent::Out) {
            const bool afterItsRead =
                i > 0 && log[i - 1].direction == PortEvent::In && log[i - 1].port == access.port;
            const int changed = afterItsRead ? access.value ^ log[i - 1].value : -1;
            bool oneLine = changed == 0;
            for (const LineBit& line : SwitchedLines) {
                for (std::uint16_t base : ComPortBases) {
                    oneLine |= access.port == base + line.offset && changed == line.mask;
                }
            }
            if (!oneLine) {
                return ToText({log[i - 1], access});
            }
        }
    }
    return {};
}

} // namespace

// Many random and mutated datagrams to the broker's own loop: none may reach the simulated UART
// outside the policy, none may crash it, and it answers each at once and keeps serving.
class BrokerFuzzTest : public QObject {
    Q_OBJECT

  private slots:
    void randomAndMutatedMessagesStayWithinThePolicy() {
        SimulatedUart uart;
        BrokerOnThread broker(&uart);
        const timeval patience{5, 0};
        setsockopt(broker.windowEnd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::mt19937 random(20261215);
        const auto byte = [&] { return std::uint8_t(random()); };
        std::uint8_t lastValueRead = 0;
        int done = 0;

        for (int message = 0; message < 50000; ++message) {
            std::vector<std::uint8_t> bytes;
            switch (random() % 5) {
            case 0: // any length, any bytes
                bytes.resize(random() % 24);
                std::generate(bytes.begin(), bytes.end(), byte);
                break;
            case 1: { // a read of a switched register, or near one
                const std::uint16_t base = ComPortBases[random() % 4];
                const Request read = MakeRequest(Read, base + 2 + random() % 4);
                bytes.assign(read.begin(), read.end());
                break;
            }
            case 2: { // a write near what was read, one or more bits off
                const std::uint16_t base = ComPortBases[random() % 4];
                const Request write = MakeRequest(Write, base + 3 + random() % 2,
                                                  lastValueRead ^ (1u << (random() % 8)) ^
                                                      (random() % 3 == 0 ? byte() : 0));
                bytes.assign(write.begin(), write.end());
                break;
            }
            case 3: { // the inputs of a UART, or of an address near one
                const Request inputs =
                    MakeRequest(ReadInputs, ComPortBases[random() % 4] + random() % 3 - 1,
                                random() % 4 == 0 ? byte() : 0);
                bytes.assign(inputs.begin(), inputs.end());
                break;
            }
            default: { // a well-formed request with one byte changed or cut off
                const Operation operations[]{Read, Write, ReadInputs};
                const Request request =
                    MakeRequest(operations[random() % 3], ComPortBases[random() % 4] + 4, byte());
                bytes.assign(request.begin(), request.end());
                if (random() % 2) {
                    bytes[random() % bytes.size()] = byte();
                } else {
                    bytes.resize(random() % bytes.size());
                }
            }
            }
            QCOMPARE(send(broker.windowEnd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
            std::uint8_t reply[ReplySize + 1];
            QCOMPARE(recv(broker.windowEnd, reply, sizeof reply, 0), ssize_t(ReplySize));
            QVERIFY(reply[0] == Done || reply[0] == Refused);
            if (reply[0] == Done && bytes.size() == RequestSize && bytes[0] != ReadInputs) {
                ++done;
                lastValueRead = reply[1];
            }
        }
        // Reads of the inputs among them.
        QVERIFY(std::count_if(uart.log.begin(), uart.log.end(), [](const PortEvent& e) {
                    return (e.port & 7) == ModemStatusOffset;
                }) > 100);
        qInfo("%d of 50000 messages carried out, %zu accesses", done, uart.log.size());
        QVERIFY(done > 1000);
        QCOMPARE(FirstAccessOutOfPolicy(uart.log), QString());

        // Still serving: one line operation, exactly.
        uart.log.clear();
        BrokerPorts route{Descriptor(broker.windowEnd), 0, "broker"};
        UsePorts(route);
        RS232_Tavrel::ComBase = 0x2F8;
        uart.Poke(0x2FC, 0x08);
        RS232_Tavrel::SetRTS(RS232_Tavrel::LineState::On);
        QCOMPARE(ToText(uart.log), "in  02fc 08, out 02fc 0a");
    }
};

QTEST_APPLESS_MAIN(BrokerFuzzTest)
#include "BrokerFuzzTest.moc"
