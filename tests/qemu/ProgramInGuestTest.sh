#!/usr/bin/env bash
# The real program in an emulated PC (see program-in-guest), then QEMU's own record of every
# UART register access, cut into the steps by the markers: no access at start-up, on choosing
# a port or on closing, and exactly one read then one write of the right register per click.
#
#   ProgramInGuestTest.sh PROGRAM GUESTPORTS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

"$here/run-in-guest" --trace "$trace" "$here/program-in-guest" "$1" "$2"

# What each step should show; reads give the value read.
declare -A expected=(
    [S]="" [P]="" [D]="" [Q]=""
    [A]="read 0x3fc 0x8; write 0x3fc 0xa; "
    [B]="read 0x3fc 0xa; write 0x3fc 0x8; "
    [C]="read 0x3fb 0x0; write 0x3fb 0x40; "
    [E]="read 0x3eb 0x0; write 0x3eb 0x0; "
)
declare -A what=([S]="start-up" [P]="choosing COM 1" [A]="RTS on" [B]="RTS off"
    [C]="TxD on" [D]="choosing COM 3" [E]="TxD at COM 3" [Q]="closing the window")

declare -A seen=()
step=
while read -r kind addr value name; do
    if [ "$name" = "'isa-debugcon'" ]; then
        marker=$(printf "\\x${value#0x}")
        if [ "$marker" = . ]; then step=; else step=$marker; seen[$step]=""; fi
    elif [ -n "$step" ]; then
        seen[$step]+="${kind#memory_region_ops_} $addr $value; "
    fi
done < <(awk '$NF == "'"'serial'"'" || $NF == "'"'isa-debugcon'"'" {print $1, $7, $9, $NF}' "$trace")

failed=0
echo "== QEMU's record of the UARTs"
for step in S P A B C D E Q; do
    if [ "${seen[$step]-missing}" = "${expected[$step]}" ]; then
        echo "ok   ${what[$step]}: ${expected[$step]:-no access}"
    else
        echo "FAIL ${what[$step]}: ${seen[$step]-no such step}, not ${expected[$step]:-no access}"
        failed=1
    fi
done
exit $failed
