| The demo player's system ROM, all our own: OS-9 style module headers (a "kernel" among them,
| so that the ROM is identified by the rules and makes itself the reset vector base) in front of
| a bare-metal program for an SCC68070 board with a VDSC, a CDIC and an NVR (demo.brd). The
| program
|   - counts its boots in the NVRAM and prints a banner on the 68070 UART (the serial console);
|   - shows a CLUT8 picture of diagonal colour bands on plane A with a 16 x 16 cursor;
|   - moves the cursor by itself on every field until the pointer (the 68070's I2C pointing
|     device) reports a position, then follows the pointer; a button press prints the position
|     and changes the cursor's colour;
|   - plays the tune of the demo disc through the CDIC (file 1, audio channel 0), again every
|     seven seconds.
| The ROM is linked at $400000 (cdidemo.rom in demo.brd).

        .equ    RAM_TOP, 0x0007FFF0
        .equ    FIELDS, 0x0007F000      | fields counted by the interrupt handler
        .equ    POINTED, 0x0007F004     | non-zero once the pointer reported a position
        .equ    CURSOR_X, 0x0007F008    | cursor position (half-pixels, active line)
        .equ    CURSOR_Y, 0x0007F00C
        .equ    BUTTONS, 0x0007F010     | last reported buttons
        .equ    REPLAY, 0x0007F014      | set by the interrupt when the tune is due again
        .equ    PACKET, 0x0007F020      | I2C bytes of the packet being received
        .equ    COLOUR, 0x0007F030      | the cursor's colour bits
        .equ    BOOTS, 0x0007F034

        .equ    VDSC, 0x004FFFE0
        .equ    LIR, 0x80001001         | the 68070's latched interrupt register
        .equ    I2C_IDR, 0x80002001
        .equ    I2C_ISR, 0x80002005
        .equ    UART_UCR, 0x80002017
        .equ    UART_UTH, 0x80002019
        .equ    CDIC, 0x00303C00        | CDIC registers (its buffer RAM lies below them)
        .equ    CDIC_CMD, CDIC + 0x000
        .equ    CDIC_TIME, CDIC + 0x002
        .equ    CDIC_FILE, CDIC + 0x006
        .equ    CDIC_CHAN, CDIC + 0x008
        .equ    CDIC_ACHAN, CDIC + 0x00C
        .equ    CDIC_DBUF, CDIC + 0x3FE
        .equ    NVRAM, 0x00320000       | NVRAM byte n at NVRAM + 2n

        .equ    FP_A, 0x00000400        | plane A's field program (its default program address)
        .equ    DCA_A, 0x00002000       | plane A's line programs: 8 bytes a line
        .equ    PICTURE, 0x00010000     | 384 x 280 CLUT8 pixels
        .equ    WIDTH, 384
        .equ    LINES, 280
        .equ    FIELDS_PER_TUNE, 350    | seven seconds at 50 fields a second

        .equ    TUNE_TIME, 0x00023200   | block 32 of the disc: 00:02:32 (BCD)

| An OS-9 module header at the current position: sync, revision 1, size, name offset $50,
| access $0555, type, language 1, attributes $80, revision 1, parity; the name follows at $50
| and a CRC (not checked) in the module's last three bytes.
        .macro  module name, type, size
1:
        .word   0x4AFC, 0x0001
        .long   \size
        .long   0
        .long   0x50
        .word   0x0555
        .byte   \type, 1
        .byte   0x80, 1
        .word   0
        .long   0, 0
        .word   0, 0, 0, 0, 0, 0, 0
        .word   0xFFFF ^ (0x4AFC ^ 0x0001 ^ \size ^ 0x50 ^ 0x0555 ^ ((\type << 8) + 1) ^ 0x8001)
        .org    1b + 0x50
        .asciz  "\name"
        .org    1b + \size - 3
        .byte   0x0D, 0xE0, 0x01
        .endm

        .text
        .globl  _start
_start:
        .long   RAM_TOP                 | reset SSP
        .long   boot                    | reset PC

        .org    0x100
        module  kernel, 12, 0x60
        .org    0x180
        module  orvdemo, 1, 0x60
        .org    0x200
        module  vdsc, 14, 0x60
        .org    0x280
        module  cdic, 14, 0x60
        .org    0x300
        module  nvr, 14, 0x60

        .org    0x400
boot:
        move.w  #0x2700, %sr
        | Every vector of the 68070 (in RAM at 0) goes to `unexpected`, the field interrupt
        | (LIC input 1 at level 4: vector 60) to `field_irq`.
        lea     8, %a0
        move.w  #253, %d0
