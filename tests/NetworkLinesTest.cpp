#include "routes/network/NetworkLines.h"
#include "LoopbackListener.h"
#include "ScriptedServer.h"

#include <utility>

#include <QTest>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <random>

using namespace TelnetComPort;
using Line = LineDevice::Line;
using Clock = std::chrono::steady_clock;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

NetworkLines::Connector To(ScriptedServer& server, int* connections = nullptr) {
    return [&server, connections](const NetworkAddress&, Clock::time_point) {
        if (connections) {
            ++*connections;
        }
        return server.Stream();
    };
}

const NetworkAddress Lab{"rack1.lab", 2001};

} // namespace

class NetworkLinesTest : public QObject {
    Q_OBJECT

  private slots:
    // On connecting: the option, the report of the inputs, and the lines that the server's open
    // raised put back to off, but the one switched. Then one SET-CONTROL for the line alone.
    void aSwitchSendsOneControlForItsLineAlone_data() {
        QTest::addColumn<Line>("line");
        QTest::addColumn<bool>("on");
        QTest::addColumn<std::vector<int>>("controls");
        QTest::newRow("TxD on") << Line::TxD << true << std::vector<int>{12, 9, 5};
        QTest::newRow("TxD off") << Line::TxD << false << std::vector<int>{12, 9, 6};
        QTest::newRow("DTR on") << Line::DTR << true << std::vector<int>{12, 8};
        QTest::newRow("DTR off") << Line::DTR << false << std::vector<int>{12, 9};
        QTest::newRow("RTS on") << Line::RTS << true << std::vector<int>{9, 11};
        QTest::newRow("RTS off") << Line::RTS << false << std::vector<int>{9, 12};
    }
    void aSwitchSendsOneControlForItsLineAlone() {
        QFETCH(Line, line);
        QFETCH(bool, on);
        QFETCH(std::vector<int>, controls);
        ScriptedServer server{ComPortServer{}};
        NetworkLines lines(Lab, To(server));
        lines.Switch(line, on);
        std::vector<std::string> expected{Offer(), ReportInputs()};
        for (const int control : controls) {
            expected.push_back(Bytes({255, 250, 44, 5, control, 255, 240}));
        }
        QCOMPARE(server.Heard(), expected);
        lines.Switch(line, !on);
        QCOMPARE(server.Heard().size(), expected.size() + 1);
    }

    // RTS and DTR together: both SET-CONTROLs sent before either answer is awaited, neither put
    // back on connecting; a server that answers the first only once it has heard the second is
    // answered at once.
    void twoLinesTogetherAreBothAskedBeforeEitherAnswer() {
        ComPortServer script;
        std::string held;
        ScriptedServer server{[&](const std::string& message) {
            const bool control =
                message.size() == 7 && message.substr(0, 4) == Bytes({255, 250, 44, 5});
            if (control && (message[4] == 8 || message[4] == 9)) {
                held = script(message);
                return std::string();
            }
            if (control && (message[4] == 11 || message[4] == 12)) {
                return std::exchange(held, std::string()) + script(message);
            }
            return script(message);
        }};
        NetworkLines lines(Lab, To(server), std::chrono::milliseconds(500));
        lines.SwitchTogether({Line::DTR, false}, {Line::RTS, true});
        const std::vector<std::string> expected{Offer(), ReportInputs(),
                                                Bytes({255, 250, 44, 5, 9, 255, 240}),
                                                Bytes({255, 250, 44, 5, 11, 255, 240})};
        QCOMPARE(server.Heard(), expected);
        QVERIFY(!script.dtr && script.rts);
        const LineStates states = lines.Read();
        QCOMPARE(states.dtr, std::optional(false));
        QCOMPARE(states.rts, std::optional(true));
    }

