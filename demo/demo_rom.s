| Orvane's own demo ROM for an SCC68070 board with a VDSC video chip (demo.bld). It builds the
| display control programs of both planes in RAM, starts the display and keeps running:
|   plane A, lines 0-139: eight CLUT8 bars; bar 7's CLUT entry is reloaded on every line by the
|     line program (a gradient); lines 140-279: a DYUV grey ramp;
|   plane B: a run-length (RL7) box over lines 40-239, transparent by its colour key elsewhere,
|     mixed with plane A (weight 32);
|   region control: between host pixels 240 and 479 plane A's weight drops to 32;
|   the cursor: a 16 x 16 box that moves on every field, driven by the field interrupt.
| The ROM is linked at $400000; an OS-9 module header named "kernel" makes it the reset vector
| base. The tables the picture is built from are labelled, so tests can compute its colours.

        .equ    RAM_TOP, 0x0007FFF0
        .equ    FIELDS, 0x0007F000      | fields counted by the interrupt handler
        .equ    SPINS, 0x0007F004       | the main loop's count
        .equ    VDSC, 0x004FFFE0
        .equ    LIR, 0x80001001         | the 68070's latched interrupt register

        .equ    FP_A, 0x00000400        | plane A's field program (its default program address)
        .equ    DCA_A, 0x00001000       | plane A's line programs: 16 bytes a line
        .equ    BARS_LINE, 0x00003000   | 384 CLUT8 pixels
        .equ    DYUV_LINE, 0x00003200   | 384 DYUV pixels
        .equ    FP_B, 0x00200400        | plane B's field program
        .equ    DCA_B, 0x00201000       | plane B's line programs: 8 bytes a line
        .equ    CLEAR_LINE, 0x00203000  | RL7: the key colour to the end of the line
        .equ    BOX_LINE, 0x00203010    | RL7: key, box, key

        .equ    LINES, 280
        .equ    DYUV_FIRST, 140         | the first DYUV line
        .equ    BOX_FIRST, 40           | plane B's box covers lines 40-239
        .equ    BOX_LAST, 239

        .equ    KERNEL_SIZE, 0x60
        .equ    KERNEL_NAME, 0x50
        .equ    PARITY, 0xFFFF ^ (0x4AFC ^ 0x0001 ^ KERNEL_SIZE ^ KERNEL_NAME ^ 0x0555 ^ 0x0C01 ^ 0x8001)

        .text
        .globl  _start
_start:
        .long   RAM_TOP                 | reset SSP
        .long   boot                    | reset PC

        .org    0x100
kernel:
        .word   0x4AFC, 0x0001          | sync, system revision
        .long   KERNEL_SIZE
        .long   0                       | owner
        .long   KERNEL_NAME
        .word   0x0555                  | access
        .byte   12, 1                   | type (system), language
        .byte   0x80, 1                 | attributes, revision
        .word   0                       | edition
        .long   0, 0                    | usage comment, symbol table
        .word   0, 0, 0, 0, 0, 0, 0     | reserved
        .word   PARITY
        .org    kernel + KERNEL_NAME
        .asciz  "kernel"
        .org    kernel + KERNEL_SIZE - 3
        .byte   0x12, 0x34, 0x56        | CRC (not checked by the scan)

        .org    0x200
boot:
        move.w  #0x2700, %sr
        | The 68070 reads its vectors from RAM at 0: every one goes to `unexpected`, the field
        | interrupt (LIC input 1 at level 4: vector 60) to `field_irq`.
        lea     8, %a0
        move.w  #253, %d0
1:      move.l  #unexpected, (%a0)+
        dbra    %d0, 1b
        move.l  #field_irq, 60*4
        clr.l   FIELDS
        clr.l   SPINS

        | Field programs.
        lea     fp_a, %a0
        lea     FP_A, %a1
        move.w  #(fp_a_end - fp_a) / 4 - 1, %d0
