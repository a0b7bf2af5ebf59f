; A game-like workload on the MMC1 board: a status bar held still above a sprite-0 split, a
; landscape of level data scrolling sideways one or two pixels a frame across two name tables
; with new columns drawn in ahead of view, 32 bouncing sprites, per-frame game logic, and a
; tune with DMC drums.
;
; Build: make games (ca65/ld65 from cc65)

SPRITES       = 32
FIRST_SPRITE  = 1           ; sprite 0 marks the split
SPRITE_TOP    = 40
SPRITE_BOTTOM = 200
SPRITE_HEIGHT = 8
SPRITE_TILE   = $00

.include "common.inc"

MMC1_CONTROL = $8000
MMC1_PRG     = $E000

PPUCTRL_PLAY = $88          ; NMI on, sprites from $1000, background from $0000
STATUS_TILE  = 26           ; opaque everywhere: sprite 0 hits on it
GROUND_TILE  = 2
CLOUD_TILE   = 1
LEVEL_BANKS  = 3

.segment "HEADER"
    .byte "NES", $1A
    .byte 4                 ; 64 KiB PRG
    .byte 1                 ; 8 KiB CHR
    .byte $10               ; mapper 1 (its own register sets the mirroring)
    .byte $00
    .res 8, 0

.segment "ZEROPAGE"
scroll_x:        .res 1
scroll_table:    .res 1     ; 0 or 1: the name table the playfield starts in
shown_column:    .res 1     ; the playfield's leftmost tile column, 0-63
column_pending:  .res 1
column_address:  .res 2
level:           .res 2
level_bank:      .res 1
ppuctrl:         .res 1     ; the last value meant for PPUCTRL (no NMI while the tables fill)

.segment "BSS"
column_buffer:   .res 26

.segment "CODE"

; Writes A to an MMC1 register through its serial port, lowest bit first.
.macro mmc1_write register
    .repeat 5
        sta register
        lsr
    .endrepeat
.endmacro

reset:
    power_on
    lda #$80                ; resets the serial port
    sta MMC1_CONTROL
    lda #$0E                ; vertical mirroring, 16 KiB banks at $8000, 8 KiB CHR
    mmc1_write MMC1_CONTROL
    lda #0
    mmc1_write MMC1_PRG
    lda #$5A
    sta seed
    lda #$C3
    sta seed + 1
    lda #<palette
    sta temp
    lda #>palette
    sta temp + 1
    jsr load_palette
    lda #>$8000
    sta level + 1
    jsr fill_status_bar
    jsr fill_playfield
    jsr init_sprites
    ldx #3
:   lda marker_sprite,x
    sta OAM,x
    dex
    bpl :-
    jsr init_sound
    bit PPUSTATUS
    lda #PPUCTRL_PLAY
    sta ppuctrl
    sta PPUCTRL
    lda #$1E
    sta PPUMASK

main:
    lda nmi_done
    beq main
    lda #0
    sta nmi_done
    ; The split: once the last frame's hit flag has cleared, wait for sprite 0 to hit the
    ; status bar's last row; from there on the playfield is scrolled.
:   bit PPUSTATUS
    bvs :-
:   bit PPUSTATUS
    bvc :-
    lda scroll_x
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    lda scroll_table
    ora #PPUCTRL_PLAY
    sta PPUCTRL
    jsr read_pad
    jsr advance_scroll
    jsr move_sprites
    jsr game_logic
    jmp main

nmi:
    nmi_begin
    lda column_pending
    beq :+
    jsr write_column
:   jsr write_score
    bit PPUSTATUS           ; the status bar is never scrolled
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #PPUCTRL_PLAY
    sta PPUCTRL
    nmi_end
irq:
    rti

; --- Playfield -----------------------------------------------------------------------------

fill_playfield:
    ldx #0
:   txa
    pha
    jsr set_column_address
    jsr build_column
    jsr write_column
    pla
    tax
    inx
    cpx #64
    bne :-
    rts

; Scrolls right by one or two pixels; when a new tile column reaches the left edge, the
; column that will come into view next on the right is prepared for the next vblank.
advance_scroll:
    lda frame
    and #$40
    asl
    asl
    rol                     ; 0 or 1
    sec                     ; plus one
    adc scroll_x
    sta scroll_x
    bcc :+
    lda scroll_table
    eor #1
    sta scroll_table
:   lda scroll_table
    lsr
    lda scroll_x
    ror
    lsr
    lsr                     ; (table * 256 + x) / 8
    cmp shown_column
    beq @done
    sta shown_column
    clc
    adc #33
    and #63
    jsr set_column_address
    jsr build_column
    lda #1
    sta column_pending
@done:
    rts

