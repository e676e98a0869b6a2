#!/usr/bin/env bash
# The real program in an emulated PC with a 16550 card in PCI I/O space (see card-in-guest), as
# Debian's kernel registers it when booted with room for a fifth 8250 port; then QEMU's own
# record of every UART register access: none at start-up, on choosing a port or on closing,
# and one read then one write of the right MCR per click, at the card and at COM 4 to COM 1.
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
check_trace "$trace" S P A B C D E F G H I J K L M N Q || failed=1
exit $failed