    // Some servers answer "on" to every break request: TxD is what was last set.
    void aServersWordOnTheBreakIsNotTaken() {
        ComPortServer script;
        ScriptedServer server{[&](const std::string& message) {
            return message.size() == 7 && message[4] == 6 ? Answered(5) : script(message);
        }};
        NetworkLines lines(Lab, To(server));
        QCOMPARE(lines.Read().txd, std::nullopt);
        lines.Switch(Line::TxD, true);
        lines.Switch(Line::TxD, false);
        QCOMPARE(lines.Read().txd, std::optional(false));
    }

    // The state is asked for, line by line; the inputs are the server's reports, as they come.
    void theStateIsAskedAndTheInputsReported() {
        ComPortServer script;
        ScriptedServer server{std::ref(script)};
        int connections = 0;
        NetworkLines lines(Lab, To(server, &connections));
        lines.Switch(Line::RTS, true);
        const LineStates read = lines.Read();
        QCOMPARE(read.txd, std::nullopt);
        QCOMPARE(read.rts, std::optional(true));
        QCOMPARE(read.dtr, std::optional(false));
        QCOMPARE(lines.Inputs(), (InputLines{true, true, false, false}));
        server.Say(Reported(0x80 | 0x40 | 0x08));
        QTRY_VERIFY_WITH_TIMEOUT((lines.ReadReports(), lines.Reported()->dcd), 5000);
        QCOMPARE(*lines.Reported(), (InputLines{false, false, true, true}));
        // CTS and DSR each from its own bit.
        server.Say(Reported(0x10));
        QTRY_VERIFY_WITH_TIMEOUT((lines.ReadReports(), lines.Reported()->cts), 5000);
        QCOMPARE(*lines.Reported(), (InputLines{true, false, false, false}));
        QCOMPARE(connections, 1);
    }

    // A server that does not answer questions about a line's state, or answers them late, costs
    // one short wait, and neither fails the read nor drops the connection: the lines are then as
    // this connection set them, and said to be. A late answer is not taken for a switch's.
    void aStateQuestionLeftUnansweredIsAskedOnce_data() {
        QTest::addColumn<bool>("late");
        QTest::newRow("never answered") << false;
        QTest::newRow("answered late") << true;
    }
    void aStateQuestionLeftUnansweredIsAskedOnce() {
        QFETCH(bool, late);
        ComPortServer script;
        std::string owed;
        int questions = 0;
        ScriptedServer server{[&](const std::string& message) {
            const bool question =
                message.size() == 7 && message[3] == 5 && (message[4] == 7 || message[4] == 10);
            if (question) {
                ++questions;
                const std::string answer = script(message);
                owed += late ? answer : "";
                return std::string();
            }
            return std::exchange(owed, "") + script(message);
        }};
        int connections = 0;
        NetworkLines lines(Lab, To(server, &connections), std::chrono::seconds(60));
        lines.Switch(Line::RTS, true);
        const auto start = Clock::now();
        LineStates read = lines.Read();
        QVERIFY(Clock::now() - start < std::chrono::seconds(5));
        QCOMPARE(read.rts, std::optional(true));
        QCOMPARE(read.dtr, std::optional(false));
        QVERIFY(read.asSet);
        QCOMPARE(lines.Read().rts, std::optional(true));
        QCOMPARE(questions, 1);
        lines.Switch(Line::RTS, false);
        QCOMPARE(script.rts, false);
        QCOMPARE(lines.Read().rts, std::optional(false));
        QVERIFY(lines.Descriptor() >= 0);
        QCOMPARE(connections, 1);
    }

