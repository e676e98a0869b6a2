# Sourced by chip-in-guest: each USB serial chip as the rig makes it, and the control requests
# that its kernel driver sends at each step, as usbmon recorded them.
#
#   describe_chip CHIP   sets made (make_chip's arguments), device, listing (what the list says
#                        of it after its name), adapter (what a box calls it), break (works or
#                        refused), state_after_h and state_after_k (what the command reads of
#                        RTS and DTR after those steps), and expected[STEP] with what[STEP]
#
# While the window holds the port, it reads the inputs once as it opens it (a request on the
# drivers that ask the chip), then only on the driver's news; where a driver gives none, the
# window reads them ten times a second, and those reads may come anywhere in its steps.
#
# A port's first open after the chip is plugged in raises both lines; the hang-up speed, B0, is
# then stored, which the driver answers with hang_up, and the click switches RTS on. Later opens
# raise nothing, but an open of the port while nothing holds it sends reopen, which lowers
# lines on most drivers. The CP210x's driver cannot keep B0, so there every open raises both,
# and the command puts back what it does not name.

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
        [A]="the first click, RTS on: the driver's open raising both, B0 stored, RTS on, the inputs read"
        [B]="RTS off" [C]="DTR on" [D]="DTR off" [E]="TxD on: break" [F]="TxD off"
        [U]="pulled out" [R]="plugged in again: the driver's own requests"
        [G]="the next click, RTS on: opened afresh, as at the first"
        [V]="pulled out again" [W]="a click while it is out"
        [X]="plugged in again: the driver's own requests"
        [Y]="the next click, RTS on again: as the first"
        [Z]="the command, DTR on, while the window holds it: nothing raised"
        [Q]="closing the window"
        [H]="the next run, RTS off, nothing holding it: nothing raised"
        [I]="the next, reading the lines: nothing raised"
        [T]="a run holding it: nothing raised" [J]="the next run, DTR on: DTR on alone"
        [K]="the next, RTS on: RTS on alone" [M]="the next, reading the lines: nothing sent"
        [N]="the holding run told to end: its close"
        [O]="pulled out and plugged in again, to be new"
        [a]="kept: the first run, RTS on: the keeper's open raising both, B0 stored, RTS on"
        [b]="kept: the next run, DTR on: one request, RTS kept on"
        [c]="kept: the next, reading the lines: no open"
        [d]="kept: the window started and the port chosen: its lines read, no open"
        [e]="kept: DTR clicked off: one request, RTS kept on"
        [f]="kept: the window closed: nothing" [g]="kept: started again, DTR clicked on: one request"
        [h]="kept: pulled out: the keeper lets go" [i]="kept: plugged in again, under its name"
        [j]="kept: a run, RTS on: a new keeper's open, as the first"
        [k]="kept: let go of: the last close"
        [l]="a preset, RTS off and DTR on: nothing sent" [m]="pulled out"
        [n]="plugged in: the keeper's open raising both, B0 stored, the preset's lines"
        [o]="the window started and the port chosen: its lines read, no open"
        [p]="the next run, RTS on: one request" [q]="the next, reading the lines: no open"
        [r]="pulled out and plugged in again: set up again"
        [s]="plugged in with no keeper running: the driver's own requests"
        [t]="the session's keeper started: it sets up the chip already plugged in"
        [u]="the preset taken away: nothing sent"
        [v]="pulled out and plugged in again: the driver's own requests, nothing opens it")
    # The steps in which the window runs.
    window_steps=SPABCDEFURGVWXYZQdefgo
    state_after_h="rts off dtr off" state_after_k="rts on dtr on" status="" click=unset polled=""
    break=works
    local both_on both_off only_rts hang_up reopen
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
        closed="c0 05 0000 0000; " status="c0 05 0000 0000; "
        # At B0 the driver turns flow control off and drops both lines; raw mode keeps XON/XOFF
        # off. Every open while nothing holds the port resets the chip, sets it up, and so drops
        # both.
        hang_up="40 02 0000 0000; $both_off; 40 02 0000 0000; $status"
        reopen="40 00 0000 0000; 40 04 0008 0000; $hang_up"
        reopen=${reopen%"$status"}
        expected=([Z]="$dtr_on; " [H]="$reopen$rts_off; $closed" [I]="$reopen$status$closed"
            [T]="$reopen" [J]="$dtr_on; " [K]="$rts_on; " [M]="$status")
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
        closed="c1 10 0000 0000; 41 12 000f 0000; 41 00 0000 0000; " status="c1 08 0000 0000; "
        # The driver gives no news of the inputs.
        polled=$status
        # B0 stores 300 baud (2c010000), and raw mode turns XON/XOFF off (GET_FLOW, SET_FLOW);
        # then 9600 (80250000) goes back, and the driver's open raises both at every open: the
        # lines not named are put back off.
        hang_up="41 1e 0000 0000 2c010000; 41 03 0800 0000; c1 14 0000 0000; "
        hang_up+="41 13 0000 0000 01000000400000000000000000000000; 41 1e 0000 0000 80250000; "
        hang_up+="41 03 0800 0000; $status$dtr_off; "
        local raised="$both_on; $status"
        expected=([Z]="$raised$rts_off; $dtr_on; " [H]="*$raised$dtr_off; $rts_off; $closed"
            [I]="*${raised}41 07 0300 0000; $status$closed" [T]="*${raised}41 07 0300 0000; "
            [J]="$raised$rts_off; $dtr_on; " [K]="$raised$dtr_off; $rts_on; "
            [M]="${raised}41 07 0300 0000; $status")
        state_after_k="rts off dtr off"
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
        # Every open while nothing holds the port drops both and reads the status.
        hang_up="$both_off; " reopen="$both_off; c0 95 0706 0000; "
        expected=([Z]="$both_on; " [H]="$reopen$rts_off; " [I]="$reopen" [T]="$reopen"
            [J]="$dtr_on; " [K]="$both_on; " [M]="")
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
        # The driver reads and writes the line coding and its vendor registers at B0 as at any
        # setting, its flow control register 0 as the port is raw (0xc0, XON/XOFF, before).
        # Every open while nothing holds the port sets it up again, and drops both lines where
        # either is on.
        local vendor="c0 01 0080 0000; 40 01 0000 0000; "
        hang_up="a1 21 0000 0000; $both_off; $vendor"
        reopen="40 01 0008 0000; 40 01 0009 0000; a1 21 0000 0000; 21 20 0000 0000 80250000000008; "
        expected=([Z]="$both_on; " [H]="$reopen$both_off; $vendor$rts_off; $closed"
            [I]="$reopen$vendor$closed" [T]="$reopen$vendor" [J]="$dtr_on; " [K]="$both_on; "
            [M]="")
        ;;
    acm)
        made=(acm 0x2e8a 0x000a 0x0100 "Raspberry Pi" "Pico" E6614C311B4A8B2D)
        device=/dev/ttyACM0
        listing="Pico · Raspberry Pi · serial number E6614C311B4A8B2D"
        adapter="Pico (Raspberry Pi)"
        # The gadget declares no break, so the driver refuses it and sends nothing.
        cdc_lines
        break=refused break_on="" break_off="" closed=""
        # B0 drops DTR alone, as does every open while nothing holds the port where DTR is on.
        # A line switched to the state it has already sends nothing: the first click's RTS.
        hang_up="$only_rts; " click=""
        expected=([Z]="$both_on; " [H]="$only_rts; $rts_off; " [I]="" [T]="" [J]="$dtr_on; "
            [K]="$both_on; " [M]="")
        ;;
    esac
    [ "$click" != unset ] || click="$rts_on; "
    # Drivers that send one line's state alone, and those that send both lines' state.
    local joining=$dtr_on leaving=$dtr_off joining_rts=$rts_on
    case $1 in ch340 | pl2303 | acm) joining=$both_on leaving=$rts_on joining_rts=$both_on ;; esac
    # The driver's own open before its raise at a port's first open is not checked.
    local first="*$both_on; $hang_up$click"
    # A preset of RTS off and DTR on, set up at plug-in as a first open is, without a switch:
    # what B0 leaves differing from it is put back.
    local preset_hang_up=$hang_up preset_set="$dtr_on; "
    case $1 in
    cp2102) preset_hang_up=${hang_up%"$dtr_off; "} preset_set="$rts_off; " ;;
    acm) preset_set="$rts_off; $dtr_on; " ;;
    esac
    local preset="*$both_on; $preset_hang_up$preset_set" own="!(*$both_on*)"
    expected+=([l]="" [m]="" [n]="$preset" [o]="$status" [p]="$joining_rts; " [q]="$status"
        [r]="$preset" [s]="$own" [t]="$preset" [u]="" [v]="$own")
    expected+=([O]="*" [a]="$first" [b]="$joining; " [c]="$status" [d]="$status"
        [e]="$leaving; " [f]="" [g]="$status$joining; " [h]="" [i]="*" [j]="$first"
        [k]="$closed")
    expected+=([L]="" [S]="" [P]="" [U]="" [V]="" [W]="" [R]="*" [X]="*" [Q]="$closed"
        [A]="$first$status" [B]="$rts_off; " [C]="$dtr_on; " [D]="$dtr_off; "
        [E]="${break_on:+$break_on; }" [F]="${break_off:+$break_off; }" [G]="$first$status"
        [Y]="$first$status" [N]="$closed")
}
