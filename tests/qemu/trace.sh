# Sourced by the emulated-PC tests: QEMU's own record of every UART register access, cut into
# steps by the markers that the guest wrote to the debug console (an upper-case letter as a
# step starts, "." once it is over), against what each step should show.
#
#   check_trace TRACE STEP...   with the arrays expected[STEP] (accesses as "read PORT VALUE; "
#                               and "write PORT VALUE; ", reads giving the value read) and
#                               what[STEP] (the step's name); returns 1 when any step differs
check_trace() {
    local trace=$1 step kind addr value name marker failed=0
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
    done < <(awk '$NF == "'"'serial'"'" || $NF == "'"'isa-debugcon'"'" {print $1, $7, $9, $NF}' "$trace")

    echo "== QEMU's record of the UARTs"
    for step in "$@"; do
        if [ "${seen[$step]-missing}" = "${expected[$step]}" ]; then
            echo "ok   ${what[$step]}: ${expected[$step]:-no access}"
        else
            echo "FAIL ${what[$step]}: ${seen[$step]-no such step}, not ${expected[$step]:-no access}"
            failed=1
        fi
    done
    return $failed
}
