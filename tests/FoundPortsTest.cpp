#include "discovery/FoundPorts.h"
#include "StandInAvahi.h"
#include "discovery/AnnouncedPorts.h"
#include "discovery/NetworkBrowser.h"
#include "linecontrol/PortList.h"

#include <QTest>

#include <chrono>
#include <future>
#include <tuple>

namespace {

// What ser2net announces of a connection, and what it adds of a USB adapter's own.
const std::vector<std::string> Telnet{"gensiostack=telnet(rfc2217),tcp", "provider=ser2net"};
const std::vector<std::string> Adapter{"devicetype=serialusb", "idVendor=0403",
                                       "idProduct=6001",       "serial=A50285BI",
                                       "manufacturer=FTDI",    "product=FT232R USB UART"};

// The host name is the same for every announcement, so tests tell servers' ports apart by name,
// address and port number. The address is what a found item's URL is built from, while its tooltip
// names the host.
Announcement Announced(std::string name, std::vector<std::string> txt,
                       std::string address = "192.0.2.7", std::uint16_t port = 3001) {
    return {std::move(name), "rack1.local", std::move(address), port, std::move(txt)};
}

// Takes the first list by value, so the shared constants stay as they are, and puts the second
// list's records after it.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each item as "text | address | tooltip".
QStringList Shown(const std::vector<NetworkPort>& listed, const FoundPorts& found) {
    QStringList shown;
    // Goes through the merge and the item builder together, so an expected line covers both. With
    // nothing listed, only the found ports come out.
    for (const PortItem& item : NetworkItems(WithFound(listed, found.Ports()))) {
        shown << QString::fromStdString(item.text + " | " + item.network + " | " + item.tooltip +
                                        (item.found ? " | found" : ""));
    }
    return shown;
}

} // namespace

class FoundPortsTest : public QObject {
    Q_OBJECT

  private slots:
    // A port announced on two interfaces, and by IPv4 and IPv6, is one port: told once found,
    // kept while any of its instances is, and told gone only once the last goes.
    void aPortIsGoneOnlyOnceItsLastInstanceGoes() {
        QStringList told;
        NetworkBrowser browser(
            {[&](const Announcement& port) {
                 told << QString::fromStdString("found " + port.name + " at " + port.address);
             },
             [&](const std::string& name) { told << QString::fromStdString("gone " + name); },
             [&] { told << "settled"; },
             [&](const std::string& why) { told << QString::fromStdString("failed: " + why); }},
            StandInAvahi::Calls());
        using Avahi = StandInAvahi;
        Avahi::Browse(AVAHI_BROWSER_NEW, 2, AVAHI_PROTO_INET6, "Lab radio");
        Avahi::Browse(AVAHI_BROWSER_NEW, 2, AVAHI_PROTO_INET, "Lab radio");
        Avahi::Browse(AVAHI_BROWSER_NEW, 3, AVAHI_PROTO_INET, "Lab radio");
        QVERIFY(Avahi::resolves.empty());
        Avahi::Browse(AVAHI_BROWSER_ALL_FOR_NOW, -1, AVAHI_PROTO_UNSPEC, nullptr);
        QCOMPARE(Avahi::resolves.size(), std::size_t(3));
        Avahi::Resolved();
        Avahi::Resolved();
        Avahi::Resolved();
        QCOMPARE(told, QStringList({"found Lab radio at 2001:db8::7",
                                    "found Lab radio at 192.0.2.7", "settled"}));
        Avahi::Browse(AVAHI_BROWSER_REMOVE, 2, AVAHI_PROTO_INET, "Lab radio");
        Avahi::Browse(AVAHI_BROWSER_REMOVE, 2, AVAHI_PROTO_INET6, "Lab radio");
        QCOMPARE(told.size(), 3);
        Avahi::Browse(AVAHI_BROWSER_REMOVE, 3, AVAHI_PROTO_INET, "Lab radio");
        QCOMPARE(told.last(), "gone Lab radio");
        QCOMPARE(told.size(), 4);
    }