    // A server that answers every SET-CONTROL with a value about no line, as its flow control:
    // each answer acknowledges the one switch outstanding, the switch moves its line at once,
    // nothing waits out a time, and the state read gives the lines as this connection set them,
    // and says so. The connection is kept.
    void aServerOfItsOwnDialectIsAnswered() {
        ComPortServer script;
        script.answersAll = 1;
        ScriptedServer server{std::ref(script)};
        int connections = 0;
        NetworkLines lines(Lab, To(server, &connections), std::chrono::seconds(60));
        const auto start = Clock::now();
        lines.Switch(Line::RTS, true);
        QVERIFY(script.rts);
        QVERIFY(!script.dtr);
        lines.Switch(Line::TxD, true);
        QVERIFY(script.breakOn);
        const LineStates read = lines.Read();
        QCOMPARE(read.rts, std::optional(true));
        QCOMPARE(read.dtr, std::optional(false));
        QCOMPARE(read.txd, std::optional(true));
        QVERIFY(read.asSet);
        lines.Switch(Line::RTS, false);
        QVERIFY(!script.rts);
        QCOMPARE(lines.Read().rts, std::optional(false));
        QVERIFY2(Clock::now() - start < std::chrono::seconds(5), "a switch waited out its time");
        QCOMPARE(connections, 1);
        QVERIFY(lines.Descriptor() >= 0);
    }

    // The first switch goes on as soon as the server has reported the inputs: it does not wait
    // out the time a server that never reports is given to open its device.
    void theFirstSwitchDoesNotWaitOnceTheInputsAreReported() {
        ScriptedServer server{ComPortServer{}};
        NetworkLines lines(Lab, To(server), std::chrono::seconds(60));
        const auto start = Clock::now();
        lines.Switch(Line::RTS, true);
        QVERIFY(Clock::now() - start < std::chrono::milliseconds(500));
    }

