; A workout cartridge for the golden runs: it keeps every hot path of the console busy at
; once, so that a change of behaviour anywhere shows in its pictures, memories or sound.
;   - MMC3: its scanline IRQ splits the screen (a second horizontal scroll from line 64 on),
;     CHR banks change every eight frames, PRG banks every frame (summed into PRG-RAM)
;   - 64 sprites, 8x16 or 8x8 (Start toggles), crowding lines past the eight-sprite limit,
;     with flips, palettes and behind-background entries; OAM DMA every frame
;   - all five sound channels: pulse 1 with envelope, pulse 2 with a falling sweep, the
;     triangle with its linear counter, noise switching modes, a DMC sample restarted every
;     64 frames and direct loads from the IRQ; the frame sequencer flips between its modes
;   - the pad: A retriggers pulse 1, Up/Down change its pitch, Left/Right the scroll speed
;
; Build: make golden (ca65/ld65 from cc65); the image is committed beside this file.

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
OAMDMA    = $4014
SNDCHN    = $4015
JOYPAD1   = $4016
FRAMECNT  = $4017

OAM       = $0200
CHECKSUM  = $6000           ; PRG-RAM: the sum of each switched bank, one byte per frame
SPLIT_LINE = 63             ; MMC3 counter reload: the IRQ arrives at line 62, dot 260

BUTTON_A      = $80
BUTTON_START  = $10
BUTTON_UP     = $08
BUTTON_DOWN   = $04
BUTTON_LEFT   = $02
BUTTON_RIGHT  = $01

.segment "HEADER"
    .byte "NES", $1A
    .byte 2                 ; 32 KiB PRG: four 8 KiB banks
    .byte 4                 ; 32 KiB CHR
    .byte $40               ; mapper 4, horizontal mirroring
    .byte $00
    .res 8, 0

.segment "ZEROPAGE"
frame:        .res 1
nmi_done:     .res 1
buttons:      .res 1
last_buttons: .res 1
ctrl:         .res 1        ; PPUCTRL written by the NMI
scroll_top:   .res 1
scroll_low:   .res 1        ; the part below the split
speed:        .res 1
pitch:        .res 1
pointer:      .res 2
sum:          .res 1

; Banks 0 and 1 hold data only; they are switched into $8000 and $A000 and summed.
.segment "BANK0"
    .repeat $2000, i
    .byte <(i * 13 + (i >> 8) * 7)
    .endrepeat
.segment "BANK1"
    .repeat $2000, i
    .byte <(i * 29 + (i >> 5) + 71)
    .endrepeat

.segment "CODE"

reset:
    sei
    cld
    ldx #$40
    stx FRAMECNT
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    stx $4010
    stx $E000               ; no MMC3 IRQ yet
@vblank1:
    bit PPUSTATUS
    bpl @vblank1

    txa
@clear:
    sta $0000,x
    sta $0300,x
    sta $0400,x
    inx
    bne @clear
@vblank2:
    bit PPUSTATUS
    bpl @vblank2

    lda #$80                ; PRG-RAM on, writable
    sta $A001
    ldx #5                  ; R0-R5: CHR banks 0, 2, 4, 5, 6, 7
@chr:
    stx $8000
    lda chr_banks,x
    sta $8001
    dex
    bpl @chr

    jsr load_palette
    lda #$20
    jsr fill_name_table
    lda #$28
    jsr fill_name_table
    jsr init_sprites
    jsr init_sound

    lda #1
    sta speed
    lda #$A0                ; NMI on, 8x16 sprites
    sta ctrl
    sta PPUCTRL
    lda #$1E
    sta PPUMASK
    cli

main:
    lda nmi_done
    beq main
    lda #0
    sta nmi_done
    jsr move_sprites
    jsr sum_bank
    jsr switch_chr
    jsr handle_pad
    jmp main

