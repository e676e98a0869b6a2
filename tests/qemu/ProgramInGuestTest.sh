#!/usr/bin/env bash
# The real program in the emulated PC (see program-in-guest), then QEMU's own record of every
# UART register access: no access at start-up, on choosing a port or on closing, and exactly
# one read then one write of the right register per click; and one per step of a board's reset
# from the command, its two lines in one write, the same by its name from the command and from
# the window; and a held line whose holder is killed switched
# off by the holder's broker, one write among the script's own reads; so too at a real terminal,
# through its line discipline, at Ctrl-C, at Ctrl-Z and as it closes, and with the holder stopped,
# at its limit. Then, in a PC booted with the kernel locked down, the broker's refusal names the
# lockdown.
#
#   ProgramInGuestTest.sh PROGRAM GUESTPORTS
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/trace.sh"
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

"$here/run-in-guest" --trace "$trace" "$here/program-in-guest" "$1" "$2"

declare -A expected=(
    [S]="" [P]="" [D]="" [Q]=""
    [A]="read 0x3fc 0x8; write 0x3fc 0xa; "
    [B]="read 0x3fc 0xa; write 0x3fc 0x8; "
    [C]="read 0x3fb 0x0; write 0x3fb 0x40; "
    [E]="read 0x3eb 0x0; write 0x3eb 0x0; "
    [R]="read 0x3fc 0x8; write 0x3fc 0xa; read 0x3fc 0xa; write 0x3fc 0x9; read 0x3fc 0x9; write 0x3fc 0x8; "
    [K]="*(read 0x3fc 0xa; )read 0x3fc 0xa; write 0x3fc 0x8; *(read 0x3fc 0x8; )"
    [T]="read 0x3fc 0x8; write 0x3fc 0xa; "
    [U]="read 0x3fc 0x8; write 0x3fc 0xa; read 0x3fc 0xa; write 0x3fc 0x8; "
    [W]="*(read 0x3fc 0xa; )read 0x3fc 0xa; write 0x3fc 0x8; *(read 0x3fc 0x8; )"
)
for step in I J L M Z N; do expected[$step]=${expected[K]}; done
expected[V]=${expected[R]}
expected[O]=${expected[R]}
expected[X]="read 0x3fc 0xa; write 0x3fc 0x8; *(read 0x3fc 0x8; )"
expected[Y]=""
declare -A what=([S]="start-up" [P]="choosing COM 1" [A]="RTS on" [B]="RTS off"
    [C]="TxD on" [D]="choosing COM 3" [E]="TxD at COM 3" [Q]="closing the window"
    [R]="the command's reset, each step's two lines in one write"
    [V]="the same reset by its name, esp32-boot, from the command"
    [O]="the same reset by its name from the window's list and Run"
    [K]="a held RTS, its holder killed: switched off by its broker, nothing else"
    [T]="Space held 2 s on RTS, repeating, toggled: one switch, at the release"
    [U]="Space held 2 s on RTS, repeating, switched while held: on once, off once"
    [W]="RTS held in the window, the window killed: switched off by its broker"
    [I]="RTS held at a terminal, Ctrl-C: switched off by its holder, nothing else"
    [J]="RTS held at a terminal, Ctrl-Z: switched off by its holder, nothing else"
    [L]="RTS held at a terminal, the terminal closed: switched off, nothing else"
    [M]="RTS held, its holder stopped: switched off at the limit by its broker, nothing else"
    [Z]="a pulse of RTS, its holder killed: switched off by its broker, nothing else"
    [N]="a pulse of RTS, its holder stopped: switched off by its broker past its length"
    [X]="RTS held, switched off by another run: its one write, the holder's broker reading it"
    [Y]="RTS held again, the first holder ending: nothing written")
failed=0
check_trace "$trace" S P A B C D E Q T U W R V O K I J L M Z N X Y || failed=1

echo "== a kernel locked down for integrity"
refusal=$(GUEST_APPEND=lockdown=integrity "$here/run-in-guest" \
    "mount -t securityfs securityfs /sys/kernel/security && $2 refusal $(dirname "$1")/rs232tavrel-broker")
echo "     $refusal"
if [[ $refusal == "Privileged instruction: the kernel is locked down (integrity), "* ]]; then
    echo "ok   the broker's refusal names the lockdown"
else
    echo "FAIL the broker's refusal does not name the lockdown"
    failed=1
fi
exit $failed
