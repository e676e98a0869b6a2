#!/usr/bin/env bash
# Runs a test on a real X server under a desktop's theme through Qt's GTK3 platform theme:
# THEME is "dark" (Adwaita dark) or "light" (Adwaita).
#
#   WithDesktopTheme.sh THEME COMMAND...
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
theme=$1
shift
start_xserver
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$(mktemp -d)
export QT_QPA_PLATFORMTHEME=gtk3 DESKTOP_THEME_UNDER_TEST=$theme DESKTOP_STYLE=fusion
export GTK_THEME=Adwaita$([ "$theme" = dark ] && echo :dark)
"$@"