1:      move.l  (%a0)+, (%a1)+
        dbra    %d0, 1b
        lea     fp_b, %a0
        lea     FP_B, %a1
        move.w  #(fp_b_end - fp_b) / 4 - 1, %d0
1:      move.l  (%a0)+, (%a1)+
        dbra    %d0, 1b

        | Plane A's line programs: the program after line k prepares line k + 1.
        lea     DCA_A, %a1
        moveq   #0, %d1                 | k
dca_a_line:
        move.l  %d1, %d2
        addq.l  #1, %d2                 | j = k + 1, the line prepared
        cmp.l   #DYUV_FIRST, %d2
        bcc.s   2f
        | Bar 7's entry for line j: red j, green $40, blue 255 - j.
        move.l  %d2, %d3
        swap    %d3
        or.l    #0x87004000, %d3
        move.l  #255, %d4
        sub.l   %d2, %d4
        or.l    %d4, %d3
        move.l  %d3, (%a1)+
        move.l  #0x40000000 + BARS_LINE, (%a1)+ | vsr
        bra.s   3f
2:      bne.s   4f
        move.l  #0xC0000305, (%a1)+     | icm: plane A in DYUV from here
        bra.s   5f
4:      move.l  #0x10000000, (%a1)+     | nop
5:      move.l  #0x40000000 + DYUV_LINE, (%a1)+ | vsr
3:      move.l  %a1, %d3
        addq.l  #8, %d3
        or.l    #0x30000000, %d3        | dcr_stop: the next line's program
        move.l  %d3, (%a1)+
        move.l  #0x10000000, (%a1)+     | nop
        addq.l  #1, %d1
        cmp.l   #LINES, %d1
        bne.s   dca_a_line

        | Plane B's line programs.
        lea     DCA_B, %a1
        moveq   #0, %d1
dca_b_line:
        move.l  %d1, %d2
        addq.l  #1, %d2
        move.l  #0x40000000 + CLEAR_LINE, %d3
        cmp.l   #BOX_FIRST, %d2
        bcs.s   1f
        cmp.l   #BOX_LAST, %d2
        bhi.s   1f
        move.l  #0x40000000 + BOX_LINE, %d3
1:      move.l  %d3, (%a1)+             | vsr
        move.l  %a1, %d3
        addq.l  #4, %d3
        or.l    #0x30000000, %d3        | dcr_stop
        move.l  %d3, (%a1)+
        addq.l  #1, %d1
        cmp.l   #LINES, %d1
        bne.s   dca_b_line

        | Pixel data. Bars: eight bars of 48 pixels, CLUT entries 0-7.
        lea     BARS_LINE, %a1
        moveq   #0, %d1
1:      moveq   #47, %d0
2:      move.b  %d1, (%a1)+
        dbra    %d0, 2b
        addq.b  #1, %d1
        cmp.b   #8, %d1
        bne.s   1b
        | DYUV: luminance up by one every second pixel, no colour difference.
        lea     DYUV_LINE, %a1
        move.w  #191, %d0
1:      move.b  #0x00, (%a1)+
        move.b  #0x01, (%a1)+
        dbra    %d0, 1b
        | RL7 lines of plane B.
        lea     rl_lines, %a0
        lea     CLEAR_LINE, %a1
        move.w  #(rl_lines_end - rl_lines) - 1, %d0
1:      move.b  (%a0)+, (%a1)+
        dbra    %d0, 1b

        | The display: plane B enabled first, then channel 1 starts the display (384 pixels,
        | PAL, not interlaced). The field interrupt goes through the LIC at level 4.
        move.b  #0x40, LIR
        move.w  #0x0300, VDSC + 0x02    | DCR2
        move.w  #0x0000, VDSC + 0x10    | CSR1W
        move.w  #0xC300, VDSC + 0x12    | DCR1
        move.w  #0x2000, %sr

spin:
        addq.l  #1, SPINS
        bra.s   spin

