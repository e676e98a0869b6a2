#include "linecontrol/BoardSequences.h"
#include "linecontrol/SplitWords.h"
#include "linecontrol/StepGrammar.h"
#include "settings/SequencesFile.h"

#include <QTest>

#include <functional>
#include <sstream>

namespace {

using Line = LineDevice::Line;

// The two pins a wiring drives, as its truth table gives them from DTR and RTS, each true where
// the pin is high.
struct Pins {
    bool first;
    bool second;
    bool operator==(const Pins&) const = default;
};
using Wiring = std::function<Pins(bool dtr, bool rts)>;

// The pins after each step that switches a line, as the sequence's steps run from both lines off.
// Each step is one request, so a step that names both lines moves both at once.
std::vector<Pins> PinsAlong(const std::string& steps, const Wiring& wiring) {
    bool dtr = false;
    bool rts = false;
    std::vector<Pins> along;
    for (const LineStep& step : ParseSteps(SplitWords(steps))) {
        if (step.kind != LineStep::Set) {
            continue;
        }
        for (const LineDevice::Change& change : step.changes) {
            (change.line == Line::DTR ? dtr : rts) = change.on;
        }
        along.push_back(wiring(dtr, rts));
    }
    return along;
}

QString Text(const std::vector<Pins>& pins) {
    QStringList text;
    for (const Pins& each : pins) {
        text << QStringLiteral("%1%2").arg(each.first ? 'H' : 'L').arg(each.second ? 'H' : 'L');
    }
    return text.join(' ');
}

} // namespace

class SequencesTest : public QObject {
    Q_OBJECT

  private slots:
    // Each built-in against the truth table of the wiring it assumes, a line on driving its TTL
    // pin low: the pins after each step, the first pin the one whose release ends the reset.
    void eachBuiltInMovesItsWiringsPinsAsItSays_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Wiring>("wiring");
        QTest::addColumn<QString>("pins");
        // Two transistors: only opposite states pull EN or IO0 low. Pins: EN, IO0.
        const Wiring esp32 = [](bool dtr, bool rts) {
            return Pins{!(rts && !dtr), !(dtr && !rts)};
        };
        // NRST follows DTR's pin, BOOT0 RTS's. Pins: NRST, BOOT0.
        const Wiring stm32 = [](bool dtr, bool rts) { return Pins{!dtr, !rts}; };
        // DTR's pin, and RTS's, unused. Its fall is RESET's pulse through the capacitor.
        const Wiring arduino = [](bool dtr, bool rts) { return Pins{!dtr, !rts}; };
        // In reset with IO0 high, then EN released as IO0 goes low: the ROM's boot loader.
        QTest::newRow("esp32-boot") << "esp32-boot" << esp32 << "LH HL HH";
        QTest::newRow("esp32-reset") << "esp32-reset" << esp32 << "LH HH";
        QTest::newRow("arduino-reset") << "arduino-reset" << arduino << "HH LH";
        QTest::newRow("stm32-boot") << "stm32-boot" << stm32 << "LH HH";
        QTest::newRow("stm32-run") << "stm32-run" << stm32 << "LL HL";
    }
    void eachBuiltInMovesItsWiringsPinsAsItSays() {
        QFETCH(QString, name);
        QFETCH(Wiring, wiring);
        QFETCH(QString, pins);
        const Sequence* sequence = SequenceNamed(BuiltInSequences(), name.toStdString());
        QVERIFY(sequence && sequence->builtIn && !sequence->wiring.empty());
        QCOMPARE(Text(PinsAlong(sequence->steps, wiring)), pins);
    }

    // The sequences file as written: good lines kept, in order, a later one of a name in an
    // earlier one's place; each line that cannot be read skipped and said with its number.
    void yourSequencesAreReadAsWritten_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("good lines")
            << "# mine\n\nreset = dtr on 100ms dtr off\n  boot=rts on dtr off 10ms rts off  \n"
            << QStringList{"reset: dtr on 100ms dtr off", "boot: rts on dtr off 10ms rts off"}
            << QStringList{};
        QTest::newRow("a later line of a name") << "reset = dtr on\nreset = rts on\n"
                                                << QStringList{"reset: rts on"} << QStringList{};
        QTest::newRow("no name, or none that can be one")
            << "dtr on\n-x = rts on\nmy reset = rts on\n"
            << QStringList{}
            << QStringList{
                   "line 1 was skipped: it is not NAME = STEPS, a name of letters, digits, '-', "
                   "'_' and '.'",
                   "line 2 was skipped: it is not NAME = STEPS, a name of letters, digits, '-', "
                   "'_' and '.'",
                   "line 3 was skipped: it is not NAME = STEPS, a name of letters, digits, '-', "
                   "'_' and '.'"};
        QTest::newRow("steps that cannot be read")
            << "ok = rts on\nbad = rts sideways\nlate = 10ms rts on\nnone =\n"
            << QStringList{"ok: rts on"}
            << QStringList{"line 2 was skipped: unknown state \"sideways\": use on or off",
                           "line 3 was skipped: a wait before the first line: begin with LINE "
                           "STATE",
                           "line 4 was skipped: \"none\" has no steps"};
    }
    void yourSequencesAreReadAsWritten() {
        QFETCH(QString, file);
        QFETCH(QStringList, read);
        QFETCH(QStringList, problems);
        std::istringstream in(file.toStdString());
        std::vector<std::string> said;
        QStringList sequences;
        for (const Sequence& each : ReadSequences(in, said)) {
            QVERIFY(!each.builtIn);
            sequences << QString::fromStdString(each.name + ": " + each.steps);
        }
        QCOMPARE(sequences, read);
        QStringList told;
        for (const std::string& each : said) {
            told << QString::fromStdString(each);
        }
        QCOMPARE(told, problems);
    }

    // One of yours takes a built-in's place, where it stood; the rest of yours follow.
    void yoursTakeABuiltInsPlace() {
        const std::vector<Sequence> all =
            WithYourSequences({{"mine", "rts on", {}, false}, {"esp32-boot", "dtr on", {}, false}});
        QCOMPARE(all.size(), BuiltInSequences().size() + 1);
        QCOMPARE(all.front().name, "esp32-boot");
        QCOMPARE(all.front().steps, "dtr on");
        QVERIFY(!all.front().builtIn);
        QCOMPARE(all.back().name, "mine");
    }

    // A file past the most is read up to it, and said.
    void aHugeFileIsReadUpToItsBound() {
        std::string file;
        for (int line = 0; line < MostSequenceLines + 5; ++line) {
            file += "s" + std::to_string(line) + " = rts on\n";
        }
        std::istringstream in(file);
        std::vector<std::string> said;
        QCOMPARE(ReadSequences(in, said).size(), std::size_t(MostSequenceLines));
        QCOMPARE(said.size(), std::size_t(1));
        QVERIFY(said.front().find("only its first") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(SequencesTest)
#include "SequencesTest.moc"
