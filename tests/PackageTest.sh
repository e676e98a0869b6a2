#!/usr/bin/env bash
# Install and package: the layout that cmake --install lays out, the .deb that CPack builds from
# it, and, in the emulated PC, the installed program as accounts in and outside the broker's
# group (see package-in-guest), with QEMU's record of every UART access, and the purge.
#
#   PackageTest.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/qemu/trace.sh"
scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
failed=0
check() {
    if eval "$2"; then echo "ok   $1"; else
        echo "FAIL $1"
        failed=1
    fi
}

cmake --install "$build" --prefix "$scratch/root/usr" >/dev/null
layout=$(cd "$scratch/root" && find . -type f | sort | tr '\n' ' ')
check "install lays out the program, its desktop entry and its icon" \
    '[ "$layout" = "./usr/bin/RS232Tavrel ./usr/libexec/rs232tavrel/rs232tavrel-broker ./usr/share/applications/rs232tavrel.desktop ./usr/share/icons/hicolor/32x32/apps/rs232tavrel.png " ]'
check "the desktop entry validates" \
    'desktop-file-validate "$scratch/root/usr/share/applications/rs232tavrel.desktop"'
check "the icon is 32 x 32" \
    '[ "$(identify -format %wx%h "$scratch/root/usr/share/icons/hicolor/32x32/apps/rs232tavrel.png")" = 32x32 ]'
check "nothing installed is setuid" '[ -z "$(find "$scratch/root" -perm /6000)" ]'
check "the broker is for its owner and group alone" \
    '[ "$(stat -c %a "$scratch/root/usr/libexec/rs232tavrel/rs232tavrel-broker")" = 750 ]'

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$scratch"/rs232tavrel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "     Depends: $depends"
check "the package depends on the Qt runtime, its platform plugins and setcap" \
    '[[ $depends == *libqt6widgets6* && $depends == *qt6-qpa-plugins* && $depends == *libcap2-bin* ]]'
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
check "the package holds what install lays out" \
    '[ "$contents" = "./usr/bin/RS232Tavrel ./usr/libexec/rs232tavrel/rs232tavrel-broker ./usr/share/applications/rs232tavrel.desktop ./usr/share/icons/hicolor/32x32/apps/rs232tavrel.png " ]'

trace="$scratch/trace"
"$here/qemu/run-in-guest" --trace "$trace" "$here/qemu/package-in-guest" "$deb" \
    "$build/GuestPorts" "$build/probe" || failed=1
declare -A expected=([O]="" [S]="" [A]="read 0x3fc 0x8; write 0x3fc 0xa; " [K]="")
declare -A what=([O]="an outsider's click" [S]="a member's start-up, with the probe"
    [A]="a member's click: RTS on" [K]="the click after the broker was killed")
check_trace "$trace" O S A K || failed=1
exit $failed