    // Each failure is a sentence that names the server, within the patience, and the next
    // switch connects afresh.
    void whatGoesWrongIsSaidWithinTheTimeLimit_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<QString>("said");
        QTest::newRow("the option refused")
            << "refuse"
            << "The server at rack1.lab:2001 does not let its port's lines be switched";
        QTest::newRow("the line left as it was")
            << "keep"
            << "did not turn RTS on: it answered that the line is off";
        QTest::newRow("no answer") << "silent"
                                   << "did not answer within 0.2 s when asked to turn DTR off";
        QTest::newRow("no Telnet at all")
            << "data"
            << "did not answer within 0.2 s when asked to let its port's lines";
        QTest::newRow("dropped") << "drop"
                                 << "The connection to the serial server at rack1.lab";
        QTest::newRow("dropped once the option is taken, as a busy server does")
            << "busy"
            << "The connection to the serial server at rack1.lab";
        QTest::newRow("a malformed answer")
            << "malformed"
            << "answered with what is not the Telnet COM port option";
    }
    void whatGoesWrongIsSaidWithinTheTimeLimit() {
        QFETCH(QString, behaviour);
        QFETCH(QString, said);
        ScriptedServer* self = nullptr;
        ScriptedServer server{[&](const std::string& message) -> std::string {
            const bool control = message.size() == 7 && message[3] == 5;
            if (behaviour == "data") {
                return "login: ";
            }
            if (message == ReportInputs() && behaviour == "busy") {
                self->Say("Port already in use\r\n");
                self->HangUp();
                return {};
            }
            if (message == Offer()) {
                return behaviour == "refuse" ? Bytes({255, 254, 44}) : Bytes({255, 253, 44});
            }
            if (!control) {
                return {};
            }
            if (behaviour == "keep") {
                const int value = static_cast<unsigned char>(message[4]);
                return Answered(value - (value - 4) % 3 + 2);
            }
            if (behaviour == "drop") {
                self->HangUp();
            }
            return behaviour == "malformed" ? Bytes({255, 250, 44, 105, 11, 0, 255, 240})
                                            : std::string();
        }};
        self = &server;
        int connections = 0;
        // Short only where nothing is to come, so that a loaded machine's slow server is never
        // taken for a silent one.
        const bool silent = behaviour == "silent" || behaviour == "data";
        NetworkLines lines(Lab, To(server, &connections),
                           silent ? std::chrono::milliseconds(200) : std::chrono::seconds(60));
        const auto start = Clock::now();
        try {
            lines.Switch(Line::RTS, true);
            QFAIL("the switch was taken as done");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString(error.what()).contains(said), error.what());
        }
        QVERIFY(Clock::now() - start < std::chrono::seconds(30));
        QCOMPARE(lines.Descriptor() >= 0, behaviour == "keep");
    }

    // A server's endless or hostile bytes never crash the client nor grow its memory; each
    // request still ends within its time.
    void aHostileServerIsSurvived() {
        std::mt19937 random(2217);
        ScriptedServer server{[&](const std::string& message) {
            std::string noise(64 * 1024, '\0');
            for (char& c : noise) {
                c = static_cast<char>(random() % 4 == 0 ? 255 : random() % 256);
            }
            return message == Offer() ? Bytes({255, 253, 44}) + noise : noise;
        }};
        NetworkLines lines(Lab, To(server), std::chrono::milliseconds(300));
        const auto start = Clock::now();
        try {
            lines.Switch(Line::DTR, true);
        } catch (const std::runtime_error&) {
        }
        QVERIFY(Clock::now() - start < std::chrono::seconds(5));
        // And one that never stops sending.
        ScriptedServer endless{ComPortServer{}};
        NetworkLines flooded(Lab, To(endless), std::chrono::milliseconds(300));
        flooded.Switch(Line::DTR, true);
        std::jthread flood([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                endless.Say(std::string(4096, 'x') + Bytes({255, 250, 44, 106}));
            }
        });
        const auto flooding = Clock::now();
        try {
            flooded.Switch(Line::DTR, false);
        } catch (const std::runtime_error&) {
        }
        QVERIFY(Clock::now() - flooding < std::chrono::seconds(5));
    }

    // A name whose first address never answers, as an IPv6 address without a route can: the next
    // is tried in its share of the same time. Where none answers, the time is said whole.
    void aSilentAddressLeavesTheNextItsTurn_data() {
        QTest::addColumn<bool>("nextAnswers");
        QTest::newRow("the next answers") << true;
        QTest::newRow("none answers") << false;
    }
    void aSilentAddressLeavesTheNextItsTurn() {
        QFETCH(bool, nextAnswers);
        Listener silent(0);
        const Descriptor filling = silent.Fill();
        QVERIFY(filling);
        Listener next(nextAnswers ? 8 : 0);
        const Descriptor fillingNext = nextAnswers ? Descriptor() : next.Fill();
        addrinfo second = next.Found(nullptr);
        addrinfo first = silent.Found(&second);

        const auto bound = std::chrono::milliseconds(1000);
        try {
            QVERIFY(ConnectFound(&first, Lab, Clock::now() + bound, bound));
            QVERIFY(nextAnswers);
        } catch (const std::runtime_error& error) {
            QVERIFY2(!nextAnswers, error.what());
            QVERIFY2(QString(error.what())
                         .contains("did not answer within 1 s when asked to "
                                   "accept the connection"),
                     error.what());
        }
    }

    // Every name and number of the address reach the resolver as a whole; with loopback alone, a
    // refused port is said as such, and one that is never answered ends within the time.
    void loopbackConnectionsEndWithinTheirTime() {
        const int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QCOMPARE(bind(closed, reinterpret_cast<sockaddr*>(&address), size), 0);
        QCOMPARE(getsockname(closed, reinterpret_cast<sockaddr*>(&address), &size), 0);
        const NetworkAddress nobody{"127.0.0.1", ntohs(address.sin_port)};
        try {
            NetworkLines(nobody).Switch(Line::RTS, true);
            QFAIL("a refused connection was taken");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString(error.what()).contains("could not be reached (Connection refused)"),
                     error.what());
        }
        // Listening, and never accepting: the kernel completes the connection, and nothing
        // answers on it.
        QCOMPARE(listen(closed, 1), 0);
        const auto start = Clock::now();
        try {
            NetworkLines(nobody, ConnectTcp, std::chrono::milliseconds(300))
                .Switch(Line::RTS, true);
            QFAIL("a silent server was taken");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString(error.what()).contains("did not answer within 0.3 s"), error.what());
        }
        QVERIFY(Clock::now() - start < std::chrono::seconds(5));
        close(closed);
    }
};

QTEST_APPLESS_MAIN(NetworkLinesTest)
#include "NetworkLinesTest.moc"
