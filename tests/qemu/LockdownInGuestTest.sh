#!/usr/bin/env bash
# The real program in an emulated PC booted locked down for integrity, with the kernel's serial
# driver on the four UARTs (see lockdown-in-guest), then QEMU's record of COM 1's registers:
# nothing at start-up or on choosing COM 1; at the click, the driver's open, then Modem Control
# written last with RTS on and DTR off, but for the watch of the inputs; nothing on closing that
# drops RTS.
#
#   LockdownInGuestTest.sh PROGRAM GUESTPORTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/trace.sh"
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

failed=0
GUEST_APPEND="lockdown=integrity 8250.nr_uarts=4 console=ttyS2,9600 console=hvc0" \
    "$here/run-in-guest" --trace "$trace" "$here/lockdown-in-guest" "$1" "$2" || failed=1

# COM 1's accesses in each step, the steps marked by letters written to COM 2's transmit
# register.
declare -A seen=()
step=
while read -r kind addr value; do
    if [ "$kind $addr" = "write 0x2f8" ] && [[ $(printf "\\x${value#0x}") == [A-Z.] ]]; then
        step=$(printf "\\x${value#0x}")
        seen[$step]=""
    elif [ -n "$step" ] && ((addr >= 0x3f8 && addr <= 0x3ff)); then
        seen[$step]+="$kind $addr $value; "
    fi
done < <(awk '$NF == "'"'serial'"'" {sub("memory_region_ops_", "", $1); print $1, $7, $9}' "$trace")

echo "== QEMU's record of COM 1"
verdict() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; failed=1; fi; }
verdict "start-up: ${seen[S]:-nothing}" '[ "${seen[S]-x}" = "" ]'
verdict "choosing COM 1: ${seen[P]:-nothing}" '[ "${seen[P]-x}" = "" ]'
# Modem Control as each write of STEP left it.
mcr() { grep -o 'write 0x3fc [^;]*' <<<"${seen[$1]-}" | cut -d' ' -f3 | xargs; }
# Whether STEP wrote Modem Control, each write with the bits of MASK as in VALUE, and its last
# with DTR and RTS as in WANTED.
keeps() { writes_keep "$(mcr "$1")" "$2" "$3" "$4"; }
# Whether a write of STEP to Line Control set the break.
breaks() {
    local value
    for value in $(grep -o 'write 0x3fb [^;]*' <<<"${seen[$1]-}" | cut -d' ' -f3); do
        (((value & 0x40) != 0)) && return 0
    done
    return 1
}
echo "     the click, Modem Control: $(mcr A)"
# What follows the last write of Modem Control in STEP: the window's watch of the inputs reads
# Modem Status, and the driver enables its interrupt, and nothing else is written.
after_mcr() { sed 's/.*write 0x3fc [^;]*; //' <<<"${seen[$1]-}"; }
only_watching() { ! grep -o 'write 0x3f[^9] [^;]*' <<<"$(after_mcr "$1")" | grep -q .; }
echo "     after it: $(after_mcr A)"
verdict "the first click: the kernel's open raised DTR and RTS, B0 dropped them, RTS on" \
    '[[ ${seen[A]-} == *"write 0x3fc 0xb; "*"write 0x3fc 0x8; "*"write 0x3fc 0xa; "* && $(mcr A) == *0xa ]]'
verdict "then the inputs watched: nothing written but the interrupt enable" 'only_watching A'
verdict "the command while the window holds COM 1, DTR on: RTS stays on ($(mcr Z))" 'keeps Z 2 2 3'
drops=$(mcr Q)
verdict "closing: RTS and DTR stay on (Modem Control written: ${drops:-never})" \
    'for value in $drops; do (((value & 3) == 3)) || exit 1; done'
verdict "the next run, RTS off: DTR stays on ($(mcr H))" 'keeps H 1 1 1'
verdict "the next, TxD on: the break set, DTR stays on, RTS off ($(mcr I))" \
    'breaks I && keeps I 3 1 1'
verdict "the next, DTR off: RTS stays off ($(mcr J))" 'keeps J 2 0 0'
verdict "kept: the first run, RTS on: DTR stays off ($(mcr K))" 'keeps K 1 0 2'
verdict "kept: the next, DTR on: RTS stays on ($(mcr L))" 'keeps L 2 2 3'
verdict "kept: the lines read with no open: Modem Control never written ($(mcr M))" \
    '[ -z "$(mcr M)" ]'
verdict "kept: the window started again, DTR clicked off: RTS stays on ($(mcr B))" 'keeps B 2 2 2'
verdict "kept: TxD on: the break set, Modem Control not written ($(mcr N))" \
    'breaks N && [ -z "$(mcr N)" ]'
killed=$(mcr X)
verdict "kept: the keeper killed: RTS stays on (Modem Control written: ${killed:-never})" \
    'for value in $killed; do (((value & 3) == 2)) || exit 1; done'
reopened=$(mcr Y)
verdict "kept: a new keeper's open: RTS stays on (Modem Control written: ${reopened:-never})" \
    'for value in $reopened; do (((value & 3) == 2)) || exit 1; done'
released=$(mcr O)
verdict "kept: let go of: RTS stays on (Modem Control written: ${released:-never})" \
    'for value in $released; do (((value & 3) == 2)) || exit 1; done'
exit $failed
