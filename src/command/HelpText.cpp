/*
 * Holds what the command prints of itself: LineUsage joins the forms generated from the grammar's
 * table to prose written by hand, and LineHelp is fixed text. A new form shows up in the usage by
 * itself, but a new value, unit or default must be written into the prose here as well.
 */
#include "command/HelpText.h"

#include "command/CommandGrammar.h"

std::string LineUsage() {
    // UsageLines ends each form with a line break, so the prose starts on a line of its own. Its
    // boot loader example has changes due at 0, 100 and 150 ms, as offsets add up from the first
    // step. The statuses given for wait must agree with InputRuns::Wait, where 3 is WaitFailed.
    return CommandGrammar::UsageLines() +
           "PORT is COM1 (or \"COM 1\"), ttyS4, ttyUSB0 or /dev/ttyUSB0, or a port served over "
           "the\n"
           "network, rfc2217://HOST:PORT, or its label in the list; LINE is txd, rts or dtr;\n"
           "STATE is on or off; DURATION is like 100ms, 1.5s or 250us. A STEP is LINE STATE, a\n"
           "DURATION to wait, or LINE pulse DURATION; RTS and DTR named with no wait between\n"
           "change together, and every step is due at its offset from the first: the boot\n"
           "loader reset is dtr off rts on 100ms dtr on rts off 50ms dtr off. --timing prints\n"
           "when each step was due, made and answered. With -, steps are read one per line\n"
           "from standard input (dtr off rts on, 100ms, sleep 2s) with the port held open.\n"
           "With on while, COMMAND is started, the line is on while it runs and off as it ends,\n"
           "its exit status passed on; held keeps it on until interrupted, its terminal closed\n"
           "or stopped. A held line also falls should this run die, and after DURATION or\n"
           "hold-limit in ~/.config/rs232tavrel/settings (3m unless set); a line has one holder.\n"
           "With hold, the port is held open, its lines as they are, until interrupted.\n"
           "With release, the keeper lets go of the port, or of every port it keeps. With preset,\n"
           "a USB adapter is given those lines by your keeper from each plug-in on; none takes\n"
           "them away; nothing moves now. PORT alone\n"
           "reads every line; watch prints each change of the inputs, with its time, until\n"
           "interrupted; wait returns 0 once INPUT (cts, dsr, dcd or ri) is in STATE, 1 if LIMIT,\n"
           "a duration, passes first, and 3 where it fails or is interrupted.\n";
}

// The literals join into one string, so each carries its own line break. The header's extern
// declaration gives this constant external linkage, which a const at namespace scope would
// otherwise lack.
const char* const LineHelp =
    "A port switched through the kernel's driver (rs232tavrel-line list says which)\n"
    "is opened once: its first run starts a keeper of your own, which opens it, sets\n"
    "it up so that no open raises a line and nothing is echoed, and holds it open\n"
    "from then on. Later runs, and the window, use the keeper's open, so they move\n"
    "only the lines they name; the first puts the lines it does not name back to off.\n"
    "The keeper lets go of an adapter pulled out, and of a port on release, and ends\n"
    "when it holds nothing. Outside a login session (no XDG_RUNTIME_DIR) there is no\n"
    "keeper: each run opens the port, and some drivers move lines at an open (man\n"
    "rs232tavrel-line says which); hold the port open with PORT hold, or use PORT -.\n"
    "A network port's connection is kept the same way, so that its server keeps the\n"
    "port open. Name your network ports, one per line with an optional label, in\n"
    "~/.config/rs232tavrel/network-ports: rfc2217://rack1.lab:2001 Radio\n";