| Every field: count it and move the cursor along its row.
field_irq:
        movem.l %d0-%d1, -(%sp)
        move.b  VDSC + 0x01, %d0        | CSR2R: clears the interrupt bits
        addq.l  #1, FIELDS
        move.l  FIELDS, %d0
        lsl.l   #2, %d0
        and.l   #0xFF, %d0
        add.l   #CURSOR_X, %d0
        or.l    #0xCD000000 + (CURSOR_Y << 12), %d0
        move.l  %d0, FP_A + (fp_a_cpos - fp_a)
        movem.l (%sp)+, %d0-%d1
        rte

unexpected:
        move.w  #0x2700, %sr
        stop    #0x2700

        .equ    CURSOR_X, 500           | host pixels; the cursor moves right from here
        .equ    CURSOR_Y, 200           | active line

        .balign 4
| Plane A's field program, copied to FP_A.
fp_a:
        .long   0xC0000301              | icm: plane A clut8, plane B clut7
        .long   0x78000400              | dprm: normal
        .long   0xC1000108              | tctl: plane A never transparent, plane B by colour key
        .long   0xC2000000              | po: A in front
        .long   0xD800000F              | bcol: white
        .long   0xDB00003F              | wfac_a 63
        .long   0xD9000000              | phld_a: no pixel hold
        .long   0xD0D080F0              | rctl 0: set_wf_a weight 32 at 240
        .long   0xD1C0FDE0              | rctl 1: res_wf_a weight 63 at 480
        .long   0xD20003FF              | rctl 2: end
        .long   0xC3000000              | cbnk 0
bar_colors:
        .long   0x80FFFFFF              | the bars' CLUT entries 0-7
        .long   0x81FFFF00
        .long   0x8200FFFF
        .long   0x8300FF00
        .long   0x84FF00FF
        .long   0x85FF0000
        .long   0x860000FF
        .long   0x870040FF              | bar 7 on line 0 (the gradient's start)
        .long   0xCA108080              | yuv_a: y 16, u and v 128
        .long   0xCE80000F              | cctl: on, double width, full white
cursor_rows:
        .long   0xCF00FFFF, 0xCF018001, 0xCF028001, 0xCF038001
        .long   0xCF048001, 0xCF058001, 0xCF068001, 0xCF078001
        .long   0xCF088001, 0xCF098001, 0xCF0A8001, 0xCF0B8001
        .long   0xCF0C8001, 0xCF0D8001, 0xCF0E8001, 0xCF0FFFFF
fp_a_cpos:
        .long   0xCD000000 + (CURSOR_Y << 12) + CURSOR_X
        .long   0x60000000              | int: the field interrupt
        .long   0x20000000 + DCA_A      | dcr
        .long   0x50000000 + BARS_LINE  | vsr_stop: line 0's pixels
fp_a_end:

| Plane B's field program, copied to FP_B.
fp_b:
        .long   0x78000402              | dprm: run-length
        .long   0xC6102030              | tcol_b: the key colour
        .long   0xC9000000              | mcol_b: every bit compared
        .long   0xC3000000              | cbnk 0: entries 128-191
box_colors:
        .long   0x80102030              | entry 128: the key colour
        .long   0x81E0A020              | entry 129: the box
        .long   0xDC000020              | wfac_b 32
        .long   0xDA000000              | phld_b: no pixel hold
        .long   0x20000000 + DCA_B      | dcr
        .long   0x50000000 + CLEAR_LINE | vsr_stop
fp_b_end:

| Plane B's RL7 lines, copied to CLEAR_LINE (and BOX_LINE 16 bytes on).
rl_lines:
        .byte   0x80, 0x00              | the key colour to the end of the line
        .byte   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
box_line:
        .byte   0x80, 120               | 120 pixels key colour
        .byte   0x81, 144               | 144 pixels box
        .byte   0x80, 0x00              | key colour to the end
rl_lines_end:
