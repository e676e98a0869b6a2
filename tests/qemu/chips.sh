# Sourced by chip-in-guest: each USB serial chip as the rig makes it, and the control requests
# that its kernel driver sends at each step, as usbmon recorded them.
#
#   describe_chip CHIP   sets made (make_chip's arguments), device, listing (what the list says
#                        of it after its name), adapter (what a box calls it), break (works or
#                        refused), and expected[STEP] with what[STEP]

describe_chip() {
    declare -gA expected what
    what=([L]="listing it" [S]="start-up" [P]="choosing it"
        [A]="the first click, RTS on: the driver's open, DTR and RTS put back off, RTS on"
        [B]="RTS off" [C]="DTR on" [D]="DTR off" [E]="TxD on: break" [F]="TxD off"
        [U]="pulled out" [R]="plugged in again" [G]="the next click, RTS on: opened afresh"
        [V]="pulled out again" [W]="a click while it is out" [X]="plugged in again"
        [Y]="the next click, RTS off: opened afresh" [Q]="closing the window")
    expected=([L]="" [S]="" [P]="" [U]="" [V]="" [W]="" [Q]=""
        [A]="*" [B]="*" [C]="*" [D]="*" [E]="*" [F]="*" [R]="*" [G]="*" [X]="*" [Y]="*")
    break=works
    case $1 in
    ft232r)
        made=(ft232r 0x0403 0x6001 0x0600 FTDI "FT232R USB UART" A50285BI)
        device=/dev/ttyUSB0
        listing="FT232R USB UART · FTDI · serial number A50285BI"
        adapter="FT232R USB UART (FTDI)"
        ;;
    cp2102)
        made=(cp2102 0x10c4 0xea60 0x0100 "Silicon Labs" "CP2102 USB to UART Bridge Controller" 0001)
        device=/dev/ttyUSB0
        listing="CP2102 USB to UART Bridge Controller · Silicon Labs · serial number 0001"
        adapter="CP2102 USB to UART Bridge Controller (Silicon Labs)"
        ;;
    ch340)
        made=(ch340 0x1a86 0x7523 0x0264 "" "USB Serial" "")
        device=/dev/ttyUSB0
        listing="USB Serial"
        adapter="USB Serial"
        ;;
    pl2303)
        made=(pl2303 0x067b 0x2303 0x0300 "Prolific Technology Inc." "USB-Serial Controller" "")
        device=/dev/ttyUSB0
        listing="USB-Serial Controller · Prolific Technology Inc."
        adapter="USB-Serial Controller (Prolific Technology Inc.)"
        ;;
    acm)
        made=(acm 0x2e8a 0x000a 0x0100 "Raspberry Pi" "Pico" E6614C311B4A8B2D)
        device=/dev/ttyACM0
        listing="Pico · Raspberry Pi · serial number E6614C311B4A8B2D"
        adapter="Pico (Raspberry Pi)"
        break=refused
        ;;
    esac
}
