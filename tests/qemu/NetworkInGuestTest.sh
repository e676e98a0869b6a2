#!/usr/bin/env bash
# A port served over the network: Debian's ser2net in the emulated PC serves COM 2 with the
# Telnet COM port option (see network-in-guest), and QEMU's record of COM 2's registers shows
# what each run and click moved: after the first connection, only the line named, ser2net
# never opening nor closing the port again while the keeper holds the connection; and what
# ser2net's own open and close move, with its defaults and with the device's hang-up off.
#
#   NetworkInGuestTest.sh PROGRAM GUESTPORTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/trace.sh"
files=$("$here/ser2net-files")
status=$?
[ "$status" = 0 ] || exit "$status"
sredird=$("$here/sredird-files")
status=$?
[ "$status" = 0 ] || exit "$status"
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

failed=0
GUEST_APPEND="8250.nr_uarts=4" \
    "$here/run-in-guest" --trace "$trace" "$here/network-in-guest" "$1" "$2" "$files" "$sredird" ||
    failed=1

# COM 2's writes in each step, and COM 4's, where sredird serves it.
declare -A seen=()
step=
while read -r kind addr value name; do
    if [ "$name" = "'isa-debugcon'" ]; then
        step=$(printf "\\x${value#0x}")
        [ "$step" = . ] && step= || seen[$step]=""
    elif [ -n "$step" ] && [ "$kind" = write ] &&
        { ((addr >= 0x2f8 && addr <= 0x2ff)) || ((addr >= 0x2e8 && addr <= 0x2ef)); }; then
        seen[$step]+="$addr $value; "
    fi
done < <(awk '$NF == "'"'serial'"'" || $NF == "'"'isa-debugcon'"'" {
                  sub("memory_region_ops_", "", $1); print $1, $7, $9, $NF}' "$trace")

echo "== QEMU's record of COM 2"
verdict() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi; }
# Modem Control and Line Control as each write of STEP left them.
mcr() { grep -o "${2:-0x2fc} [^;]*" <<<"${seen[$1]-}" | cut -d' ' -f2 | xargs; }
lcr() { grep -o "${2:-0x2fb} [^;]*" <<<"${seen[$1]-}" | cut -d' ' -f2 | xargs; }
# Whether STEP wrote Modem Control, each write with the bits of MASK as in VALUE, and its last
# with DTR and RTS as in WANTED.
keeps() { writes_keep "$(mcr "$1")" "$2" "$3" "$4"; }
raised() { for value in $(mcr "$1"); do (((value & 3) == 3)) && return 0; done; return 1; }
# Whether STEP set the port up, as an open or a close by ser2net does: the divisor written.
set_up() { grep -q '0x2fb 0x93' <<<"${seen[$1]-}"; }
echo "     ser2net's open, at the first connection, then the put-back and RTS on: $(mcr S)"
verdict "the first run: the open raised DTR and RTS, DTR put back, RTS on" 'raised S && keeps S 0 0 2'
verdict "the next, DTR on: RTS stays on ($(mcr A))" 'keeps A 2 2 3'
verdict "the next, TxD on: the break set ($(lcr B)), Modem Control not written" \
    '[ "$(lcr B)" = 0x53 ] && [ -z "$(mcr B)" ]'
verdict "the next, TxD off: the break cleared ($(lcr C)), Modem Control not written" \
    '[ "$(lcr C)" = 0x13 ] && [ -z "$(mcr C)" ]'
verdict "the next, RTS off: DTR stays on ($(mcr D))" 'keeps D 1 1 1'
verdict "a board's reset: one write a line, both off at its end ($(mcr Y))" \
    '[ "$(wc -w <<<"$(mcr Y)")" = 5 ] && keeps Y 0 0 0 && ! set_up Y'
verdict "a held RTS, its holder killed: switched off by the keeper, nothing else ($(mcr Z))" \
    '[ "$(mcr Z)" = 0x19 ] && ! set_up Z'
verdict "RTS held in the window, the window killed: switched off by the keeper ($(mcr H))" \
    '[ "$(wc -w <<<"$(mcr H)")" = 1 ] && keeps H 2 0 1 && ! set_up H'
verdict "the window's start and choice: nothing written (${seen[W]:-nothing})" '[ -z "${seen[W]-x}" ]'
verdict "the window's click, RTS on: DTR stays on ($(mcr X))" 'keeps X 1 1 3'
verdict "closing the window: nothing written (${seen[Q]:-nothing})" '[ -z "${seen[Q]-x}" ]'
verdict "a second client turned away: nothing written (${seen[K]:-nothing})" '[ -z "${seen[K]-x}" ]'
verdict "the connection kept throughout: ser2net never opened nor closed the port again" \
    '! set_up A && ! set_up B && ! set_up C && ! set_up D && ! set_up X'
# What ser2net itself moves, as its connection goes and comes: measured, for the README.
echo "     ser2net's close, with its defaults: $(mcr R)"
verdict "with its defaults, ser2net's close ends with DTR and RTS off" 'set_up R && keeps R 0 0 0'
echo "     with -hupcl, ser2net's open, the put-back and RTS on: $(mcr T); its close: $(mcr U)"
verdict "with -hupcl, the open raised DTR and RTS, DTR put back, RTS on" 'raised T && keeps T 0 0 2'
verdict "with -hupcl, ser2net's close ends with DTR and RTS on" 'set_up U && keeps U 0 0 3'

echo "== QEMU's record of COM 4, served by sredird"
com4() { writes_keep "$(mcr "$1" 0x2ec)" "$2" "$3" "$4"; }
# The first write of Line Control in STEP, with the break as in VALUE.
break_is() { local v; v=$(lcr "$1" 0x2eb); [ -n "$v" ] && (((${v%% *} & 0x40) == $2)); }
echo "     the first run, RTS on: $(mcr a 0x2ec)"
verdict "the first run: RTS on, DTR put back off" 'com4 a 0 0 2'
verdict "DTR on: RTS stays on ($(mcr b 0x2ec))" 'com4 b 2 2 3'
# sredird holds no break: it answers one with a break of its own length, set and cleared.
verdict "TxD on: the break set ($(lcr c 0x2eb)), Modem Control not written" \
    'break_is c 64 && [ -z "$(mcr c 0x2ec)" ]'
verdict "TxD off: Modem Control not written (${seen[d]:-nothing})" '[ -z "$(mcr d 0x2ec)" ]'
verdict "RTS off: DTR stays on ($(mcr e 0x2ec))" 'com4 e 1 1 1'
exit $failed
