#!/usr/bin/env bash
# The real executable and its broker on a real X server, as an unprivileged user who cannot gain
# CAP_SYS_RAWIO: the window appears, a port chosen and a button pressed from the keyboard raise
# the error box captioned with the program's title, and the program survives it.
#
#   RealWindowSmokeTest.sh PROGRAM BROKER
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
program=$1
work=$(mktemp -d)
chmod 755 "$work"
cp "$program" "$work/RS232Tavrel"
cp "$2" "$work/rs232tavrel-broker"
start_xserver -ac
trap 'kill "${app:-}" "$XSERVER_PID" 2>/dev/null; rm -rf "$work"' EXIT

# Root steps down to nobody; anyone else is unprivileged already. Either way the program sees
# an empty /sys, so that it finds no serial device of this machine's to open.
if [ "$(id -u)" -eq 0 ]; then
    private=(unshare --mount)
    unprivileged=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all
                  --no-new-privs)
else
    private=(unshare --user --map-current-user --mount)
    unprivileged=()
fi
"${private[@]}" sh -c 'mount -t tmpfs none /sys && exec "$@"' hide-sys \
    "${unprivileged[@]}" env -i DISPLAY="$DISPLAY" HOME=/ XDG_RUNTIME_DIR="$work" \
    "$work/RS232Tavrel" 2>"$work/stderr" &
app=$!

window=$(timeout 60 xdotool search --sync --onlyvisible --name '^RS232 Tavrel$' | head -1)
echo "window $window is up"
xdotool windowfocus --sync "$window"
xdotool key Down Tab space
timeout 60 xdotool search --sync --onlyvisible --name '^Rs232tavrel$' >/dev/null
echo "the error box captioned Rs232tavrel is up"
xdotool key Return
for _ in $(seq 600); do
    xdotool search --onlyvisible --name '^Rs232tavrel$' >/dev/null || break
    sleep 0.1
done
if xdotool search --onlyvisible --name '^Rs232tavrel$' >/dev/null; then
    echo "the error box did not close" >&2
    exit 1
fi
kill -0 "$app"
xdotool search --onlyvisible --name '^RS232 Tavrel$' >/dev/null
echo "the program carries on after the box"
