#!/usr/bin/env bash
# Runs a command as a program on the desktop that a screen reader watches: on a private X server,
# with a session bus of its own and the accessibility bus on it, and Qt's bridge to that bus
# kept on, as it is when assistive technology runs.
#
#   WithAccessibilityBus.sh COMMAND...
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
runtime=$(mktemp -d)
start_xserver
trap 'kill "$XSERVER_PID" 2>/dev/null; rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
dbus-run-session -- sh -c '/usr/libexec/at-spi-bus-launcher --launch-immediately & "$@"' \
    with-accessibility-bus "$@" 2> >(grep -v -e 'fd limit' -e 'org.a11y' -e 'SpiRegistry' >&2)
