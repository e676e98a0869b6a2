# Shared by the project's scripts: what each needs from Debian, and how to get it.

BUILD_PACKAGES=(cmake make g++ pkgconf qt6-base-dev libcap-dev libseccomp-dev libudev-dev
                libgnutls28-dev libavahi-client-dev)
RUN_PACKAGES=(qt6-qpa-plugins fonts-liberation libcap2-bin)
TEST_PACKAGES=(clang-format libcap2-bin xvfb xdotool libx11-dev imagemagick qemu-system-x86
               busybox-static dpkg-dev desktop-file-utils at-spi2-core dbus-daemon lintian
               appstream appstream-compose librsvg2-bin umockdev libumockdev-dev
               qt6-gtk-platformtheme openssl systemd)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs only what is missing, so that a second run neither asks for root nor touches apt.
install_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return
    # Another apt at work, as unattended upgrades are, is waited for.
    as_root apt-get update -qq -o DPkg::Lock::Timeout=600
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 \
        "${missing[@]}"
}

# Runs a command with CAP_SYS_RAWIO gone from the bounding set, as the invoking user, so that
# nothing it starts can ever reach a real I/O port.
without_rawio() {
    if [ "$(id -u)" -eq 0 ]; then
        capsh --drop=cap_sys_rawio -- -c 'exec "$@"' without-rawio "$@"
    else
        sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR \
            capsh --drop=cap_sys_rawio --user="$(id -un)" -- -c 'exec "$@"' without-rawio "$@"
    fi
}

# Starts a private X server for the scripts' and tests' real windows and exports its DISPLAY;
# it is ended with the calling shell. Takes Xvfb's own options. Keys do not repeat: on a loaded
# machine a key sent by xdotool can stay down long enough to repeat, and press a button twice.
start_xserver() {
    local dir deadline=$((SECONDS + 120))
    dir=$(mktemp -d)
    Xvfb -displayfd 3 -nolisten tcp -noreset -r -screen 0 800x600x24 "$@" 3>"$dir/display" 2>/dev/null &
    XSERVER_PID=$!
    trap 'kill "$XSERVER_PID" 2>/dev/null' EXIT
    # Up to two minutes by the clock: an emulated PC on a loaded machine starts it slowly.
    while [ "$SECONDS" -lt "$deadline" ]; do
        if [ -s "$dir/display" ] && DISPLAY=":$(cat "$dir/display")" && export DISPLAY &&
            xdotool getdisplaygeometry >/dev/null 2>&1; then
            rm -rf "$dir"
            return
        fi
        sleep 0.05
    done
    rm -rf "$dir"
    echo "the X server did not start" >&2
    return 1
}
