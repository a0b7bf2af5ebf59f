; lumetra's demo cartridge: a title held still above a sprite-0 split, a night landscape
; scrolling smoothly beneath it, bouncing balls, a ship moved with the pad (A beeps), and a
; looping tune on pulse 1, the triangle and the noise channel.
;
; Build: make demo (ca65/ld65 from cc65; tiles come from graphics.txt)

.include "graphics.inc"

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

OAM       = $0200           ; the sprite page sent by DMA every frame
BALLS     = 6

BUTTON_A     = $80
BUTTON_UP    = $08
BUTTON_DOWN  = $04
BUTTON_LEFT  = $02
BUTTON_RIGHT = $01

.segment "HEADER"
    .byte "NES", $1A
    .byte 1                 ; 16 KiB PRG
    .byte 1                 ; 8 KiB CHR
    .byte $01               ; vertical mirroring: the two name tables lie side by side
    .byte $00               ; mapper 0
    .res 8, 0

.segment "ZEROPAGE"
nmi_done:     .res 1
scroll_x:     .res 1
scroll_table: .res 1        ; name-table select bit for PPUCTRL
buttons:      .res 1
last_buttons: .res 1
ship_x:       .res 1
ship_y:       .res 1
ball_x:       .res BALLS
ball_y:       .res BALLS
ball_dx:      .res BALLS
ball_dy:      .res BALLS
music_row:    .res 1
music_timer:  .res 1
seed:         .res 1
temp:         .res 1

.segment "CODE"

reset:
    sei
    cld
    ldx #$40
    stx FRAMECNT            ; no frame interrupt
    ldx #$FF
    txs
    inx
    stx PPUCTRL
    stx PPUMASK
    stx $4010
    bit PPUSTATUS
@vblank1:
    bit PPUSTATUS
    bpl @vblank1

    txa                     ; X and A are 0
@clear:
    sta $0000,x
    sta $0100,x
    sta $0300,x
    sta $0400,x
    sta $0500,x
    sta $0600,x
    sta $0700,x
    inx
    bne @clear
    lda #$FF                ; every sprite below the screen
@hide:
    sta OAM,x
    inx
    bne @hide
@vblank2:
    bit PPUSTATUS
    bpl @vblank2

    jsr load_palette
    lda #$A5
    sta seed
    lda #$20
    jsr fill_name_table
    lda #$24
    jsr fill_name_table
    jsr init_sprites
    jsr init_sound

    bit PPUSTATUS
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #$80                ; NMI on; both pattern tables at $0000
    sta PPUCTRL
    lda #$1E                ; background and sprites, leftmost column too
    sta PPUMASK

main:
    lda nmi_done
    beq main
    lda #0
    sta nmi_done
    ; Split: wait for the previous frame's hit flag to clear, then for sprite 0 to hit the
    ; bar under the title; from there on the landscape scrolls.
@wait_clear:
    bit PPUSTATUS
    bvs @wait_clear
@wait_hit:
    bit PPUSTATUS
    bvc @wait_hit
    lda scroll_x
    sta PPUSCROLL
    lda #0
    sta PPUSCROLL
    lda scroll_table
    ora #$80
    sta PPUCTRL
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
    bit PPUSTATUS           ; the title area is never scrolled
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #$80
    sta PPUCTRL
    jsr read_pad
    jsr move_ship
    jsr move_balls
    jsr advance_scroll
    jsr play_music
    lda #1
    sta nmi_done
    pla
    tay
    pla
    tax
    pla
irq:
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

; Fills the name table whose address high byte is in A, attributes included.
fill_name_table:
    bit PPUSTATUS
    sta PPUADDR
    lda #0
    sta PPUADDR
    ldy #0                  ; row
@row:
    ldx #0                  ; column
@column:
    jsr tile_at
    sta PPUDATA
    inx
    cpx #32
    bne @column
    iny
    cpy #30
    bne @row
    ldx #0
@attributes:
    lda attributes,x
    sta PPUDATA
    inx
    cpx #64
    bne @attributes
    rts

; The tile at row Y, column X (both kept): title rows, the bar, starry sky, hills, bricks.
tile_at:
    cpy #5
    bcc @title
    beq @bar
    cpy #20
    bcc @sky
    cpy #24
    bcc @hills
    tya                     ; bricks, alternating by row
    and #1
    clc
    adc #TILE_BRICK_A
    rts
@bar:
    lda #TILE_BAR
    rts
@sky:
    jsr random
    and #15
    bne @blank
    lda #TILE_STAR
    rts
@hills:
    tya                     ; index = (row - 20) * 8 + column mod 8
    sec
    sbc #20
    asl
    asl
    asl
    sta temp
    txa
    and #7
    ora temp
    sty temp
    tay
    lda hill_tiles,y
    ldy temp
    rts