1:      move.l  #unexpected, (%a0)+
        dbra    %d0, 1b
        move.l  #field_irq, 60*4
        lea     FIELDS, %a0
        moveq   #15, %d0
1:      clr.l   (%a0)+
        dbra    %d0, 1b
        move.l  #400, CURSOR_X
        move.l  #120, CURSOR_Y
        move.l  #0x0F, COLOUR

        | The serial console: transmitter and receiver on.
        move.b  #0x05, UART_UCR
        lea     banner, %a0
        bsr     puts

        | The NVRAM counts the boots behind the image's mark DE AD C0 DE.
        lea     NVRAM, %a0
        cmp.b   #0xDE, (%a0)
        bne.s   1f
        cmp.b   #0xAD, 2(%a0)
        bne.s   1f
        cmp.b   #0xC0, 4(%a0)
        bne.s   1f
        cmp.b   #0xDE, 6(%a0)
        beq.s   2f
1:      move.b  #0xDE, (%a0)
        move.b  #0xAD, 2(%a0)
        move.b  #0xC0, 4(%a0)
        move.b  #0xDE, 6(%a0)
        clr.b   8(%a0)
2:      addq.b  #1, 8(%a0)
        moveq   #0, %d0
        move.b  8(%a0), %d0
        move.l  %d0, BOOTS
        lea     boot_text, %a0
        bsr     puts
        move.l  BOOTS, %d0
        bsr     putdec
        bsr     newline

        | The field program: copied, then the 256 colours of the CLUT in four banks of 64.
        lea     fp_a, %a0
        lea     FP_A, %a1
        move.w  #(fp_a_colours - fp_a) / 4 - 1, %d0
1:      move.l  (%a0)+, (%a1)+
        dbra    %d0, 1b
        moveq   #0, %d1                 | colour index
2:      move.l  %d1, %d2
        and.w   #63, %d2
        bne.s   3f
        move.l  %d1, %d3                | a new bank every 64 entries
        lsr.l   #6, %d3
        or.l    #0xC3000000, %d3
        move.l  %d3, (%a1)+
3:      bsr     colour_of               | d1 = index -> d3 = 00RRGGBB
        move.l  %d2, %d4
        add.l   #0x80, %d4
        ror.l   #8, %d4                 | opcode $80 + (index & 63) in bits 24-31
        or.l    %d4, %d3
        move.l  %d3, (%a1)+
        addq.l  #1, %d1
        cmp.l   #256, %d1
        bne.s   2b
        move.l  %a1, CPOS_AT            | where the cursor position instruction is
        move.l  #0xCD000000, (%a1)+     | cpos: filled in by the field interrupt
        move.l  #0xCE80000F, (%a1)+     | cctl: on, double width, full white
        lea     cursor_rows, %a0
        moveq   #15, %d0
1:      move.l  (%a0)+, (%a1)+
        dbra    %d0, 1b
        move.l  %a1, CCTL_AT
        move.l  #0xCE80000F, (%a1)+     | cctl again: its colour changes with clicks
        move.l  #0x60000000, (%a1)+     | int: the field interrupt
        move.l  #0x20000000 + DCA_A, (%a1)+ | dcr
        move.l  #0x50000000 + PICTURE, (%a1)+ | vsr_stop: line 0's pixels
        bsr     update_cursor

        | Plane A's line programs: the program after line k points at line k + 1.
        lea     DCA_A, %a1
        move.l  #PICTURE + WIDTH, %d2
        move.w  #LINES - 1, %d0
1:      move.l  %d2, %d3
        or.l    #0x40000000, %d3        | vsr
        move.l  %d3, (%a1)+
        move.l  %a1, %d3
        addq.l  #4, %d3
        or.l    #0x30000000, %d3        | dcr_stop: the next line's program
        move.l  %d3, (%a1)+
        add.l   #WIDTH, %d2
        dbra    %d0, 1b

        | The picture: diagonal bands four pixels wide, pixel (x, y) = (x + 2y) / 4 modulo 256.
        lea     PICTURE, %a1
        moveq   #0, %d1                 | y
1:      move.l  %d1, %d2
        add.l   %d2, %d2                | 2y: the first pixel of the row
        move.w  #WIDTH - 1, %d0
