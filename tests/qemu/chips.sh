# Sourced by chip-in-guest: each USB serial chip as the rig makes it, and the control requests
# that its kernel driver sends at each step, as usbmon recorded them.
#
#   describe_chip CHIP   sets made (make_chip's arguments), device, listing (what the list says
#                        of it after its name), adapter (what a box calls it), break (works or
#                        refused), and expected[STEP] with what[STEP]

# CDC's SET_CONTROL_LINE_STATE with both lines' state, DTR in bit 0 and RTS in bit 1, into the
# caller's variables.
cdc_lines() {
    both_on="21 22 0003 0000" both_off="21 22 0000 0000" only_rts="21 22 0002 0000"
    rts_on="21 22 0002 0000" rts_off="21 22 0000 0000"
    dtr_on="21 22 0001 0000" dtr_off="21 22 0000 0000"
}

describe_chip() {
    declare -gA expected what
    what=([L]="listing it" [S]="start-up" [P]="choosing it"
        [A]="the first click, RTS on: the driver's open raising both, both put back off, RTS on"
        [B]="RTS off" [C]="DTR on" [D]="DTR off" [E]="TxD on: break" [F]="TxD off"
        [U]="pulled out" [R]="plugged in again: the driver's own requests"
        [G]="the next click, RTS on: opened afresh, both put back off, RTS on"
        [V]="pulled out again" [W]="a click while it is out"
        [X]="plugged in again: the driver's own requests"
        [Y]="the next click, RTS on again: opened afresh, DTR put back off, RTS on as shown, RTS on"
        [Q]="closing the window")
    break=works
    local again=unset both_on both_off only_rts
    case $1 in
    ft232r)
        made=(ft232r 0x0403 0x6001 0x0600 FTDI "FT232R USB UART" A50285BI)
        device=/dev/ttyUSB0
        listing="FT232R USB UART · FTDI · serial number A50285BI"
        adapter="FT232R USB UART (FTDI)"
        # SET_MODEM_CTRL: DTR in bit 0, RTS in bit 1, each with its mask in the byte above;
        # SET_DATA with the break in bit 14, once the modem status says all is sent.
        local set="40 01"; both_on="40 01 0303 0000" both_off="40 01 0300 0000"
        rts_on="$set 0202 0000" rts_off="$set 0200 0000" dtr_on="$set 0101 0000"
        dtr_off="$set 0100 0000" only_rts="$set 0100 0000"
        break_on="c0 05 0000 0000; 40 04 4008 0000" break_off="40 04 0008 0000"
        # Closing only asks whether all is sent.
        closed="c0 05 0000 0000; "
        ;;
    cp2102)
        made=(cp2102 0x10c4 0xea60 0x0100 "Silicon Labs" "CP2102 USB to UART Bridge Controller" 0001)
        device=/dev/ttyUSB0
        listing="CP2102 USB to UART Bridge Controller · Silicon Labs · serial number 0001"
        adapter="CP2102 USB to UART Bridge Controller (Silicon Labs)"
        # SET_MHS to the interface, as FTDI's; SET_BREAK once the status says all is sent.
        # Closing purges and disables the UART.
        local set="41 07"; both_on="41 07 0303 0000" both_off="41 07 0300 0000"
        rts_on="$set 0202 0000" rts_off="$set 0200 0000" dtr_on="$set 0101 0000"
        dtr_off="$set 0100 0000" only_rts="$set 0100 0000"
        break_on="c1 10 0000 0000; 41 05 0001 0000" break_off="41 05 0000 0000"
        closed="c1 10 0000 0000; 41 12 000f 0000; 41 00 0000 0000; "
        ;;
    ch340)
        made=(ch340 0x1a86 0x7523 0x0264 "" "USB Serial" "")
        device=/dev/ttyUSB0
        listing="USB Serial"
        adapter="USB Serial"
        # MODEM_CTRL with every line's state, inverted: DTR is bit 5, RTS bit 6. The break
        # rewrites register 0x05 and the line control, read first.
        both_on="40 a4 ff9f 0000" both_off="40 a4 ffff 0000"
        rts_on="40 a4 ffbf 0000" rts_off="40 a4 ffff 0000" dtr_on="40 a4 ffdf 0000"
        dtr_off="40 a4 ffff 0000" only_rts="40 a4 ffbf 0000"
        break_on="c0 95 1805 0000; 40 9a 1805 8300" break_off="c0 95 1805 0000; 40 9a 1805 c301"
        closed=""
        ;;
    pl2303)
        made=(pl2303 0x067b 0x2303 0x0300 "Prolific Technology Inc." "USB-Serial Controller" "")
        device=/dev/ttyUSB0
        listing="USB-Serial Controller · Prolific Technology Inc."
        adapter="USB-Serial Controller (Prolific Technology Inc.)"
        # SET_CONTROL_REQUEST, as CDC's; BREAK_REQUEST.
        cdc_lines
        break_on="21 23 ffff 0000" break_off="21 23 0000 0000"
        # Closing ends a break.
        closed="21 23 0000 0000; "
        ;;
    acm)
        made=(acm 0x2e8a 0x000a 0x0100 "Raspberry Pi" "Pico" E6614C311B4A8B2D)
        device=/dev/ttyACM0
        listing="Pico · Raspberry Pi · serial number E6614C311B4A8B2D"
        adapter="Pico (Raspberry Pi)"
        # The gadget declares no break, so the driver refuses it and sends nothing.
        cdc_lines
        break=refused break_on="" break_off="" closed=""
        # A line switched to the state it has already sends nothing.
        again=""
        ;;
    esac
    # The driver's open is its own, so only its raise and what follows are checked there.
    expected=([L]="" [S]="" [P]="" [U]="" [V]="" [W]="" [R]="*" [X]="*" [Q]="$closed"
        [A]="*$both_on; *$both_off; $rts_on; " [B]="$rts_off; " [C]="$dtr_on; " [D]="$dtr_off; "
        [E]="${break_on:+$break_on; }" [F]="${break_off:+$break_off; }"
        [G]="*$both_on; *$both_off; $rts_on; "
        [Y]="*$both_on; *$only_rts; $again$again")
    [ "$again" != unset ] || expected[Y]="*$both_on; *$only_rts; $rts_on; $rts_on; "
}