nmi:
    pha
    txa
    pha
    tya
    pha
    lda #0
    sta OAMADDR
    lda #>OAM
    sta OAMDMA
    bit PPUSTATUS
    lda scroll_top
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    lda ctrl
    sta PPUCTRL
    lda #SPLIT_LINE         ; the counter reloads at the pre-render line's A12 rise
    sta $C000
    sta $C001
    sta $E000
    sta $E001
    jsr read_pad
    jsr play_sound
    bit SNDCHN              ; reads (and clears) the frame flag
    inc frame
    lda #1
    sta nmi_done
    pla
    tay
    pla
    tax
    pla
    rti

; Below the split the picture scrolls at its own speed; the DMC level jumps at every split.
irq:
    pha
    sta $E000               ; acknowledge, until the next frame enables it again
    lda scroll_low
    sta PPUSCROLL
    sta PPUSCROLL
    lda frame
    and #$7F
    sta $4011
    pla
    rti

; --- Picture -------------------------------------------------------------------------------

load_palette:
    bit PPUSTATUS
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
@copy:
    lda palette,x
    sta PPUDATA
    inx
    cpx #32
    bne @copy
    rts

; Fills the name table whose address high byte is in A: tile = row * 7 + column * 3 (+ the
; table), attributes counting up.
fill_name_table:
    bit PPUSTATUS
    sta PPUADDR
    sta sum
    lda #0
    sta PPUADDR
    ldy #0
@row:
    ldx #0
@column:
    tya
    asl
    asl
    asl
    sty pointer
    sec
    sbc pointer             ; row * 7
    sta pointer
    txa
    asl
    adc pointer
    stx pointer
    adc pointer             ; + column * 3
    adc sum
    sta PPUDATA
    inx
    cpx #32
    bne @column
    iny
    cpy #30
    bne @row
    ldx #0
@attributes:
    txa
    adc sum
    sta PPUDATA
    inx
    cpx #64
    bne @attributes
    rts

; Sprite n starts at Y = 40 + (n mod 16) * 2 (so about a dozen share every line), X = n * 4.
init_sprites:
    ldx #0
    ldy #0
@sprite:
    tya
    and #15
    asl
    adc #40
    sta OAM,x
    tya
    sta OAM + 1,x
    lda attributes,y
    sta OAM + 2,x
    tya
    asl
    asl
    sta OAM + 3,x
    inx
    inx
    inx
    inx
    iny
    cpy #64
    bne @sprite
    rts

; Each sprite moves right by 1-4 dots and down by 0-3 lines a frame; tiles change with time.
move_sprites:
    ldx #0
    ldy #0
@sprite:
    tya
    and #3
    sec
    adc OAM + 3,x
    sta OAM + 3,x
    tya
    lsr
    lsr
    and #3
    clc
    adc OAM,x
    cmp #224
    bcc @keep_y
    lda #16
@keep_y:
    sta OAM,x
    lda frame
    lsr
    lsr
    lsr
    adc OAM + 1,x
    sta OAM + 1,x
    inx
    inx
    inx
    inx
    iny
    cpy #64
    bne @sprite
    rts

; PRG bank 0 or 1 (by frame) goes to $8000 and the other to $A000; 256 bytes of one are
; summed through (pointer),y and stored into PRG-RAM.
sum_bank:
    lda #6
    sta $8000
    lda frame
    and #1
    sta $8001
    lda #7
    sta $8000
    lda frame
    and #1
    eor #1
    sta $8001
    lda frame
    and #$3F
    ora #$80
    sta pointer + 1
    lda #0
    sta pointer
    tay
    clc
@add:
    adc (pointer),y
    iny
    bne @add
    ldx frame
    sta CHECKSUM,x
    rts

; Every eight frames the background's second 2 KiB and the sprites' first 1 KiB move on.
switch_chr:
    lda frame
    and #7
    bne @done
    lda #1
    sta $8000
    lda frame
    lsr
    lsr
    and #$1E
    sta $8001
    lda #2
    sta $8000
    lda frame
    lsr
    lsr
    lsr
    and #31
    sta $8001
@done:
    rts

read_pad:
    lda #1
    sta JOYPAD1
    lda #0
    sta JOYPAD1
    ldx #8
