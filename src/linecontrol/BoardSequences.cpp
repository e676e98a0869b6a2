/*
 * Keeps the table of built-in board sequences and merges the user's own into it by name.
 * SequenceNamed is the one lookup, and WithYourSequences uses it in both directions: to let a
 * user's sequence replace a built-in, and to keep that sequence from being added again at the end.
 */
#include "linecontrol/BoardSequences.h"

#include <algorithm>
#include <cctype>

// The lines are as the adapter's own pins see them: a line on drives its TTL pin low.
const std::vector<Sequence>& BuiltInSequences() {
    // Made on the first call and kept until the program ends, so references and pointers into it
    // stay good. To follow one, stm32-boot: RTS off leaves BOOT0 high, DTR on pulls NRST low for
    // 100ms, and DTR off lets NRST rise while BOOT0 is still high.
    static const std::vector<Sequence> sequences{
        {"esp32-boot", "dtr off rts on 100ms dtr on rts off 50ms dtr off",
         "ESP32-style auto-reset: two transistors from DTR and RTS to EN and IO0; the boot "
         "loader, IO0 low as EN rises",
         true},
        {"esp32-reset", "dtr off rts on 100ms rts off",
         "ESP32-style auto-reset: two transistors from DTR and RTS to EN and IO0; a reset into "
         "the program in flash",
         true},
        {"arduino-reset", "dtr off 250ms dtr on 50ms",
         "Arduino-style: DTR to RESET through 100 nF, RESET pulled up; a reset as DTR turns "
         "on, the boot loader listening for its first moments",
         true},
        {"stm32-boot", "rts off dtr on 100ms dtr off",
         "STM32: DTR to NRST, RTS to BOOT0; the system memory boot loader, BOOT0 high as NRST "
         "rises",
         true},
        {"stm32-run", "rts on dtr on 100ms dtr off",
         "STM32: DTR to NRST, RTS to BOOT0; a reset into the program in flash, BOOT0 low as "
         "NRST rises",
         true},
    };
    return sequences;
}

std::vector<Sequence> WithYourSequences(const std::vector<Sequence>& yours) {
    std::vector<Sequence> all;
    for (const Sequence& builtIn : BuiltInSequences()) {
        // Where yours has the name twice, the first is taken.
        const Sequence* mine = SequenceNamed(yours, builtIn.name);
        all.push_back(mine ? *mine : builtIn);
    }
    for (const Sequence& mine : yours) {
        // A built-in's name was dealt with above. With yours holding "x" and "esp32-reset", the
        // latter stands second, in the built-in's place, and "x" comes last.
        if (!SequenceNamed(BuiltInSequences(), mine.name)) {
            all.push_back(mine);
        }
    }
    return all;
}

const Sequence* SequenceNamed(const std::vector<Sequence>& sequences, std::string_view name) {
    const auto found = std::find_if(sequences.begin(), sequences.end(),
                                    [&](const Sequence& each) { return each.name == name; });
    // Points into sequences, so the caller must keep that vector alive and unchanged.
    return found == sequences.end() ? nullptr : &*found;
}

bool SequenceName(std::string_view name) {
    // The empty check comes first because front() needs a character.
    return !name.empty() && name.size() <= 64 &&
           std::isalnum(static_cast<unsigned char>(name.front())) &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '.';
           });
}
