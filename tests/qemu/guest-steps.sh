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

red_pixels() {
    import -window "$1" png:- 2>/dev/null |
        convert - -fill black +opaque '#FF0000' -fill white -opaque '#FF0000' \
            -format '%[fx:int(mean*w*h+0.5)]' info:
}

# Waits, without touching a UART, until a condition on the screen holds: up to a minute, as an
# emulated PC on a loaded machine can be slow.
wait_until() {
    local i
    for i in $(seq 600); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}
# The same, a failed check when it never holds: WHAT CONDITION.
wait_for() {
    wait_until "$2" && return 0
    echo "FAIL $1: timed out"
    failed=1
}

window_of() { xdotool search --sync --onlyvisible --pid "$1" --name "$2" | head -1; }

# Gives QEMU's machine protocol a command, where the guest was started with GUEST_QMP=1, and
# waits until it has been carried over.
qmp() {
    local results
    results=$(sed -n 's/.*rs232tavrel.results=\([^ ]*\).*/\1/p' /proc/cmdline)
    echo "$1" >"$results/qmp.new"
    mv "$results/qmp.new" "$results/qmp"
    wait_until "[ ! -e '$results/qmp' ]"
}