2:      move.l  %d2, %d3
        lsr.l   #2, %d3
        move.b  %d3, (%a1)+
        addq.l  #1, %d2
        dbra    %d0, 2b
        addq.l  #1, %d1
        cmp.l   #LINES, %d1
        bne.s   1b

        | The display: 384 pixels, PAL, not interlaced, plane A only. The field interrupt goes
        | through the LIC at level 4.
        move.b  #0x40, LIR
        move.w  #0x0000, VDSC + 0x10    | CSR1W
        move.w  #0xC300, VDSC + 0x12    | DCR1
        lea     display_text, %a0
        bsr     puts

        | The pointing device: start reporting (command $54, sent as I2C master transmitter).
        move.b  #0xD0, I2C_ISR
        move.b  #0x54, I2C_IDR

        bsr     play_tune
        move.w  #0x2000, %sr

| Between fields the processor waits for the next interrupt; after each one it takes what the
| pointing device sent and starts the tune again when it is due.
main_loop:
        stop    #0x2000
        bsr     poll_pointer
        tst.l   REPLAY
        beq.s   main_loop
        clr.l   REPLAY
        bsr     play_tune
        bra.s   main_loop

| The tune: file 1, channel 0 with audio channel 0 selected, read in CD-i mode from its time.
play_tune:
        move.l  #TUNE_TIME, CDIC_TIME
        move.w  #0x0100, CDIC_FILE
        move.l  #0x00000001, CDIC_CHAN
        move.w  #0x0001, CDIC_ACHAN
        move.w  #0x002A, CDIC_CMD       | MODE2
        move.w  #0xC000, CDIC_DBUF      | execute
        lea     tune_text, %a0
        bra     puts

| Takes the bytes that the pointing device sends: a position packet (28 4x XX YY) moves the
| cursor, a button packet (28 1b) reports a press.
poll_pointer:
        btst    #4, I2C_ISR             | clear: a byte is waiting
        bne.s   9f
        lea     PACKET, %a0
        moveq   #0, %d1                 | bytes received
1:      move.b  I2C_IDR, (%a0)+
        addq.l  #1, %d1
        cmp.l   #8, %d1
        beq.s   2f
        move.w  #200, %d0               | the next byte comes with the read; wait for it briefly
3:      btst    #4, I2C_ISR
        beq.s   1b
        btst    #5, I2C_ISR             | the transfer ended
        beq.s   2f
        dbra    %d0, 3b
2:      lea     PACKET, %a0
        cmp.b   #0x28, 1(%a0)           | byte 0 is the slave address, then the packet
        bne.s   9f
        move.b  2(%a0), %d0
        btst    #6, %d0
        bne.s   position
        btst    #4, %d0
        bne.s   buttons
9:      rts
position:
        moveq   #0, %d1                 | x' = bits 3-2 of byte 1 and byte 2
        move.b  %d0, %d1
        lsr.b   #2, %d1
        and.w   #3, %d1
        lsl.w   #8, %d1
        move.b  3(%a0), %d1
        moveq   #0, %d2                 | y' = bits 1-0 of byte 1 and byte 3
        move.b  %d0, %d2
        and.w   #3, %d2
        lsl.w   #8, %d2
        move.b  4(%a0), %d2
        mulu    #3, %d1                 | 0-1023 -> 0-767 half-pixels
        lsr.l   #2, %d1
        mulu    #LINES, %d2             | 0-1023 -> lines 0-279
        lsr.l   #8, %d2
        lsr.l   #2, %d2
        move.l  %d1, CURSOR_X
        move.l  %d2, CURSOR_Y
        tst.l   POINTED
        bne.s   1f
        move.l  #1, POINTED
        lea     pointer_text, %a0
        bsr     puts
1:      rts
buttons:
        and.l   #3, %d0
        move.l  BUTTONS, %d1
        move.l  %d0, BUTTONS
        not.l   %d1
        and.l   %d1, %d0                | buttons that went down
        beq.s   9b
        lea     click_text, %a0
        bsr     puts
        move.l  CURSOR_X, %d0
        bsr     putdec
        moveq   #' ', %d0
        bsr     putc
        move.l  CURSOR_Y, %d0
        bsr     putdec
        bsr     newline
        move.l  COLOUR, %d0             | the next colour: red, green, blue, white, ...
        addq.l  #1, %d0
        and.l   #7, %d0
        bne.s   1f
        moveq   #1, %d0
1:      move.l  %d0, COLOUR
        or.l    #0xCE800008, %d0
        move.l  CCTL_AT, %a1
        move.l  %d0, (%a1)
        rts

