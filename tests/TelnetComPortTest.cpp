/*
 * Checks the Telnet COM port code in both directions: the exact bytes built for sending, and the
 * events that a Reader draws from received bytes. The parsing cases are table rows, each fed whole
 * to a fresh Reader through Read(). The random test takes that whole-buffer result as its
 * reference and feeds the same bytes in small pieces to one Reader, which exercises the state kept
 * between Feed() calls.
 */
#include "routes/network/TelnetComPort.h"

#include <QTest>

#include <random>

using namespace TelnetComPort;

Q_DECLARE_METATYPE(std::vector<Event>)

namespace {

// Takes ints so that values above 127 can be listed without narrowing errors. Appending one by one
// also keeps zero bytes, which would end a C string.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (const int byte : bytes) {
        text += static_cast<char>(byte);
    }
    return text;
}

std::vector<Event> Read(const std::string& bytes) {
    Reader reader;
    std::vector<Event> events;
    reader.Feed(bytes, events);
    return events;
}

} // namespace

class TelnetComPortTest : public QObject {
    Q_OBJECT

  private slots:
    void whatTheClientSends() {
        QCOMPARE(Offer(), Bytes({255, 251, 44}));
        QCOMPARE(SetControl(Control::RtsOn), Bytes({255, 250, 44, 5, 11, 255, 240}));
        // The mask 255 equals IAC, so it travels as 255 255; the 255 240 after it is the real end.
        QCOMPARE(ReportInputs(), Bytes({255, 250, 44, 11, 255, 255, 255, 240}));
        // A refusal mirrors the request: WILL (251) is answered with DONT (254), and DO (253) with
        // WONT (252).
        QCOMPARE(Refuse(Will, 1), Bytes({255, 254, 1}));
        QCOMPARE(Refuse(Do, 3), Bytes({255, 252, 3}));
    }

    void whatTheServerSends_data() {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<std::vector<Event>>("events");
        QTest::newRow("the option taken")
            << Bytes({255, 253, 44}) << std::vector<Event>{{Event::Negotiation, Do, 44}};
        QTest::newRow("another option asked for, among the port's data")
            << Bytes({'a', 255, 251, 1, 'b'}) << std::vector<Event>{{Event::Negotiation, Will, 1}};
        // Server answers carry the client's command number plus 100, so 105 answers command 5, the
        // one SetControl() sends.
        QTest::newRow("a control's answer") << Bytes({255, 250, 44, 105, 11, 255, 240})
                                            << std::vector<Event>{{Event::ControlAnswer, 11}};
        QTest::newRow("the inputs, every bit set, its IAC doubled")
            << Bytes({255, 250, 44, 107, 255, 255, 255, 240})
            << std::vector<Event>{{Event::ModemState, 255}};
        // The first two bytes make one data byte 255, so the 253 44 after them is data too and not
        // DO 44.
        QTest::newRow("a doubled IAC in the data is data")
            << Bytes({255, 255, 253, 44}) << std::vector<Event>{};
        QTest::newRow("the line state and a speed, not this program's")
            << Bytes({255, 250, 44, 106, 0x60, 255, 240, 255, 250, 44, 101, 0, 0, 0x25, 0x80, 255,
                      240})
            << std::vector<Event>{};
        QTest::newRow("another option's subnegotiation")
            << Bytes({255, 250, 24, 105, 11, 255, 240}) << std::vector<Event>{};
        // A malformed answer is reported with its command number as the value, here 105.
        QTest::newRow("an answer too short")
            << Bytes({255, 250, 44, 105, 255, 240}) << std::vector<Event>{{Event::Malformed, 105}};
        QTest::newRow("an answer too long") << Bytes({255, 250, 44, 107, 1, 2, 255, 240})
                                            << std::vector<Event>{{Event::Malformed, 107}};
        QTest::newRow("an endless subnegotiation, then one whole")
            << std::string(Bytes({255, 250, 44, 105}) + std::string(100000, 'x') +
                           Bytes({255, 240, 255, 250, 44, 105, 12, 255, 240}))
            << std::vector<Event>{{Event::Malformed, 105}, {Event::ControlAnswer, 12}};
        // IAC followed by anything but IAC or 240 abandons the subnegotiation: the 11 is never
        // reported, and DO 44 is read as usual.
        QTest::newRow("a subnegotiation cut by another command")
            << Bytes({255, 250, 44, 105, 11, 255, 253, 44})
            << std::vector<Event>{{Event::Negotiation, Do, 44}};
        QTest::newRow("an end without a start")
            << Bytes({255, 240, 255, 253, 44}) << std::vector<Event>{{Event::Negotiation, Do, 44}};
        QTest::newRow("cut off") << Bytes({255, 250, 44, 105, 11, 255}) << std::vector<Event>{};
    }
    void whatTheServerSends() {
        QFETCH(std::string, bytes);
        QFETCH(std::vector<Event>, events);
        QCOMPARE(Read(bytes), events);
    }

    // Whatever the bytes, and however they are cut into reads, the same events come, no more
    // than one for each three bytes.
    void anyBytesInAnyPiecesReadAlike() {
        // The fixed seed gives the same sequence on each run, so a failure can be repeated.
        std::mt19937 random(44);
        for (int round = 0; round < 2000; ++round) {
            std::string bytes(random() % 512, '\0');
            // Mostly the bytes that mean something here, so that deep paths are taken.
            const int meaningful[] = {255, 250, 240, 251, 252, 253, 254, 44, 105, 107, 11};
            for (char& c : bytes) {
                c = static_cast<char>(random() % 2 ? meaningful[random() % std::size(meaningful)]
                                                   : random() % 256);
            }
            const std::vector<Event> whole = Read(bytes);
            // The shortest input that makes an event is three bytes, such as 255 253 44, so five
            // bytes allow one event at most.
            QVERIFY(whole.size() <= bytes.size() / 3);
            Reader reader;
            std::vector<Event> pieces;
            for (std::size_t at = 0; at < bytes.size();) {
                // Pieces are 1 to 9 bytes, capped at what remains, so the loop always advances and
                // ends exactly at the end.
                const std::size_t size = std::min<std::size_t>(1 + random() % 9, bytes.size() - at);
                reader.Feed(std::string_view(bytes).substr(at, size), pieces);
                at += size;
            }
            QCOMPARE(pieces, whole);
        }
    }
};

QTEST_APPLESS_MAIN(TelnetComPortTest)
#include "TelnetComPortTest.moc"
