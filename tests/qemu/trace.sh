# Sourced by the emulated-PC tests: QEMU's own record of every UART register access and every
# control request that the host sends its USB serial adapter (requests for data from it, such as
# its modem status, change nothing and are left out), cut into steps by the markers that the guest wrote
# to the debug console (an upper-case letter as a step starts, "." once it is over), against
# what each step should show.
#
#   check_trace TRACE STEP...   with the arrays expected[STEP] (accesses as "read PORT VALUE; "
#                               and "write PORT VALUE; ", reads giving the value read; requests
#                               as "control REQUEST VALUE; "; an extended pattern where it holds
#                               a * or a !) and
#                               what[STEP] (the step's name); returns 1 when any step differs
check_trace() {
    local trace=$1 step kind addr value name marker
    shift
    declare -A seen=()
    step=
    while read -r kind addr value name; do
        if [ "$name" = "'isa-debugcon'" ]; then
            marker=$(printf "\\x${value#0x}")
            if [ "$marker" = . ]; then step=; else step=$marker; seen[$step]=""; fi
        elif [ -n "$step" ]; then
            seen[$step]+="${kind#memory_region_ops_} $addr $value; "
        fi
    done < <(awk '$NF == "'"'serial'"'" || $NF == "'"'isa-debugcon'"'" {print $1, $7, $9, $NF}
                  $1 == "usb_serial_handle_control" && $6 !~ /^0x[89a-f]...,$/ {
                      sub(",", "", $6); print "control", $6, $8, "usb"}' \
                 "$trace")

    echo "== QEMU's record"
    compare_steps "$@"
}

# Each STEP's record in the caller's seen[STEP] against expected[STEP], named by what[STEP];
# returns 1 when any differs.
compare_steps() {
    local step failed=0
    shopt -s extglob
    for step in "$@"; do
        # shellcheck disable=SC2053 # a pattern where the step's requests are not all known
        if [[ ${seen[$step]-missing} == ${expected[$step]} ]]; then
            echo "ok   ${what[$step]}: ${seen[$step]:-nothing}"
        else
            echo "FAIL ${what[$step]}: ${seen[$step]-no such step}, not ${expected[$step]:-nothing}"
            failed=1
        fi
    done
    return $failed
}

# Whether WRITTEN, a step's values written to Modem Control in order, is not empty, each value
# with the bits of MASK as in VALUE, and its last with DTR and RTS as in WANTED.
#   writes_keep WRITTEN MASK VALUE WANTED
writes_keep() {
    local value
    [ -n "$1" ] || return 1
    for value in $1; do (((value & $2) == $3)) || return 1; done
    (((${1##* } & 3) == $4))
}
