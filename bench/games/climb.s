; A game-like workload on the MMC3 board: a playfield scrolling upwards one to three lines a
; frame with new rows of level data drawn in as they come into view, a status bar below a
; split made by the scanline counter's interrupt (its own name table and CHR bank), 48
; bouncing 8x16 sprites, per-frame game logic, and a tune with DMC drums.
;
; Build: make games (ca65/ld65 from cc65)

SPRITES       = 48
FIRST_SPRITE  = 0
SPRITE_TOP    = 16
SPRITE_BOTTOM = 184
SPRITE_HEIGHT = 16
SPRITE_TILE   = $01         ; odd tile numbers: 8x16 sprites from the pattern table at $1000

.include "common.inc"

MMC3_BANK_SELECT = $8000
MMC3_BANK_DATA   = $8001
MMC3_MIRRORING   = $A000
MMC3_IRQ_LATCH   = $C000
MMC3_IRQ_RELOAD  = $C001
MMC3_IRQ_OFF     = $E000
MMC3_IRQ_ON      = $E001

PLAYFIELD_LINES = 208       ; the split comes at the end of line 207
PPUCTRL_PLAY    = $A0       ; NMI on, 8x16 sprites, name table 0, background tiles at $0000
FONT_BANK       = 8         ; 2 KiB CHR bank of the status bar's tiles

.segment "HEADER"
    .byte "NES", $1A
    .byte 2                 ; 32 KiB PRG
    .byte 2                 ; 16 KiB CHR
    .byte $40               ; mapper 4 (its own register sets the mirroring)
    .byte $00
    .res 8, 0

.segment "ZEROPAGE"
scroll_y:     .res 1        ; 0-239
shown_row:    .res 1        ; the name-table row at the top of the playfield
row_pending:  .res 1
row_address:  .res 2
level:        .res 2        ; the next row of level data, in $8000-$9FFF
level_bank:   .res 1
bank_select:  .res 1        ; the last value meant for $8000, restored by the interrupts

.segment "BSS"
row_buffer:   .res 32

.segment "CODE"

reset:
    power_on
    sta MMC3_IRQ_OFF
    lda #0                  ; vertical mirroring: the status bar's table beside the playfield's
    sta MMC3_MIRRORING
    ldx #7
:   stx MMC3_BANK_SELECT
    lda initial_banks,x
    sta MMC3_BANK_DATA
    dex
    bpl :-
    lda #6
    sta bank_select
    sta MMC3_BANK_SELECT
    lda #$A5
    sta seed
    lda #$3C
    sta seed + 1
    lda #<palette
    sta temp
    lda #>palette
    sta temp + 1
    jsr load_palette
    lda #>$8000
    sta level + 1
    jsr fill_playfield
    jsr fill_status_bar
    jsr init_sprites
    jsr init_sound
    bit PPUSTATUS
    lda #PPUCTRL_PLAY
    sta PPUCTRL
    lda #$1E                ; background and sprites, leftmost column too
    sta PPUMASK
    cli

main:
    lda nmi_done
    beq main
    lda #0
    sta nmi_done
    jsr read_pad
    jsr advance_scroll
    jsr move_sprites
    jsr game_logic
    jmp main

nmi:
    nmi_begin
    lda row_pending
    beq :+
    jsr write_row
:   jsr write_score
    bit PPUSTATUS
    lda #0
    sta PPUSCROLL
    lda scroll_y
    sta PPUSCROLL
    lda #PPUCTRL_PLAY
    sta PPUCTRL
    lda #0                  ; the playfield's tiles again
    sta MMC3_BANK_SELECT
    sta MMC3_BANK_DATA
    lda bank_select
    sta MMC3_BANK_SELECT
    lda #PLAYFIELD_LINES
    sta MMC3_IRQ_LATCH
    sta MMC3_IRQ_RELOAD
    sta MMC3_IRQ_ON
    nmi_end
    rti

; The split: from here on the status bar, row 0 of name table 1 in the font's tiles.
irq:
    pha
    sta MMC3_IRQ_OFF        ; acknowledged; the NMI arms the next one
    lda #$04
    sta PPUADDR
    lda #$00
    sta PPUADDR
    sta MMC3_BANK_SELECT
    lda #FONT_BANK
    sta MMC3_BANK_DATA
    lda bank_select
    sta MMC3_BANK_SELECT
    pla
    rti

; --- Playfield -----------------------------------------------------------------------------

fill_playfield:
    ldx #0
:   txa
    pha
    jsr set_row_address
    jsr build_row
    jsr write_row
    pla
    tax
    inx
    cpx #30
    bne :-
    lda #$23                ; attributes: a checkerboard of the four palettes
    sta PPUADDR
    lda #$C0
    sta PPUADDR
    ldx #64