; A: a tile column of the two name tables (0-63); the playfield starts at row 4.
set_column_address:
    tax
    and #31
    ora #$80
    sta column_address
    txa
    and #32
    lsr
    lsr
    lsr
    ora #$20
    sta column_address + 1
    rts

; One column from one byte of level data: ground of its height (2-9 tiles), sky above with a
; cloud now and then. The level repeats every 256 columns, in the next bank each time.
build_column:
    ldy #0
    lda (level),y
    sta temp
    and #7
    eor #$FF
    sec
    adc #26 - 2             ; first ground row: 26 - 2 - (byte & 7)
    sta temp + 1
    ldx #0
@row:
    cpx temp + 1
    bcc @sky
    txa
    and #1
    ora #GROUND_TILE
    bne @store
@sky:
    lda #0
    cpx #4
    bne @store
    bit temp
    bpl @store
    lda #CLOUD_TILE
@store:
    sta column_buffer,x
    inx
    cpx #26
    bne @row
    inc level
    bne @done
    ldx level_bank
    inx
    cpx #LEVEL_BANKS
    bcc :+
    ldx #0
:   stx level_bank
    txa
    mmc1_write MMC1_PRG
@done:
    rts

write_column:
    lda ppuctrl
    ora #$04                ; down the column
    sta PPUCTRL
    bit PPUSTATUS
    lda column_address + 1
    sta PPUADDR
    lda column_address
    sta PPUADDR
    ldx #0
:   lda column_buffer,x
    sta PPUDATA
    inx
    cpx #26
    bne :-
    lda ppuctrl
    sta PPUCTRL
    lda #0
    sta column_pending
    rts

; --- Status bar ----------------------------------------------------------------------------

; Rows 0-3 of both name tables: the lines after the split that are still above the playfield
; show the status bar whatever the scroll.
fill_status_bar:
    lda #$20
    jsr fill_status_rows
    lda #$24
fill_status_rows:
    bit PPUSTATUS
    sta PPUADDR
    lda #$00
    sta PPUADDR
    lda #STATUS_TILE
    ldx #128
:   sta PPUDATA
    dex
    bne :-
    rts

write_score:
    bit PPUSTATUS
    lda #$20
    sta PPUADDR
    lda #$2D                ; row 1, column 13
    sta PPUADDR
    ldx #0
:   lda score,x
    clc
    adc #16                 ; digits are tiles 16-25
    sta PPUDATA
    inx
    cpx #6
    bne :-
    rts

.segment "RODATA"

marker_sprite: .byte 24, $FF, $20, 128     ; behind the status bar's last row
palette:
    .byte $21, $0F, $1A, $2A,  $21, $07, $17, $27,  $21, $0C, $1C, $2C,  $21, $00, $10, $30
    .byte $21, $16, $26, $36,  $21, $12, $22, $32,  $21, $19, $29, $39,  $21, $0F, $0F, $0F

.segment "VECTORS"
    .word nmi, reset, irq

.segment "LEVEL0"
    .repeat $4000, n
        .byte <(n * 73 + (n >> 3) * 11)
    .endrepeat
.segment "LEVEL1"
    .repeat $4000, n
        .byte <(n * 41 + (n >> 2) * 3 + 5)
    .endrepeat
.segment "LEVEL2"
    .repeat $4000, n
        .byte <(n * 151 + (n >> 4) * 7 + 9)
    .endrepeat

.segment "CHARS"
; The background's tiles: 0 sky, 1 cloud, 2-3 ground, 16-25 digits, 26 the status bar's.
    .res 16, 0
    .byte $00, $3C, $7E, $FF, $FF, $7E, $00, $00,  $00, $00, $00, $00, $00, $00, $00, $00
    .byte $FF, $81, $A5, $81, $FF, $24, $24, $FF,  $FF, $FF, $DB, $FF, $00, $DB, $DB, $00
    .byte $FF, $FF, $81, $81, $FF, $18, $18, $FF,  $00, $7E, $7E, $7E, $00, $E7, $E7, $00
    .res 12 * 16, 0
    .repeat 10, d
        .repeat 8, r
            .byte <((d * 23 + r * 7) | $81)
        .endrepeat
        .res 8, 0
    .endrepeat
    .res 8, $FF
    .byte $FF, $81, $BD, $A5, $A5, $BD, $81, $FF
    .res $1000 - 27 * 16, 0
; The sprites' tiles at $1000: balls, and a solid block for sprite 0.
    .repeat 255, t
        .byte $3C, $7E, $FF, $FF, $FF, $FF, $7E, $3C
        .repeat 8, r
            .byte <((t * 17 + r * 35) & $7E)
        .endrepeat
    .endrepeat
    .res 16, $FF
