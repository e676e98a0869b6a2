#!/usr/bin/env bash
# Install and package: the layout that cmake --install lays out, checked as desktops, software
# centres and man read it; the .deb that CPack builds from it, as dpkg and lintian read it;
# and, in the emulated PC, the installed program as accounts in and outside the broker's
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
root=$scratch/root/usr
id=io.github.rs232tavrel.RS232Tavrel
files="./usr/bin/RS232Tavrel ./usr/bin/rs232tavrel-line ./usr/libexec/rs232tavrel/rs232tavrel-broker
./usr/libexec/rs232tavrel/rs232tavrel-keeper
./usr/share/applications/$id.desktop ./usr/share/bash-completion/completions/rs232tavrel-line
./usr/share/doc/rs232tavrel/changelog.gz
./usr/share/doc/rs232tavrel/copyright ./usr/share/icons/hicolor/128x128/apps/rs232tavrel.png
./usr/share/icons/hicolor/32x32/apps/rs232tavrel.png
./usr/share/icons/hicolor/48x48/apps/rs232tavrel.png
./usr/share/icons/hicolor/64x64/apps/rs232tavrel.png
./usr/share/icons/hicolor/scalable/apps/rs232tavrel.svg ./usr/share/man/man1/RS232Tavrel.1.gz
./usr/share/man/man1/rs232tavrel-line.1.gz ./usr/share/metainfo/$id.metainfo.xml"
files=$(echo $files)
layout=$(cd "$scratch/root" && find . -type f | sort | tr '\n' ' ')
check "install lays out the programs, desktop entry, metainfo, icons, manual and documents" \
    '[ "$layout" = "$files " ]'
check "the desktop entry validates" 'desktop-file-validate "$root/share/applications/$id.desktop"'
check "appstreamcli validates the metainfo" \
    'appstreamcli validate --no-net --no-color "$root/share/metainfo/$id.metainfo.xml" >/dev/null'
check "appstreamcli compose builds one component from the install" \
    'appstreamcli compose --no-color --origin=rs232tavrel --result-root="$scratch/catalog" \
         --prefix=/usr "$scratch/root" >/dev/null &&
     [ "$(zcat "$scratch"/catalog/usr/share/swcatalog/xml/rs232tavrel.xml.gz | grep -c "<component ")" = 1 ]'
icons=$root/share/icons/hicolor
for size in 32 48 64 128; do
    check "the icon at $size px is $size x $size" \
        '[ "$(identify -format %wx%h "$icons/${size}x$size/apps/rs232tavrel.png")" = ${size}x$size ]'
done
# Each drawn at 32 px and compared pixel for pixel with the window's own: 0 pixels differ.
rsvg-convert -w 32 -h 32 -o "$scratch/svg.png" "$icons/scalable/apps/rs232tavrel.svg"
for size in 64 128; do
    convert "$icons/${size}x$size/apps/rs232tavrel.png" -sample 32x32 "$scratch/$size.png"
done
differences=$(for drawn in svg 64 128; do
    compare -metric AE "$scratch/$drawn.png" "$icons/32x32/apps/rs232tavrel.png" null: 2>&1 || true
    echo -n " "
done)
check "the scalable icon, the 64 and the 128 px ones are the 32 px drawing" \
    '[ "$differences" = "0 0 0 " ]'
check "the manual page reads without a warning and covers port access and troubleshooting" \
    '[ -z "$(man --warnings -E UTF-8 -l -Tutf8 -Z "$root/share/man/man1/RS232Tavrel.1.gz" 2>&1 >/dev/null)" ] &&
     zcat "$root/share/man/man1/RS232Tavrel.1.gz" | grep -q "^\.SH PORT ACCESS" &&
     zcat "$root/share/man/man1/RS232Tavrel.1.gz" | grep -q "^\.SH TROUBLESHOOTING" &&
     zcat "$root/share/man/man1/RS232Tavrel.1.gz" | grep -q "^\.SH FILES"'
check "the command's manual page reads without a warning and covers its exit status" \
    '[ -z "$(man --warnings -E UTF-8 -l -Tutf8 -Z "$root/share/man/man1/rs232tavrel-line.1.gz" 2>&1 >/dev/null)" ] &&
     zcat "$root/share/man/man1/rs232tavrel-line.1.gz" | grep -q "^\.SH EXIT STATUS"'
check "the command links no toolkit" '! ldd "$root/bin/rs232tavrel-line" | grep -qi qt'
check "the copyright file is machine-readable and says GPL-3.0-or-later" \
    'head -1 "$root/share/doc/rs232tavrel/copyright" | grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" &&
     grep -q "^License: GPL-3+$" "$root/share/doc/rs232tavrel/copyright"'