:   txa
    and #3
    tay
    lda attribute_bytes,y
    sta PPUDATA
    dex
    bne :-
    rts

; Scrolls up by 1-3 lines; when a new row reaches the top, the row above it is prepared for
; the next vblank (it is still hidden under the status bar).
advance_scroll:
    lda frame
    lsr
    lsr
    lsr
    lsr
    lsr
    and #7
    tax
    lda scroll_speeds,x
    sta temp
    lda scroll_y
    sec
    sbc temp
    bcs :+
    adc #240
:   sta scroll_y
    lsr
    lsr
    lsr
    cmp shown_row
    beq @done
    sta shown_row
    sec
    sbc #1
    bcs :+
    lda #29
:   jsr set_row_address
    jsr build_row
    lda #1
    sta row_pending
@done:
    rts

; A: a name-table row (0-29).
set_row_address:
    pha
    asl
    asl
    asl
    asl
    asl
    sta row_address
    pla
    lsr
    lsr
    lsr
    ora #$20
    sta row_address + 1
    rts

; One row of tiles from the level data: about one byte in four is a tile, the rest blank. At
; the end of a bank the other bank is switched in.
build_row:
    ldy #31
@tile:
    lda (level),y
    tax
    and #$60
    bne @blank
    txa
    and #$1F
    bpl @store
@blank:
    lda #0
@store:
    sta row_buffer,y
    dey
    bpl @tile
    lda level
    clc
    adc #32
    sta level
    bcc @done
    inc level + 1
    lda level + 1
    cmp #>$A000
    bne @done
    lda #>$8000
    sta level + 1
    lda level_bank
    eor #1
    sta level_bank
    lda #6
    sta bank_select
    sta MMC3_BANK_SELECT
    lda level_bank
    sta MMC3_BANK_DATA
@done:
    rts

write_row:
    bit PPUSTATUS
    lda row_address + 1
    sta PPUADDR
    lda row_address
    sta PPUADDR
    ldx #0
:   lda row_buffer,x
    sta PPUDATA
    inx
    cpx #32
    bne :-
    lda #0
    sta row_pending
    rts

; --- Status bar ----------------------------------------------------------------------------

; Name table 1, rows 0-3: a frame of tile 10 with the score in row 1.
fill_status_bar:
    bit PPUSTATUS
    lda #$24
    sta PPUADDR
    lda #$00
    sta PPUADDR
    lda #10
    ldx #128
:   sta PPUDATA
    dex
    bne :-
    rts

write_score:
    bit PPUSTATUS
    lda #$24
    sta PPUADDR
    lda #$2D                ; row 1, column 13
    sta PPUADDR
    ldx #0
:   lda score,x
    sta PPUDATA
    inx
    cpx #6
    bne :-
    rts

.segment "RODATA"

initial_banks:   .byte 0, 2, 4, 5, 6, 7, 0, 1      ; R0-R7
scroll_speeds:   .byte 1, 2, 3, 2, 1, 3, 2, 1
attribute_bytes: .byte $00, $55, $AA, $FF
palette:
    .byte $0F, $01, $11, $21,  $0F, $06, $16, $26,  $0F, $09, $19, $29,  $0F, $00, $10, $30
    .byte $0F, $12, $22, $32,  $0F, $14, $24, $34,  $0F, $17, $27, $37,  $0F, $1A, $2A, $3A

.segment "VECTORS"
    .word nmi, reset, irq

.segment "LEVEL0"
    .repeat $2000, n
        .byte <(n * 97 + (n >> 5) * 13 + (n >> 9))
    .endrepeat

.segment "LEVEL1"
    .repeat $2000, n
        .byte <(n * 61 + (n >> 5) * 29 + 7)
    .endrepeat

.segment "CHARS"
; 1 KiB units 0-3: the playfield's tiles, tile 0 blank.
    .res 16, 0
    .repeat 255, t
        .repeat 8, r
            .byte <(((t + 1) * 37) ^ (r * 29) ^ ((t + 1) << (r & 3)))
        .endrepeat
        .repeat 8, r
            .byte <((t + 1) * 91 + r * 53)
        .endrepeat
    .endrepeat
; Units 4-7: balls, in pairs of tiles for 8x16 sprites.
    .repeat 256, t
        .byte $18, $3C, $7E, $7E, $FF, $FF, $FF, $FF
        .repeat 8, r
            .byte <((t * 17 + r * 35) & $7E)
        .endrepeat
    .endrepeat
; Units 8-9: the status bar's font: digits 0-9, then the frame tile.
    .repeat 10, d
        .repeat 8, r
            .byte <((d * 23 + r * 7) | $81)
        .endrepeat
        .res 8, 0
    .endrepeat
    .byte $FF, $81, $BD, $A5, $A5, $BD, $81, $FF
    .res 8, $FF
