# Sourced by the scripts that run in the emulated PC: steps framed by markers in QEMU's trace,
# and what they look at without touching a UART. Needs $ports, the GuestPorts program.

# A marker: an upper-case letter as a step starts, "." once it is over.
mark() { "$ports" mark "$(printf '%d' "'$1")"; }

# Checks a register, outside any step: PORT VALUE WHAT.
check() {
    local port=$1 want=$2 what=$3 got
    got=$("$ports" peek "$port")
    if [ "$got" = "$want" ]; then echo "ok   $what"; else
        echo "FAIL $what: $port holds $got, not $want"
        failed=1
    fi
}

# The red pixels of a part of a screenshot of the window: IMAGE [CTS|DSR|DCD|RI], the captions
# unless a lamp is named. The parts are where the window's layout puts them, at 457 by 177, in
# proportion.
red_in() {
    local width height part=(0 0 457 65)
    read -r width height < <(identify -format '%w %h' "$1")
    case ${2:-} in
    CTS) part=(120 88 77 23) ;;
    DSR) part=(202 88 77 23) ;;
    DCD) part=(284 88 77 23) ;;
    RI) part=(366 88 77 23) ;;
    esac
    convert "$1" -crop "$((part[2] * width / 457))x$((part[3] * height / 177))+$((part[0] * width / 457))+$((part[1] * height / 177))" \
        -fill black +opaque '#FF0000' -fill white -opaque '#FF0000' \
        -format '%[fx:int(mean*w*h+0.5)]' info:
}
# The same, of the window as it shows now: WINDOW [CTS|DSR|DCD|RI].
red_pixels() {
    local image count
    image=$(mktemp)
    import -window "$1" "png:$image" 2>/dev/null
    count=$(red_in "$image" "${2:-}")
    rm -f "$image"
    echo "$count"
}
# The lamps lit, by name, from one screenshot, as an emulated PC is slow to take one: WINDOW.
lamps_lit() {
    local image lamp lit=()
    image=$(mktemp)
    import -window "$1" "png:$image" 2>/dev/null
    for lamp in CTS DSR DCD RI; do
        [ "$(red_in "$image" "$lamp")" -lt 20 ] || lit+=("$lamp")
    done
    rm -f "$image"
    echo "${lit[*]:-none}"
}

# Waits, without touching a UART, until a condition holds: CONDITION [SECONDS], two minutes by
# the clock unless told, as an emulated PC on a loaded machine can be slow.
wait_until() {
    local deadline=$((SECONDS + ${2:-120}))
    until eval "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
# The same for a step: WHAT CONDITION. A step not reached ends the guest at once, as every step
# after it would only wait in vain.
wait_for() {
    wait_until "$2" || give_up "$1"
}

# Where the program's output goes, for give_up to show.
program_log=/tmp/program.log

# Ends the guest with what the screen and the program showed: WHAT was not reached.
give_up() {
    local shown
    echo "FAIL $1: not reached in time; the guest ends here"
    echo "== the windows shown, and the one with the focus"
    for shown in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
        echo "     $shown: $(xdotool getwindowname "$shown" 2>&1)"
    done
    echo "     focus: $(xdotool getwindowfocus 2>&1)"
    echo "== the program's output"
    sed 's/^/     /' "$program_log" 2>/dev/null
    # What else a script has to show, such as its record so far.
    if declare -F also_on_give_up >/dev/null; then also_on_give_up; fi
    echo "== the screen, a PNG in base64"
    import -window root png:- 2>/dev/null | base64 -w 0
    echo
    echo "== end of the screen"
    exit 1
}

window_of() { timeout 120 xdotool search --sync --onlyvisible --pid "$1" --name "$2" | head -1; }

# Starts the program, its output kept for give_up, and waits for its window: sets app and
# window.
start_program() {
    "$@" 2>"$program_log" &
    app=$!
    window=$(window_of "$app" '^RS232 Tavrel$')
    [ -n "$window" ] || give_up "the program's window"
}

# Whether the program waits for its next event, blocked in poll with nothing left to do.
idle() {
    case $(cut -d' ' -f1 "/proc/$app/syscall" 2>/dev/null) in
    7 | 271) return 0 ;;
    esac
    return 1
}
# The program has done with what it was sent: idle, and still so a moment later.
settled() { idle && sleep 0.2 && idle; }

# The window's picture, as a checksum.
picture() { import -window "$window" rgb:- 2>/dev/null | md5sum; }

# Gives the window the focus and sends it keys that choose a port: returns once it shows the
# choice and has settled.
choose() {
    local before
    before=$(picture)
    timeout 60 xdotool windowfocus --sync "$window" key "$@" || give_up "the focus, for $*"
    wait_for "the choice shown, after $*" '[ "$(picture)" != "$before" ] && settled'
}

# Whether no port keeper of $XDG_RUNTIME_DIR's runs any more.
keeper_gone() { ! pgrep -f "rs232tavrel-keeper $XDG_RUNTIME_DIR/" >/dev/null; }

# Gives QEMU's machine protocol a command, where the guest was started with GUEST_QMP=1, and
# waits until it has been carried over.
qmp() {
    local results
    results=$(sed -n 's/.*rs232tavrel.results=\([^ ]*\).*/\1/p' /proc/cmdline)
    echo "$1" >"$results/qmp.new"
    mv "$results/qmp.new" "$results/qmp"
    wait_until "[ ! -e '$results/qmp' ]"
}

# Installs Debian's ser2net from FILES (see ser2net-files) into the guest's overlay, and starts it
# on /tmp/ser2net.yaml, which the caller wrote: sets server, and waits until PORT listens.
#   ser2net_up FILES PORT
ser2net_up() {
    cp -a "$1"/usr/. /usr/
    mkdir -p /run/lock
    # With the loopback interface alone, a resolver asked for configured addresses only finds
    # none, not even 127.0.0.1, and ser2net asks so: an address of the documentation's, on lo,
    # is one.
    busybox ip link set lo up
    busybox ip addr add 192.0.2.1/32 dev lo
    ser2net -n -c /tmp/ser2net.yaml >/tmp/ser2net.log 2>&1 &
    server=$!
    # Listening, as the kernel's table of sockets says: a probe's connection would open the
    # device.
    wait_for "ser2net listening" "grep -q ':$(printf '%04X' "$2") 00000000:0000 0A' /proc/net/tcp"
}
