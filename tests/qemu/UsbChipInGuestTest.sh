#!/usr/bin/env bash
# One USB serial chip on the emulated PC's dummy USB controller, on its own kernel driver, and
# the real program switching its lines (see chip-in-guest).
#
#   UsbChipInGuestTest.sh PROGRAM GUESTPORTS USBCHIP CHIP
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/run-in-guest" "$here/chip-in-guest" "$@"