@title:
    txa                     ; text columns 12-19
    sec
    sbc #12
    cmp #8
    bcs @blank
    cpy #2
    beq @title_line
    cpy #4
    bne @blank
    ora #8                  ; the second line follows the first in title_text
@title_line:
    sty temp
    tay
    lda title_text,y
    ldy temp
    rts
@blank:
    lda #TILE_BLANK
    rts

; An 8-bit linear feedback shift register: the stars' positions.
random:
    lda seed
    asl
    bcc @done
    eor #$1D
@done:
    sta seed
    rts

; --- Sprites -------------------------------------------------------------------------------

init_sprites:
    ldx #0
@copy:                      ; sprite 0, the split marker, hidden behind the bar
    lda marker_sprite,x
    sta OAM,x
    inx
    cpx #4
    bne @copy
    ldx #BALLS - 1
@balls:
    lda ball_start_x,x
    sta ball_x,x
    lda ball_start_y,x
    sta ball_y,x
    lda ball_start_dx,x
    sta ball_dx,x
    lda ball_start_dy,x
    sta ball_dy,x
    dex
    bpl @balls
    lda #120
    sta ship_x
    lda #184
    sta ship_y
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

move_ship:
    lda buttons
    and #BUTTON_UP
    beq @not_up
    lda ship_y
    cmp #58
    bcc @not_up
    sbc #2
    sta ship_y
@not_up:
    lda buttons
    and #BUTTON_DOWN
    beq @not_down
    lda ship_y
    cmp #206
    bcs @not_down
    adc #2
    sta ship_y
@not_down:
    lda buttons
    and #BUTTON_LEFT
    beq @not_left
    lda ship_x
    cmp #2
    bcc @not_left
    sbc #2
    sta ship_x
@not_left:
    lda buttons
    and #BUTTON_RIGHT
    beq @not_right
    lda ship_x
    cmp #246
    bcs @not_right
    adc #2
    sta ship_x
@not_right:
    lda ship_y
    sta OAM + 28
    lda #TILE_SHIP
    sta OAM + 29
    lda #3
    sta OAM + 30
    lda ship_x
    sta OAM + 31
    lda buttons             ; A pressed just now: a beep on pulse 2
    and #BUTTON_A
    beq @keep
    lda last_buttons
    and #BUTTON_A
    bne @keep
    jsr beep
@keep:
    lda buttons
    sta last_buttons
    rts

move_balls:
    ldx #0
@ball:
    lda ball_x,x
    clc
    adc ball_dx,x
    sta ball_x,x
    cmp #8
    bcc @turn_x
    cmp #241
    bcc @move_y
@turn_x:
    lda ball_dx,x
    eor #$FF
    clc
    adc #1
    sta ball_dx,x
@move_y:
    lda ball_y,x
    clc
    adc ball_dy,x
    sta ball_y,x
    cmp #56
    bcc @turn_y
    cmp #201
    bcc @place
@turn_y:
    lda ball_dy,x
    eor #$FF
    clc
    adc #1
    sta ball_dy,x
@place:
    txa                     ; sprites 1-6
    asl
    asl
    tay
    lda ball_y,x
    sta OAM + 4,y
    lda #TILE_BALL
    sta OAM + 5,y
    lda ball_palette,x
    sta OAM + 6,y
    lda ball_x,x
    sta OAM + 7,y
    inx
    cpx #BALLS
    bne @ball
    rts

advance_scroll:
    inc scroll_x
    bne @done
    lda scroll_table
    eor #1
    sta scroll_table
@done:
    rts

; --- Sound ---------------------------------------------------------------------------------

init_sound:
    lda #$0F                ; pulse 1, pulse 2, triangle, noise
    sta SNDCHN
    lda #0
    sta $4001               ; no sweeps
    sta $4005
    lda #1
    sta music_timer
    rts

; One row of the tune every eight frames.
play_music:
    dec music_timer
    bne @done
    lda #8
    sta music_timer
    ldx music_row
    lda melody,x
    beq @melody_rest
    tay
    lda #$7A                ; 25 % duty, held, constant volume 10
    sta $4000
    lda pulse_low,y
    sta $4002
    lda pulse_high,y
    ora #$08
    sta $4003
    jmp @bass
@melody_rest:
    lda #$70
    sta $4000
@bass:
    lda bass,x
    beq @bass_rest
    tay
    lda #$FF                ; held: the linear counter reloads every quarter frame
    sta $4008
    lda triangle_low,y
    sta $400A
    lda triangle_high,y
    ora #$08
    sta $400B
    jmp @drums
