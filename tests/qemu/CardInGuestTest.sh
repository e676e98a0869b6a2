#!/usr/bin/env bash
# The real program in an emulated PC with a 16550 card in PCI I/O space (see card-in-guest), as
# Debian's kernel registers it when booted with room for a fifth 8250 port; then QEMU's own
# record of every UART register access: none at start-up, on choosing a port or on closing,
# and one read then one write of the right MCR per click, at the card and at COM 4 to COM 1;
# while Watch is ticked, reads of COM 1's inputs alone, and none of MSR while the driver has it.
#
#   CardInGuestTest.sh PROGRAM GUESTPORTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/trace.sh"
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

failed=0
output=$(GUEST_DEVICES="-chardev null,id=card -device pci-serial,chardev=card" \
    GUEST_APPEND=8250.nr_uarts=5 "$here/run-in-guest" --trace "$trace" \
    "$here/card-in-guest" "$1" "$2") || failed=1
echo "$output"
card=$(sed -n 's/^ttyS4: port \(0x[0-9A-F]*\), io_type 0,.*/\1/p' <<<"$output")
if [ -z "$card" ]; then
    echo "FAIL the kernel registered no card in I/O space as ttyS4"
    exit 1
fi

declare -A expected=([S]="" [P]="" [Q]="") what=([S]="start-up" [P]="choosing ttyS4"
    [Q]="closing the window")
steps=(A B C D E F G H I J K L M N)
for port in "ttyS4 $((card))" "COM 4 $((0x2e8))" "COM 3 $((0x3e8))" "COM 2 $((0x2f8))" \
    "COM 1 $((0x3f8))"; do
    name=${port% *}
    mcr=$(printf '0x%x' $((${port##* } + 4)))
    if [ "$name" != ttyS4 ]; then
        expected[${steps[0]}]="" what[${steps[0]}]="choosing $name"
        steps=("${steps[@]:1}")
    fi
    expected[${steps[0]}]="read $mcr 0x0; write $mcr 0x2; " what[${steps[0]}]="RTS on at $name"
    expected[${steps[1]}]="read $mcr 0x2; write $mcr 0x0; " what[${steps[1]}]="RTS off at $name"
    steps=("${steps[@]:2}")
done
# COM 1 in loopback while Watch is ticked: each read of its inputs is LCR and IER, which tell
# that no driver has the port, then MSR, and nothing else is read; the clicks' own accesses come
# between. With the driver holding the port, its IER stops the read before MSR.
read_inputs() { echo "read 0x3fb 0x+([0-9a-f]); read 0x3f9 0x0; read 0x3fe $1; "; }
expected+=([R]="+($(read_inputs 0x0))"
    [T]="*($(read_inputs 0x0))read 0x3fc 0x10; write 0x3fc 0x12; +($(read_inputs 0x10))"
    [U]="*($(read_inputs 0x10))read 0x3fc 0x12; write 0x3fc 0x13; +($(read_inputs 0x30))"
    [V]="" [W]="read 0x3fb 0x+([0-9a-f]); read 0x3f9 0x+([1-9a-f]); ")
what+=([R]="Watch ticked at COM 1" [T]="RTS on, in loopback" [U]="DTR on, in loopback"
    [V]="Watch unticked" [W]="Watch ticked with the driver holding COM 1")
check_trace "$trace" S P A B C D E F G H I J K L M N R T U V W Q || failed=1
exit $failed
