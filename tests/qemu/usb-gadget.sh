# Sourced by the scripts that run in the emulated PC with a USB serial chip on its dummy USB
# controller: the chip made in configfs as a gadget, plugged in and pulled out there, and
# usbmon's record of every control request that the host sends it, cut into steps by markers.
# Needs $ports, the GuestPorts program, and $usbchip, the UsbChip program.
source "$(dirname "${BASH_SOURCE[0]}")/trace.sh"

gadget=/sys/kernel/config/usb_gadget/chip
functionfs=/dev/ffs-chip
record=/tmp/usbmon
chip_inputs=/tmp/chip.in

# Makes the chip: KIND VENDOR PRODUCT BCDDEVICE MANUFACTURER PRODUCT_NAME SERIAL, where KIND is
# acm for the kernel's own CDC ACM function, else a chip of UsbChip's; an empty MANUFACTURER or
# SERIAL gives none, as many cheap adapters have none.
make_chip() {
    mount -t configfs none /sys/kernel/config
    mkdir "$gadget" "$gadget/strings/0x409" "$gadget/configs/c.1"
    echo "$2" >"$gadget/idVendor"
    echo "$3" >"$gadget/idProduct"
    echo "$4" >"$gadget/bcdDevice"
    echo 0x0200 >"$gadget/bcdUSB"
    [ -z "$5" ] || echo "$5" >"$gadget/strings/0x409/manufacturer"
    echo "$6" >"$gadget/strings/0x409/product"
    [ -z "$7" ] || echo "$7" >"$gadget/strings/0x409/serialnumber"
    if [ "$1" = acm ]; then
        mkdir "$gadget/functions/acm.0"
        ln -s "$gadget/functions/acm.0" "$gadget/configs/c.1/"
    else
        mkdir "$gadget/functions/ffs.chip" "$functionfs"
        ln -s "$gadget/functions/ffs.chip" "$gadget/configs/c.1/"
        mount -t functionfs chip "$functionfs"
        # Before anything else in the guest when a request comes: some drivers wait only
        # 100 ms for the answer, as a chip gives it at once. What the far end's lines do comes
        # through a pipe that the chip holds open for writing too, so that it never reads its end.
        mkfifo "$chip_inputs"
        chrt --fifo 10 "$usbchip" "$1" "$functionfs" <>"$chip_inputs" >/tmp/chip.log 2>&1 &
        wait_for "the chip's interface described" "[ -e $functionfs/ep1 ]"
    fi
}

# Sets the far end's inputs on a chip of UsbChip's: those named (cts, dsr, dcd, ri) on, the others
# off.
far_end() { echo "inputs $*" >"$chip_inputs"; }

# The dummy controller's bus, as usbmon and usbfs number it.
dummy_bus() {
    local hub
    hub=$(dirname "$(grep -l '^Dummy host controller$' /sys/bus/usb/devices/usb*/product)")
    cat "$hub/busnum"
}

# Records every request on the dummy controller's bus from here on.
start_record() {
    mount -t debugfs none /sys/kernel/debug 2>/dev/null
    cat "/sys/kernel/debug/usb/usbmon/$(dummy_bus)u" >"$record" &
}

# Writes the gadget's UDC file, as plugging in or pulling out does: VALUE WHAT. A kernel that
# blocks the write ends the guest within the step's bound, with its record, not at the guest's.
udc() {
    echo "$1" >"$gadget/UDC" &
    local writer=$!
    wait_until "! kill -0 $writer 2>/dev/null" || give_up "$2: the kernel blocks the gadget's UDC write"
    wait "$writer"
}
plug() { udc dummy_udc.0 "plugged in"; }
unplug() { udc "" "pulled out"; }

# A marker in the record: an upper-case letter as a step starts, "." once it is over. It is a
# request to the bus's root hub, which is there whether the chip is plugged in or not.
usbmark() {
    local root wvalue marks
    root=$(printf '/dev/bus/usb/%03d/001' "$(dummy_bus)")
    wvalue=$(printf '%04x' "'$1")
    marks=$(grep -c " s 80 00 $wvalue " "$record")
    "$ports" usbmark "$root" "0x$wvalue" || give_up "the marker $1"
    wait_for "the marker $1 recorded" "[ \$(grep -c ' s 80 00 $wvalue ' $record) -gt $marks ]"
}

# The requests of each step in the record, as "TYPE REQUEST VALUE INDEX[ DATA]; " each, sent to
# the chip, whatever its address: STEP... with expected[STEP] (an extended pattern where it
# holds a * or a !) and what[STEP]; returns 1 when any step differs.
check_record() {
    local step tag
    declare -A seen=()
    while read -r tag rest; do
        if [ "$tag" = mark ]; then
            rest=$(printf "\\x${rest:2}")
            if [ "$rest" = . ]; then step=; else step=$rest; seen[$step]=""; fi
        elif [ -n "${step:-}" ]; then
            seen[$step]+="$rest; "
        fi
    done < <(awk '$3 == "S" && $4 ~ /^C[io]:/ && $5 == "s" {
                      split($4, address, ":")
                      if (address[3] == "001") {
                          if ($6 == "80" && $7 == "00" && $8 != "0000") print "mark", $8
                          next
                      }
                      data = ""
                      if ($12 == "=") for (i = 13; i <= NF; i++) data = data $i
                      print "request", $6, $7, $8, $9 (data == "" ? "" : " " data)
                  }' "$record")
    # The window's reads of a driver that gives no news may come anywhere in its steps.
    if [ -n "${polled:-}" ]; then
        for step in "${!seen[@]}"; do
            [[ $window_steps == *"$step"* ]] || continue
            seen[$step]=${seen[$step]//"$polled"/}
            expected[$step]=${expected[$step]//"$polled"/}
        done
    fi
    compare_steps "$@"
}