    // A flood blinds nothing: resolves begin once avahi has told what it knows, no more at once
    // than the most, the rest in turn as each is answered, a name of another kind not waiting
    // behind all the numbered ones; no more are kept than the most, the first announced, and
    // that the rest were left out is told once; a search for one name resolves that name alone,
    // and a name announced later is resolved at once.
    void aFloodOfAnnouncementsBlindsNothing() {
        using Avahi = StandInAvahi;
        Avahi::resolves.clear();
        int told = 0;
        int cut = 0;
        NetworkBrowser browser({[&](const Announcement&) { ++told; }, [](const std::string&) {},
                                [] {}, [](const std::string&) {}, [&] { ++cut; }},
                               Avahi::Calls());
        const std::size_t flood = NetworkBrowser::MostServices + 100;
        for (std::size_t index = 0; index < flood; ++index) {
            const std::string name = "Flood " + std::to_string(index);
            Avahi::Browse(AVAHI_BROWSER_NEW, 2, AVAHI_PROTO_INET, name.c_str());
            if (index == 500) {
                Avahi::Browse(AVAHI_BROWSER_NEW, 2, AVAHI_PROTO_INET, "Lab radio");
            }
        }
        QVERIFY(Avahi::resolves.empty());
        Avahi::Browse(AVAHI_BROWSER_CACHE_EXHAUSTED, -1, AVAHI_PROTO_UNSPEC, nullptr);
        QCOMPARE(Avahi::resolves.size(), std::size_t(NetworkBrowser::MostResolving));
        QCOMPARE(cut, 1);
        QCOMPARE(Avahi::resolves[0].name, "Flood 0");
        QCOMPARE(Avahi::resolves[1].name, "Lab radio");
        QCOMPARE(Avahi::resolves[2].name, "Flood 1");
        std::size_t most = 0;
        while (!Avahi::resolves.empty()) {
            most = std::max(most, Avahi::resolves.size());
            Avahi::Resolved();
        }
        QCOMPARE(most, std::size_t(NetworkBrowser::MostResolving));
        QCOMPARE(told, int(NetworkBrowser::MostServices));

        NetworkBrowser wanting({[&](const Announcement&) {}, [](const std::string&) {}, [] {},
                                [](const std::string&) {}},
                               Avahi::Calls(), [](const std::string& name) {
                                   return Reading(name) == Reading("Lab radio");
                               });
        for (int index = 0; index < 500; ++index) {
            const std::string name = "Flood " + std::to_string(index);
            Avahi::Browse(AVAHI_BROWSER_NEW, 2, AVAHI_PROTO_INET, name.c_str());
        }
        Avahi::Browse(AVAHI_BROWSER_CACHE_EXHAUSTED, -1, AVAHI_PROTO_UNSPEC, nullptr);
        Avahi::Browse(AVAHI_BROWSER_NEW, 2, AVAHI_PROTO_INET, "Lab radio");
        QCOMPARE(Avahi::resolves.size(), std::size_t(1));
        QCOMPARE(Avahi::resolves.front().name, "Lab radio");
        Avahi::resolves.clear();
    }

    // A search waits until nothing has been heard for its quiet, counted from the last
    // announcement and not from its start, so that a flood's late ports are not missed; and it
    // ends that long after the last.
    void aSearchWaitsFromTheLastAnnouncement() {
        using Avahi = StandInAvahi;
        using namespace std::chrono;
        Avahi::resolves.clear();
        AnnouncedPorts announced({}, Avahi::Calls());
        constexpr auto quiet = seconds(1);
        const auto began = steady_clock::now();
        auto waited = std::async(std::launch::async,
                                 [&] { announced.WaitUntilSettled(quiet, began + seconds(60)); });
        // Announced far more often than the quiet, for well beyond it.
        for (int index = 0; steady_clock::now() - began < 2.5 * quiet; ++index) {
            const std::string name = "Flood " + std::to_string(index);
            Avahi::Browse(AVAHI_BROWSER_NEW, 2, AVAHI_PROTO_INET, name.c_str());
            QVERIFY2(waited.wait_for(milliseconds(50)) == std::future_status::timeout,
                     "the search ended while ports were still being announced");
        }
        const auto last = steady_clock::now();
        QCOMPARE(waited.wait_for(seconds(60)), std::future_status::ready);
        QVERIFY(steady_clock::now() - last >= quiet - milliseconds(60));
        Avahi::resolves.clear();
    }

