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

# Whether a window of that name shows. A window that closes while xdotool looks at it fails the
# search with an X error (BadWindow); the search is then made again.
shown() {
    local errors
    for _ in 1 2 3 4 5; do
        errors=$(xdotool search --onlyvisible --name "$1" 2>&1 >/dev/null) && return 0
        [[ $errors == *"X Error"* || $errors == *BadWindow* ]] || return 1
    done
    return 1
}
# Until a condition holds, two minutes at most by the clock, as a loaded machine is slow.
until_so() {
    local deadline=$((SECONDS + 120))
    until eval "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "not reached in time: $1" >&2; return 1; }
        sleep 0.1
    done
}

until_so "shown '^RS232 Tavrel\$'"
window=$(xdotool search --onlyvisible --name '^RS232 Tavrel$' | head -1)
echo "window $window is up"
xdotool windowfocus --sync "$window"
xdotool key Down Tab space
until_so "shown '^Rs232tavrel\$'"
echo "the error box captioned Rs232tavrel is up"
xdotool key Return
until_so "! shown '^Rs232tavrel\$'" || { echo "the error box did not close" >&2; exit 1; }
kill -0 "$app"
shown '^RS232 Tavrel$'
echo "the program carries on after the box"
