#!/usr/bin/env bash
# Install and package: the layout that cmake --install lays out, the .deb that CPack builds from
# it, and, in the emulated PC, that installing the package gives the program its capability and
# that removing it leaves nothing behind.
#
#   PackageTest.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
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
    '[ "$layout" = "./usr/bin/RS232Tavrel ./usr/share/applications/rs232tavrel.desktop ./usr/share/icons/hicolor/32x32/apps/rs232tavrel.png " ]'
check "the desktop entry validates" \
    'desktop-file-validate "$scratch/root/usr/share/applications/rs232tavrel.desktop"'
check "the icon is 32 x 32" \
    '[ "$(identify -format %wx%h "$scratch/root/usr/share/icons/hicolor/32x32/apps/rs232tavrel.png")" = 32x32 ]'
check "nothing installed is setuid" '[ -z "$(find "$scratch/root" -perm /6000)" ]'

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$scratch"/rs232tavrel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "     Depends: $depends"
check "the package depends on the Qt runtime, its platform plugins and setcap" \
    '[[ $depends == *libqt6widgets6* && $depends == *qt6-qpa-plugins* && $depends == *libcap2-bin* ]]'
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
check "the package holds what install lays out" \
    '[ "$contents" = "./usr/bin/RS232Tavrel ./usr/share/applications/rs232tavrel.desktop ./usr/share/icons/hicolor/32x32/apps/rs232tavrel.png " ]'

guest=$("$here/qemu/run-in-guest" "
    dpkg -i $deb >/dev/null 2>&1 || echo 'dpkg -i failed'
    getcap /usr/bin/RS232Tavrel
    stat -c %A /usr/bin/RS232Tavrel
    dpkg --purge rs232tavrel >/dev/null 2>&1 || echo 'dpkg --purge failed'
    ls /usr/bin/RS232Tavrel /usr/share/applications/rs232tavrel.desktop \
       /usr/share/icons/hicolor/32x32/apps/rs232tavrel.png 2>/dev/null
    dpkg -l rs232tavrel 2>/dev/null | grep '^[a-z][a-z] ' || true")
echo "$guest" | sed 's/^/     guest: /'
check "installed, the program holds CAP_SYS_RAWIO as a file capability, and no setuid bit" \
    '[ "$(echo "$guest" | head -2 | tr "\n" " ")" = "/usr/bin/RS232Tavrel cap_sys_rawio=ep -rwxr-xr-x " ]'
check "purged, the package leaves nothing" '[ "$(echo "$guest" | wc -l)" -eq 2 ]'
exit $failed