@bass_rest:
    lda #$80
    sta $4008
@drums:
    lda drums,x
    beq @next
    tay
    lda drum_volume,y
    sta $400C
    lda drum_period,y
    sta $400E
    lda #$20
    sta $400F
@next:
    inx
    txa
    and #31
    sta music_row
@done:
    rts

beep:
    lda #$84                ; 50 % duty, decaying envelope
    sta $4004
    lda #106                ; about 1050 Hz
    sta $4006
    lda #$10
    sta $4007
    rts

.segment "RODATA"

palette:
    .byte $01, $30, $21, $11    ; sky: stars
    .byte $01, $1A, $09, $2A    ; hills
    .byte $01, $17, $07, $27    ; bricks
    .byte $01, $16, $27, $38    ; title and bar
    .byte $01, $16, $27, $38    ; sprites: warm balls
    .byte $01, $12, $22, $32    ;          cool balls
    .byte $01, $1A, $2A, $3A    ;          green balls
    .byte $01, $30, $10, $20    ;          the ship

attributes:
    .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF    ; rows 0-3: title
    .byte $0F, $0F, $0F, $0F, $0F, $0F, $0F, $0F    ; rows 4-5 title, 6-7 sky
    .res 24, $00                                    ; rows 8-19: sky
    .byte $55, $55, $55, $55, $55, $55, $55, $55    ; rows 20-23: hills
    .res 16, $AA                                    ; rows 24-29: bricks

hill_tiles:
    .byte TILE_BLANK, TILE_BLANK, TILE_BLANK, TILE_HILL_LEFT, TILE_HILL_RIGHT, TILE_BLANK, TILE_BLANK, TILE_BLANK
    .byte TILE_BLANK, TILE_BLANK, TILE_HILL_LEFT, TILE_HILL, TILE_HILL, TILE_HILL_RIGHT, TILE_BLANK, TILE_BLANK
    .byte TILE_BLANK, TILE_HILL_LEFT, TILE_HILL, TILE_HILL, TILE_HILL, TILE_HILL, TILE_HILL_RIGHT, TILE_BLANK
    .byte TILE_HILL_LEFT, TILE_HILL, TILE_HILL, TILE_HILL, TILE_HILL, TILE_HILL, TILE_HILL, TILE_HILL_RIGHT

title_text:
    .byte TILE_BLANK, TILE_L, TILE_U, TILE_M, TILE_E, TILE_T, TILE_R, TILE_A
    .byte TILE_N, TILE_E, TILE_S, TILE_BLANK, TILE_D, TILE_E, TILE_M, TILE_O

marker_sprite:
    .byte 39, TILE_MARK, $20, 128   ; on the bar's first line, behind it

ball_start_x:  .byte 20, 60, 100, 140, 180, 220
ball_start_y:  .byte 60, 90, 120, 150, 80, 170
ball_start_dx: .byte 1, <-2, 2, <-1, 1, <-2
ball_start_dy: .byte 2, 1, <-1, <-2, <-1, 1
ball_palette:  .byte 0, 1, 2, 0, 1, 2

; Periods of the notes: pulse (index 1-11: C4 D4 E4 F4 G4 A4 B4 C5 D5 E5 G5), and the
; triangle one octave lower than written (index 1-6: C D E F G A).
pulse_low:     .byte 0, <427, <380, <338, <319, <284, <253, <225, <213, <189, <169, <142
pulse_high:    .byte 0, >427, >380, >338, >319, >284, >253, >225, >213, >189, >169, >142
triangle_low:  .byte 0, <854, <761, <678, <640, <570, <507
triangle_high: .byte 0, >854, >761, >678, >640, >570, >507

melody:
    .byte 1, 3, 5, 8,   7, 5, 3, 5,   6, 8, 10, 8,   5, 3, 2, 3
    .byte 4, 6, 8, 6,   3, 5, 8, 5,   2, 5, 7, 9,    8, 5, 3, 0
bass:
    .byte 1, 1, 1, 1,   5, 5, 5, 5,   6, 6, 6, 6,    3, 3, 3, 3
    .byte 4, 4, 4, 4,   1, 1, 1, 1,   5, 5, 5, 5,    1, 1, 1, 0
drums:                  ; 1 kick, 2 hat, 3 snare
    .byte 1, 2, 3, 2,   1, 2, 3, 2,   1, 2, 3, 2,    1, 2, 3, 3
    .byte 1, 2, 3, 2,   1, 2, 3, 2,   1, 2, 3, 2,    1, 3, 3, 3
drum_volume:   .byte 0, $04, $01, $02   ; decaying envelopes of different lengths
drum_period:   .byte 0, $0C, $02, $06

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    .incbin "graphics.chr"