| Every field: count it, move the cursor by itself until the pointer takes over, and ask for
| the tune again every seven seconds.
field_irq:
        movem.l %d0-%d2/%a0-%a1, -(%sp)
        move.b  VDSC + 0x01, %d0        | CSR2R: clears the interrupt bits
        addq.l  #1, FIELDS
        tst.l   POINTED
        bne.s   1f
        move.l  FIELDS, %d0             | a bounce along a diagonal
        lsl.l   #2, %d0
        and.l   #0x1FF, %d0
        cmp.l   #0x100, %d0
        bcs.s   2f
        move.l  #0x1FF, %d1
        sub.l   %d0, %d1
        move.l  %d1, %d0
2:      add.l   #200, %d0
        move.l  %d0, CURSOR_X
        sub.l   #200, %d0
        lsr.l   #1, %d0
        add.l   #60, %d0
        move.l  %d0, CURSOR_Y
1:      bsr     update_cursor
        move.l  FIELDS, %d0
        divu    #FIELDS_PER_TUNE, %d0
        swap    %d0
        tst.w   %d0
        bne.s   3f
        move.l  #1, REPLAY
3:      movem.l (%sp)+, %d0-%d2/%a0-%a1
        rte

update_cursor:
        move.l  CURSOR_Y, %d0
        lsl.l   #8, %d0
        lsl.l   #4, %d0
        or.l    CURSOR_X, %d0
        or.l    #0xCD000000, %d0
        move.l  CPOS_AT, %a0
        move.l  %d0, (%a0)
        rts

unexpected:
        move.w  #0x2700, %sr
        stop    #0x2700

| d1 = colour index -> d3 = 00RRGGBB: red rises with the index, green rises four times as
| fast and blue falls.
colour_of:
        move.l  %d1, %d3                | red
        swap    %d3
        move.l  %d1, %d4                | green
        lsl.l   #2, %d4
        and.l   #0xFF, %d4
        lsl.l   #8, %d4
        or.l    %d4, %d3
        move.l  #255, %d4               | blue
        sub.l   %d1, %d4
        or.l    %d4, %d3
        rts

| Serial console output: puts (a0: NUL-terminated text), putc (d0), putdec (d0), newline.
puts:
        move.b  (%a0)+, %d0
        beq.s   1f
        bsr.s   putc
        bra.s   puts
1:      rts
putc:
        move.b  %d0, UART_UTH           | sent at once
        rts
newline:
        moveq   #13, %d0
        bsr.s   putc
        moveq   #10, %d0
        bra.s   putc
putdec:
        movem.l %d1-%d2, -(%sp)
        lea     DIGITS_END, %a1
        move.l  %d0, %d1
1:      and.l   #0xFFFF, %d1
        divu    #10, %d1
        move.l  %d1, %d2
        swap    %d2
        add.b   #'0', %d2
        move.b  %d2, -(%a1)
        tst.w   %d1
        bne.s   1b
2:      move.b  (%a1)+, %d0
        bsr.s   putc
        cmp.l   #DIGITS_END, %a1
        bne.s   2b
        movem.l (%sp)+, %d1-%d2
        rts

        .equ    CPOS_AT, 0x0007F040     | address of the cpos instruction in the field program
        .equ    CCTL_AT, 0x0007F044     | address of the second cctl instruction
        .equ    DIGITS_END, 0x0007F060

banner:
        .asciz  "Orvane demo player\r\n"
boot_text:
        .asciz  "boot "
display_text:
        .asciz  "display on\r\n"
tune_text:
        .asciz  "tune from the disc\r\n"
pointer_text:
        .asciz  "pointer\r\n"
click_text:
        .asciz  "click "

        .balign 4
| Plane A's field program up to its colours, copied to FP_A.
fp_a:
        .long   0xC0000001              | icm: plane A clut8, plane B off
        .long   0x78000001              | dprm: normal
        .long   0xC1000008              | tctl: plane A never transparent (condition 8)
        .long   0xC2000000              | po: A in front
        .long   0xD8000000              | bcol: black
        .long   0xDB00003F              | wfac_a 63
        .long   0xD9000000              | phld_a: no pixel hold
fp_a_colours:
cursor_rows:
        .long   0xCF00FFFF, 0xCF01C003, 0xCF02A005, 0xCF039009
        .long   0xCF048811, 0xCF058421, 0xCF068241, 0xCF078181
        .long   0xCF088181, 0xCF098241, 0xCF0A8421, 0xCF0B8811
        .long   0xCF0C9009, 0xCF0DA005, 0xCF0EC003, 0xCF0FFFFF

| The ROM fills 128 KB, so that its ROM code covers all of the code above.
        .org    0x20000 - 2, 0xFF
        .word   0xFFFF
