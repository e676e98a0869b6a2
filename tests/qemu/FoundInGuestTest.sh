#!/usr/bin/env bash
# Ports a lab announces on its network, found rather than typed: avahi and Debian's ser2net,
# announcing COM 2, in the emulated PC (see found-in-guest).
#
#   FoundInGuestTest.sh PROGRAM GUESTPORTS
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
files=$("$here/guest-packages" announcing usr/sbin/avahi-daemon ser2net avahi-daemon)
status=$?
[ "$status" = 0 ] || exit "$status"
GUEST_APPEND="8250.nr_uarts=4" "$here/run-in-guest" "$here/found-in-guest" "$1" "$2" "$files"
