#!/usr/bin/env bash
# What the network guest installs, fetched alike whether or not ser2net is installed on this
# machine: apt is stood in for by a stub that fetches, for `install --download-only`, only what
# is not installed, as apt does, and for `download`, the package named.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
set -eu
# A package of one file: NAME PATH DIR.
package() {
    local root
    root=$(mktemp -d)
    mkdir -p "$root/DEBIAN" "$root/$(dirname "$2")"
    printf 'Package: %s\nVersion: 1\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n' \
        "$1" >"$root/DEBIAN/control"
    printf '#!/bin/sh\n' >"$root/$2"
    chmod 755 "$root/$2"
    dpkg-deb -b "$root" "$3/$1_1_all.deb" >/dev/null
    rm -rf "$root"
}
archives=$(printf '%s\n' "$@" | sed -n 's/^Dir::Cache::archives=//p')
case " $* " in
*" --download-only "*)
    if [ "$STUB_INSTALLED" = no ]; then
        package ser2net usr/sbin/ser2net "$archives"
        package libgensio usr/lib/libgensio.so "$archives"
    fi ;;
*" download "*) package ser2net usr/sbin/ser2net . ;;
esac
STUB
chmod 755 "$work/bin/apt-get"

failed=0
for installed in yes no; do
    export XDG_CACHE_HOME=$work/cache-$installed
    files=$(STUB_INSTALLED=$installed PATH=$work/bin:$PATH "$here/qemu/ser2net-files")
    status=$?
    [ "$status" = 77 ] && exit 77
    want=usr/sbin/ser2net
    [ $installed = no ] && want+=" usr/lib/libgensio.so"
    for file in $want; do
        if [ "$status" = 0 ] && [ -x "$files/$file" ]; then
            echo "ok   ser2net installed here: $installed; $file fetched"
        else
            echo "FAIL ser2net installed here: $installed; $file not fetched (status $status)"
            failed=1
        fi
    done
done
exit $failed