@bit:
    lda JOYPAD1
    lsr a
    rol buttons
    dex
    bne @bit
    rts

handle_pad:
    lda buttons
    and #BUTTON_UP
    beq @not_up
    inc pitch
@not_up:
    lda buttons
    and #BUTTON_DOWN
    beq @not_down
    dec pitch
@not_down:
    lda buttons
    and #BUTTON_RIGHT
    beq @not_right
    inc speed
@not_right:
    lda buttons
    and #BUTTON_LEFT
    beq @not_left
    dec speed
@not_left:
    lda buttons             ; newly pressed buttons only
    eor last_buttons
    and buttons
    tax
    and #BUTTON_START
    beq @not_start
    lda ctrl
    eor #$20
    sta ctrl
@not_start:
    txa
    and #BUTTON_A
    beq @not_a
    lda pitch
    sta $4002
    lda #$08
    sta $4003
@not_a:
    lda buttons
    sta last_buttons
    inc scroll_top
    lda scroll_low
    clc
    adc speed
    sta scroll_low
    rts

; --- Sound ---------------------------------------------------------------------------------

init_sound:
    lda #$1F
    sta SNDCHN
    lda #$8F                ; pulse 1: duty 2, envelope period 15
    sta $4000
    lda #$00
    sta $4001
    lda #$46                ; pulse 2: duty 1, envelope loop, period 6
    sta $4004
    lda #$AA                ; sweep on, divider 2, negate, shift 2
    sta $4005
    lda #$50                ; triangle: linear reload 80
    sta $4008
    lda #$25                ; noise: envelope loop, period 5
    sta $400C
    lda #$0F                ; DMC: no loop, fastest rate
    sta $4010
    lda #<((dmc_sample - $C000) / 64)
    sta $4012
    lda #$0F                ; 241 bytes
    sta $4013
    lda #$1F                ; starts the sample
    sta SNDCHN
    lda #$60
    sta pitch
    rts

; Notes every 16 frames, noise every 4, the DMC restarted every 64, and the frame sequencer
; switched between its four- and five-step modes every 128.
play_sound:
    lda frame
    and #$0F
    bne @no_note
    lda frame
    lsr
    lsr
    lsr
    lsr
    and #7
    tax
    lda notes,x
    sta $4002
    lda #$09
    sta $4003
    lda notes,x
    lsr
    sta $4006
    lda #$08
    sta $4007
    lda notes,x
    sta $400A
    lda #$F9
    sta $400B
@no_note:
    lda frame
    and #$03
    bne @no_noise
    lda frame
    lsr
    lsr
    and #$8F
    sta $400E
    lda #$18
    sta $400F
@no_noise:
    lda frame
    and #$3F
    bne @no_sample
    lda #$1F
    sta SNDCHN
@no_sample:
    lda frame
    and #$7F
    bne @no_mode
    lda frame
    and #$80
    sta FRAMECNT
@no_mode:
    rts

.segment "RODATA"
chr_banks:
    .byte 0, 2, 4, 5, 6, 7
palette:
    .byte $0F, $01, $11, $21, $0F, $06, $16, $26, $0F, $09, $19, $29, $0F, $04, $14, $24
    .byte $0F, $30, $27, $17, $0F, $2A, $1A, $0A, $0F, $32, $22, $12, $0F, $28, $18, $08
attributes:                 ; per sprite: palette, behind-background, flips
    .repeat 64, i
    .byte (i & 3) | ((i & 4) << 3) | ((i & $18) << 3)
    .endrepeat
notes:
    .byte $FD, $E1, $C9, $BD, $A9, $96, $86, $7E

.segment "SAMPLE"
dmc_sample:
    .repeat 256, i
    .byte <(i * 97 + (i >> 3) * 31)
    .endrepeat

.segment "VECTORS"
    .word nmi, reset, irq

; 32 KiB of patterns, every 1 KiB unit different.
.segment "CHARS"
    .repeat $8000, i
    .byte <((i * 73) ^ (i >> 4) ^ ((i >> 10) * 37))
    .endrepeat