check "nothing installed is setuid" '[ -z "$(find "$scratch/root" -perm /6000)" ]'
check "a build configured with no type is a Release build" \
    'cmake -S "$here/.." -B "$scratch/configured" -DBUILD_TESTING=OFF >/dev/null &&
     grep -qx "CMAKE_BUILD_TYPE:STRING=Release" "$scratch/configured/CMakeCache.txt"'

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$scratch"/rs232tavrel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "     Depends: $depends"
check "the package depends on the Qt runtime, its platform plugins and setcap" \
    '[[ $depends == *libqt6widgets6* && $depends == *qt6-qpa-plugins* && $depends == *libcap2-bin* ]]'
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
check "the package holds what install lays out" '[ "$contents" = "$files " ]'
description=$(dpkg-deb -f "$deb" Description)
check "the description has no stray \";\", no line over 80 characters, and says x86 and USB" \
    '[[ $description != *";"* && $description == *x86* && $description == *USB* ]] &&
     [ "$(awk "length > 80" <<<"$description")" = "" ]'
dpkg-deb -x "$deb" "$scratch/unpacked"
for program in usr/bin/RS232Tavrel usr/bin/rs232tavrel-line usr/libexec/rs232tavrel/rs232tavrel-broker \
    usr/libexec/rs232tavrel/rs232tavrel-keeper; do
    elf="$scratch/unpacked/$program"
    sections=$(readelf -S "$elf") segments=$(readelf -l "$elf") dynamic=$(readelf -d "$elf")
    symbols=$(nm -D "$elf")
    check "$program is stripped, with full RELRO, a stack protector and fortified calls" \
        '! grep -q -e "\.symtab" -e "\.debug_" <<<"$sections" && grep -q GNU_RELRO <<<"$segments" &&
         grep -q BIND_NOW <<<"$dynamic" && grep -q " U __stack_chk_fail@" <<<"$symbols" &&
         grep -q " U __[a-z]*_chk@" <<<"$symbols"'
done
lintian=$(lintian -i -I --pedantic "$deb" 2>&1 | grep "^[EWIPX]:" || true)
sed 's/^/     lintian: /' <<<"$lintian"
check "lintian finds no error or warning but the project's placeholder mail host" \
    '! grep "^[EW]:" <<<"$lintian" | grep -v -e " bogus-mail-host " -e " bogus-mail-host-in-debian-changelog "'

trace="$scratch/trace"
# Handed over from a directory that no other account may enter, as a clone in a Debian home:
# the guest's accounts must still reach what they run and load.
private=$scratch/private
mkdir -m 700 "$private"
cp -r "$build/GuestPorts" "$build/probe" "$private/"
GUEST_DEVICES="-usb -chardev null,id=adapter -device usb-serial,chardev=adapter,always-plugged=on" \
    GUEST_TRACE_EVENTS=usb_serial_handle_control \
    "$here/qemu/run-in-guest" --trace "$trace" "$here/qemu/package-in-guest" "$deb" \
    "$private/GuestPorts" "$private/probe" || failed=1
# The FTDI driver's open of a port at the hang-up speed: the chip reset, 8N1, flow control off,
# both lines dropped, and flow control off again, as the port is raw.
reopen="control 0x4000 0x0; control 0x4004 0x8; control 0x4002 0x0; control 0x4001 0x300; control 0x4002 0x0; "
declare -A expected=([O]="" [S]="" [A]="read 0x3fc 0x8; write 0x3fc 0xa; " [K]="" [U]=""
    [R]="read 0x3fc 0xa; write 0x3fc 0x8; "
    [D]="read 0x3fc 0x8; write 0x3fc 0x9; read 0x3fc 0x9; write 0x3fc 0x8; "
    [T]="read 0x3fb 0x0; read 0x3fc 0x8; read 0x3fb 0x0; read 0x3f9 0x0; read 0x3fe 0x*; "
    [V]="*control 0x4001 0x303; control 0x4002 0x0; control 0x4001 0x300; control 0x4002 0x0; control 0x4001 0x202; "
    [W]="$reopen${reopen}control 0x4001 0x101; ")
declare -A what=([O]="an outsider's click" [S]="a member's start-up, with the probe"
    [A]="a member's click: RTS on" [K]="the click after the broker was killed"
    [U]="the command, for an outsider" [R]="the command: COM1 rts off"
    [D]="the command: COM1 dtr pulse 100ms, a set then a clear"
    [T]="the command: COM1, the state read: LCR and MCR, then the inputs: LCR and IER, to see that the kernel's driver has the port closed, and MSR"
    [V]="the command: ttyUSB0 rts on, its first open raising both, the hang-up speed dropping them, RTS on, and nothing as it ends"
    [W]="the command: ttyUSB0's lines read, then DTR on: each open raising nothing, resetting the chip, which drops both")
check_trace "$trace" O S A K U R D T V W || failed=1
exit $failed
