#!/usr/bin/env bash
# The real program in an emulated PC booted locked down for integrity, with the kernel's serial
# driver on the four UARTs (see lockdown-in-guest), then QEMU's record of COM 1's registers:
# nothing at start-up or on choosing COM 1; at the click, the driver's open, then Modem Control
# written last with RTS on and DTR off; nothing on closing that drops RTS.
#
#   LockdownInGuestTest.sh PROGRAM GUESTPORTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

failed=0
GUEST_APPEND="lockdown=integrity 8250.nr_uarts=4" \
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
echo "     the click, Modem Control: $(grep -o 'write 0x3fc [^;]*' <<<"${seen[A]-}" | cut -d' ' -f3 | xargs)"
last=$(grep -o 'write 0x3fc [^;]*' <<<"${seen[A]-}" | tail -1 | cut -d' ' -f3)
verdict "the click leaves Modem Control with RTS on and DTR off: $last" \
    '[ -n "$last" ] && (((last & 3) == 2))'
verdict "the kernel raised DTR and RTS at its open, and they were put back" \
    '[[ ${seen[A]-} == *"write 0x3fc 0xb; "*"write 0x3fc 0x8; "* ]]'
drops=$(grep -o 'write 0x3fc [^;]*' <<<"${seen[Q]-}" | cut -d' ' -f3 | xargs)
verdict "closing: RTS stays on (Modem Control written: ${drops:-never})" \
    'for value in $drops; do (((value & 2) == 2)) || exit 1; done'
exit $failed