    // What the list shows of each announcement: only a Telnet COM port, over TLS where the stack
    // has it; names and values as plain text, cut to their bounds.
    void eachAnnouncementIsShownAsItsServerOffersIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("txt");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("shown");
        const auto list = [](const std::vector<std::string>& records) {
            QStringList txt;
            for (const std::string& record : records) {
                txt << QString::fromStdString(record);
            }
            return txt;
        };
        const QString where = ": a serial port served over the network by rack1.local:3001";
        QTest::newRow("telnet") << "Bench radio" << list(Telnet) << "192.0.2.7"
                                << QStringList{"Bench radio | rfc2217://192.0.2.7:3001 | "
                                               "rfc2217://192.0.2.7:3001" +
                                               where + " | found"};
        QTest::newRow("telnet over TLS")
            << "Bench radio" << list({"gensiostack=telnet(rfc2217),ssl(CA=/etc/ca),tcp"})
            << "192.0.2.7"
            << QStringList{"Bench radio | rfc2217s://192.0.2.7:3001 | rfc2217s://192.0.2.7:3001" +
                           where + " | found"};
        QTest::newRow("with the adapter's own")
            << "Bench radio" << list(Plus(Telnet, Adapter)) << "192.0.2.7"
            << QStringList{"Bench radio | rfc2217://192.0.2.7:3001 | rfc2217://192.0.2.7:3001" +
                           where + " · FT232R USB UART · FTDI · serial number A50285BI | found"};
        QTest::newRow("an IPv6 address")
            << "Bench radio" << list(Telnet) << "2001:db8::7"
            << QStringList{"Bench radio | rfc2217://[2001:db8::7]:3001 | "
                           "rfc2217://[2001:db8::7]:3001" +
                           where + " | found"};
        QTest::newRow("data only")
            << "Logger" << list({"gensiostack=tcp"}) << "192.0.2.7" << QStringList{};
        QTest::newRow("telnet without the COM port option")
            << "Console" << list({"gensiostack=telnet,tcp"}) << "192.0.2.7" << QStringList{};
        QTest::newRow("no stack") << "Printer" << list({"provider=ser2net"}) << "192.0.2.7"
                                  << QStringList{};
        QTest::newRow("a record with no '='")
            << "Bench radio" << list({"gensiostack", "telnet(rfc2217)"}) << "192.0.2.7"
            << QStringList{};
        QTest::newRow("a link-local address")
            << "Bench radio" << list(Telnet) << "fe80::1" << QStringList{};
        QTest::newRow("an address that is not one")
            << "Bench radio" << list(Telnet) << "rack1; rm -rf /" << QStringList{};
        QTest::newRow("markup and control characters in a name")
            << "<b>Radio</b>\n\x1b[31m" << list(Plus(Telnet, {"product=<img src=x>\t"}))
            << "192.0.2.7"
            << QStringList{"<b>Radio</b>\\u000a\\u001b[31m | rfc2217://192.0.2.7:3001 | "
                           "rfc2217://192.0.2.7:3001" +
                           where + " · <img src=x>\\u0009 | found"};
        // Shown as escapes: C1 controls, what turns the text's direction, what shows nothing.
        for (const auto& [kind, character, escape] :
             {std::tuple{"C1", "\xc2\x85", "\\u0085"},
              {"CSI", "\xc2\x9b", "\\u009b"},
              {"right-to-left override", "\xe2\x80\xae", "\\u202e"},
              {"zero-width space", "\xe2\x80\x8b", "\\u200b"},
              {"byte order mark", "\xef\xbb\xbf", "\\ufeff"}}) {
            QTest::newRow(kind) << QString::fromUtf8(std::string("Bench") + character + "radio")
                                << list(Plus(Telnet, {std::string("product=FT") + character}))
                                << "192.0.2.7"
                                << QStringList{QString("Bench") + escape +
                                               "radio | rfc2217://192.0.2.7:3001 | "
                                               "rfc2217://192.0.2.7:3001" +
                                               where + " · FT" + escape + " | found"};
        }
        QTest::newRow("two stacks that differ")
            << "Bench radio" << list({"gensiostack=telnet(rfc2217),tcp", "gensiostack=tcp"})
            << "192.0.2.7" << QStringList{};
        QTest::newRow("the same stack twice")
            << "Bench radio"
            << list({"gensiostack=telnet(rfc2217),tcp", "gensiostack=telnet(rfc2217),tcp"})
            << "192.0.2.7"
            << QStringList{"Bench radio | rfc2217://192.0.2.7:3001 | rfc2217://192.0.2.7:3001" +
                           where + " | found"};
        // No server elsewhere can be at this machine's own, nor at any address of none.
        for (const char* address :
             {"127.0.0.1", "127.8.9.1", "0.0.0.0", "224.0.0.251", "239.1.2.3", "255.255.255.255",
              "169.254.10.1", "::1", "::", "ff02::fb", "fe80::1", "::ffff:127.0.0.1"}) {
            QTest::newRow(address) << "Bench radio" << list(Telnet) << address << QStringList{};
        }
        const QString longName(10000, QChar('x'));
        QTest::newRow("a name of 10 kB")
            << longName << list(Plus(Telnet, {"serial=" + std::string(10000, 'y')})) << "192.0.2.7"
            << QStringList{QString(63, QChar('x')) +
                           " | rfc2217://192.0.2.7:3001 | rfc2217://192.0.2.7:3001" + where +
                           " · serial number " + QString(64, QChar('y')) + " | found"};
    }
    void eachAnnouncementIsShownAsItsServerOffersIt() {
        QFETCH(QString, name);
        QFETCH(QStringList, txt);
        QFETCH(QString, address);
        QFETCH(QStringList, shown);
        std::vector<std::string> records;
        for (const QString& record : txt) {
            records.push_back(record.toStdString());
        }
        FoundPorts found;
        QCOMPARE(found.Announced(Announced(name.toStdString(), records, address.toStdString())),
                 !shown.isEmpty());
        QCOMPARE(Shown({}, found), shown);
    }

    // A name cut short is never cut inside a character.
    void aLongNameIsCutBetweenCharacters() {
        std::string name;
        for (int i = 0; i < 31; ++i) {
            name += "\xc3\xa9";
        }
        FoundPorts accented;
        QVERIFY(accented.Announced(Announced("x" + name + "\xc3\xa9", Telnet)));
        QCOMPARE(accented.Ports().front().label, "x" + name);
    }

    // What is not UTF-8 is shown as U+FFFD, so that whatever is announced reads, and a JSON
    // list of it parses.
    void whatIsNoUtf8IsShownAsAReplacement() {
        FoundPorts found;
        QVERIFY(found.Announced(
            Announced("Bench \xff\xfe\x80\xc0 radio \xed\xa0\x80",
                      Plus(Telnet, {"product=\xc3", "serial=\xf8\x88\x80\x80\x80"}))));
        const NetworkPort& port = found.Ports().front();
        QCOMPARE(QString::fromStdString(port.label),
                 QString::fromUtf8("Bench \ufffd\ufffd\ufffd\ufffd radio \ufffd\ufffd\ufffd"));
        for (const auto& [key, value] : port.identity) {
            QVERIFY2(QString::fromUtf8(value).toUtf8() == QByteArray::fromStdString(value),
                     key.c_str());
        }
    }

    // Each announced service its own: a twin that reads like a port, however it differs
    // (a control character, a space that does not break, one that shows nothing), neither
    // takes its place nor hides it; while both are there, each says where it is; the twin's
    // withdrawal removes it alone, and one of another stack removes nothing else.
    void aTwinNeitherTakesAPortsPlaceNorHidesIt_data() {
        QTest::addColumn<QString>("twin");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a control character") << "Lab radio\x01"
                                             << "Lab radio\\u0001";
        QTest::newRow("a space that does not break")
            << QString::fromUtf8("Lab\xc2\xa0radio") << QString::fromUtf8("Lab\xc2\xa0radio");
        QTest::newRow("a space that shows nothing")
            << QString::fromUtf8("Lab radio\xe2\x80\x8b") << "Lab radio\\u200b";
        QTest::newRow("another case") << "LAB RADIO"
                                      << "LAB RADIO";
    }
    void aTwinNeitherTakesAPortsPlaceNorHidesIt() {
        QFETCH(QString, twin);
        QFETCH(QString, shown);
        FoundPorts found;
        QVERIFY(found.Announced(Announced("Lab radio", Telnet)));
        Announcement other = Announced(twin.toStdString(), Telnet, "192.0.2.66", 4001);
        other.host = "evil.local";
        QVERIFY(found.Announced(other));
        QCOMPARE(Shown({}, found),
                 QStringList({"Lab radio · rack1.local:3001 | rfc2217://192.0.2.7:3001 | "
                              "rfc2217://192.0.2.7:3001: a serial port served over the network "
                              "by rack1.local:3001 | found",
                              shown + " · evil.local:4001 | rfc2217://192.0.2.66:4001 | "
                                      "rfc2217://192.0.2.66:4001: a serial port served over the "
                                      "network by evil.local:4001 | found"}));
        QCOMPARE(found.Ports().front().name, "Lab radio");
        QVERIFY(found.Gone(other.name));
        QCOMPARE(Shown({}, found).size(), 1);
        QCOMPARE(found.Ports().front().label, "Lab radio");
        // Of another stack: not listed, and the genuine port stays.
        other.txt = {"gensiostack=tcp"};
        QVERIFY(!found.Announced(other));
        QCOMPARE(found.Ports().size(), std::size_t(1));
    }

    // Ports come, change and go under their names, the others keeping their places; one the
    // user's file names too keeps the file's item as it is, noting only that it is announced.
    void portsComeAndGoAndTheUsersOwnKeepTheirItems() {
        FoundPorts found;
        QVERIFY(found.Announced(Announced("Bench radio", Telnet)));
        QVERIFY(found.Announced(Announced("Scope", Telnet, "192.0.2.8", 3002)));
        QVERIFY(!found.Announced(Announced("Bench radio", Telnet)));
        QVERIFY(found.Announced(Announced("Bench radio", Plus(Telnet, Adapter))));
        const std::vector<NetworkPort> listed{
            {NetworkAddress{"rack1.local", 3002, true}, "Lab scope"},
            {NetworkAddress{"rack2.lab", 2001}, ""}};
        QCOMPARE(Shown(listed, found),
                 QStringList({"Lab scope | rfc2217s://rack1.local:3002 | "
                              "rfc2217s://rack1.local:3002: a serial port served over the "
                              "network by rack1.local:3002 · also announced as “Scope”",
                              "rfc2217://rack2.lab:2001 | rfc2217://rack2.lab:2001 | "
                              "rfc2217://rack2.lab:2001: a serial port served over the network "
                              "by rack2.lab:2001",
                              "Bench radio | rfc2217://192.0.2.7:3001 | rfc2217://"
                              "192.0.2.7:3001: a serial port served over the network by "
                              "rack1.local:3001 · FT232R USB UART · FTDI · serial number "
                              "A50285BI | found"}));
        QVERIFY(found.Gone("Bench radio"));
        QVERIFY(!found.Gone("Bench radio"));
        QCOMPARE(Shown({}, found).size(), 1);
        // A port that stops offering the COM port option goes too.
        QVERIFY(found.Announced(Announced("Scope", {"gensiostack=tcp"}, "192.0.2.8", 3002)));
        QVERIFY(found.Ports().empty());
    }
};

// Runs the tests with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(FoundPortsTest)
#include "FoundPortsTest.moc"
