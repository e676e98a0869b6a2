#!/usr/bin/env bash
# The real program in an emulated PC with an FTDI adapter on QEMU's USB (see usb-in-guest), then
# QEMU's record of every control request the adapter received: none at start-up or on
# choosing it; at the first click the kernel's open, then DTR and RTS put back, then the click;
# one request per later click; nothing once the adapter has gone; the same again once it is
# back; nothing that drops a line when the program ends; and a board's reset from the command,
# its open raising nothing, then one request a step, DTR and RTS in one; a held line switched
# by other runs left as they set it.
#
#   UsbAdapterInGuestTest.sh PROGRAM GUESTPORTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/trace.sh"
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

failed=0
# Its serial number, as a real FTDI has one: plugged in again, it is the same adapter.
adapter="-device usb-serial,id=adapter,chardev=plugged,always-plugged=on,serial=A50285BI"
GUEST_DEVICES="-usb -chardev null,id=plugged -chardev null,id=replugged $adapter" \
    GUEST_TRACE_EVENTS=usb_serial_handle_control GUEST_QMP=1 \
    "$here/run-in-guest" --trace "$trace" "$here/usb-in-guest" "$1" "$2" || failed=1

# SET_MODEM_CTRL (0x4001): DTR in bit 0, RTS in bit 1, each with its mask in the byte above.
# SET_DATA (0x4004): 8 data bits, no parity, one stop bit, and the break in bit 14.
# After the kernel's raise at a port's first open, the hang-up speed: flow control off, both
# lines dropped, flow control off again, as the port is raw.
hang_up="control 0x4001 0x303; control 0x4002 0x0; control 0x4001 0x300; control 0x4002 0x0; "
declare -A expected=(
    [S]="" [P]="" [F]="" [G]="" [Q]=""
    [H]="!(*control 0x400[14] *)"
    [A]="*${hang_up}control 0x4001 0x202; "
    [B]="control 0x4001 0x200; "
    [C]="control 0x4004 0x4008; "
    [D]="control 0x4004 0x8; "
    [E]="control 0x4001 0x101; "
    [I]="*${hang_up}control 0x4001 0x101; "
    [J]="control 0x4001 0x100; "
    [R]="!(*0x4001 0x[0-9a-f]0[1-3];*)control 0x4001 0x302; control 0x4001 0x301; control 0x4001 0x100; "
    [K]="control 0x4001 0x200; "
    [W]="control 0x4001 0x200; control 0x4001 0x202; "
    [V]="control 0x4001 0x200; "
)
declare -A what=([S]="start-up" [P]="choosing ttyUSB0"
    [A]="the first click, RTS on: the kernel's open raising both, the hang-up speed dropping them, RTS on"
    [B]="RTS off" [C]="TxD on: break" [D]="TxD off" [E]="DTR on" [F]="pulling it out"
    [G]="a click while it is out" [H]="plugging it in again, its lines untouched"
    [I]="the next click, DTR on: opened again, as at the first"
    [J]="DTR off" [Q]="closing the window"
    [R]="the command's reset: opened with no line moved, then one request a step, both lines in one"
    [K]="a held RTS, its holder killed: switched off by the keeper, nothing else"
    [W]="a held RTS switched off and on by other runs: nothing more at its holder's end"
    [V]="RTS held in the window, the window killed: switched off by the keeper")
check_trace "$trace" S P A B C D E F G H I J Q R K W V || failed=1
exit $failed
