"""Waiting loops: runFrame moves a console over the iterations of a loop that only polls, up to
the event that ends the wait, and runs the instructions of a loop that only computes back to
back. Everything must come out as when every instruction is stepped."""

from __future__ import annotations

import pytest

import _lumetra_internals as li
from cartridges import console, image, program

SOLID_TILE_0 = bytes([0xFF] * 16) + bytes(8192 - 16)  # tile 0 opaque, pixel value 3

RENDERING_ON = bytes([0xA9, 0x1E, 0x8D, 0x01, 0x20])  # LDA #$1E; STA $2001

SPRITE0_AT_LINE_100 = bytes([
    0xA9, 0x00, 0x8D, 0x03, 0x20,  # LDA #0; STA $2003
    0xA9, 0x63, 0x8D, 0x04, 0x20,  # sprite 0: Y $63 (top line 100)
    0xA9, 0x00, 0x8D, 0x04, 0x20,  # tile 0
    0x8D, 0x04, 0x20,              # attributes 0
    0xA9, 0x32, 0x8D, 0x04, 0x20,  # X $32
])


def main_loop(work: bytes) -> bytes:
    """A main loop at $800A that does `work`, then leaves for the frame's end once the NMI
    handler has set $10, counting frames in $11, and closes with a JMP back."""
    return bytes([
        0xA9, 0x80, 0x8D, 0x00, 0x20,  # LDA #$80; STA $2000     NMI on
        *RENDERING_ON,
        *work,                         # main:
        0xA5, 0x10,                    # LDA $10
        0xD0, 0x03,                    # BNE frame
        0x4C, 0x0A, 0x80,              # JMP main
        0xA9, 0x00, 0x85, 0x10,        # frame: LDA #0; STA $10
        0xE6, 0x11,                    # INC $11
        0x4C, 0x0A, 0x80,              # JMP main
    ])

# Tile 0 opaque; tile 1 opaque only in its row 5; the sprite half of the pattern memory ($1000)
# transparent.
ROW5_TILE_1 = bytes([0xFF] * 16) + bytes(5) + b"\xff" + bytes(10) + bytes(8192 - 32)

# name: (program, NMI handler at $8100 or None, IRQ handler at $8100 or None, CHR data)
LOOPS = {
    # RAM polled until the NMI handler changes it; rendering on.
    "ram-nmi": ({0x8000: bytes([
        0xA9, 0x80, 0x8D, 0x00, 0x20,  # LDA #$80; STA $2000     NMI on
        *RENDERING_ON,
        0xA5, 0x10,                    # wait: LDA $10
        0xF0, 0xFC,                    # BEQ wait
        0xA9, 0x00, 0x85, 0x10,        # LDA #0; STA $10
        0xE6, 0x11,                    # INC $11
        0x4C, 0x0A, 0x80,              # JMP wait
    ]), 0x8100: bytes([0xE6, 0x10, 0x40])}, "nmi", SOLID_TILE_0),  # INC $10; RTI
    # A program that parks in a jump to itself; the NMI handler does the work.
    "park-nmi": ({0x8000: bytes([
        0xA9, 0x80, 0x8D, 0x00, 0x20,  # LDA #$80; STA $2000
        *RENDERING_ON,
        0x4C, 0x0A, 0x80,              # JMP *
    ]), 0x8100: bytes([0xE6, 0x10, 0xAD, 0x02, 0x20, 0x40])}, "nmi", SOLID_TILE_0),  # INC; LDA $2002; RTI
    # PPUSTATUS polled for vblank with rendering off.
    "status-vblank": ({0x8000: bytes([
        0x2C, 0x02, 0x20,              # wait: BIT $2002
        0x10, 0xFB,                    # BPL wait
        0xE6, 0x11,                    # INC $11
        0x4C, 0x00, 0x80,              # JMP wait
    ])}, None, b""),
    # PPUSTATUS polled for the sprite 0 hit, then for its end; the line before holds more than
    # eight sprites, so the overflow bit rises first.
    "status-sprite0": ({0x8000: bytes([
        *SPRITE0_AT_LINE_100,
        *RENDERING_ON,
        0x2C, 0x02, 0x20,              # clear: BIT $2002
        0x70, 0xFB,                    # BVS clear
        0x2C, 0x02, 0x20,              # hit: BIT $2002
        0x50, 0xFB,                    # BVC hit
        0xE6, 0x11,                    # INC $11
        0x4C, 0x1C, 0x80,              # JMP clear
    ])}, None, SOLID_TILE_0),
    # PPUSTATUS polled for the sprite 0 hit of a sprite drawn only in its row 5: lines 100-104
    # hold sprite 0 but bring no hit, line 105 does. The background goes from where the loop
    # saw it.
    "status-sprite0-row5": ({0x8000: bytes([
        0xA9, 0x3F, 0x8D, 0x06, 0x20,  # LDA #$3F; STA $2006
        0xA9, 0x03, 0x8D, 0x06, 0x20,  # LDA #$03; STA $2006
        0xA9, 0x16, 0x8D, 0x07, 0x20,  # LDA #$16; STA $2007     the background's colour: red
        *SPRITE0_AT_LINE_100[:11], 0x01, *SPRITE0_AT_LINE_100[12:],  # tile 1
        0x2C, 0x02, 0x20,              # clear: BIT $2002
        0x70, 0xFB,                    # BVS clear
        *RENDERING_ON,
        0x2C, 0x02, 0x20,              # hit: BIT $2002
        0x50, 0xFB,                    # BVC hit
        0xA9, 0x16, 0x8D, 0x01, 0x20,  # LDA #$16; STA $2001     background hidden
        0xE6, 0x11,                    # INC $11
        0x4C, 0x26, 0x80,              # JMP clear
    ])}, None, ROW5_TILE_1),
    # PPUSTATUS polled for vblank while sprite 0 (OAM as it starts, all zero) stands on lines 1-8
    # over an opaque background, drawn from the transparent sprite patterns: it never hits.
    "status-vblank-sprite0-unseen": ({0x8000: bytes([
        0xA9, 0x08, 0x8D, 0x00, 0x20,  # LDA #$08; STA $2000     sprites from $1000
        *RENDERING_ON,
        0x2C, 0x02, 0x20,              # wait: BIT $2002
        0x10, 0xFB,                    # BPL wait
        0xE6, 0x11,                    # INC $11
        0x4C, 0x0A, 0x80,              # JMP wait
    ])}, None, ROW5_TILE_1),
    # PPUSTATUS polled for the overflow bit: all 64 sprites on lines 129-136.
    "status-overflow": ({0x8000: bytes([
        0xA9, 0x80, 0xA2, 0x00,        # LDA #$80; LDX #0
        0x9D, 0x00, 0x02,              # fill: STA $0200,X
        0xE8, 0xD0, 0xFA,              # INX; BNE fill
        0xA9, 0x02, 0x8D, 0x14, 0x40,  # LDA #2; STA $4014      OAM from $0200
        *RENDERING_ON,
        0xAD, 0x02, 0x20,              # set: LDA $2002
        0x29, 0x20,                    # AND #$20
        0xF0, 0xF9,                    # BEQ set
        0xE6, 0x11,                    # INC $11
        0xAD, 0x02, 0x20,              # clear: LDA $2002
        0x29, 0x20,                    # AND #$20
        0xD0, 0xF9,                    # BNE clear
        0x4C, 0x14, 0x80,              # JMP set
    ])}, None, SOLID_TILE_0),
    # A loop with a way out: RAM compared with the count the NMI handler steps, and PPUSTATUS
    # polled for the sprite 0 hit in between.
    "ram-exit-sprite0": ({0x8000: bytes([
        *SPRITE0_AT_LINE_100,
        0xA9, 0x80, 0x8D, 0x00, 0x20,  # LDA #$80; STA $2000     NMI on
        *RENDERING_ON,
        0xA6, 0x00,                    # frame: LDX $00
        0xE4, 0x00,                    # wait: CPX $00
        0xD0, 0x0B,                    # BNE next                a frame passed
        0x2C, 0x02, 0x20,              # BIT $2002
        0x50, 0xF7,                    # BVC wait
        0xE6, 0x12,                    # INC $12                 the hit
        0xE4, 0x00,                    # hold: CPX $00
        0xF0, 0xFC,                    # BEQ hold
        0xE6, 0x11,                    # next: INC $11
        0x4C, 0x21, 0x80,              # JMP frame
    ]), 0x8100: bytes([0xE6, 0x00, 0x40])}, "nmi", SOLID_TILE_0),  # INC $00; RTI
    # A main loop that reads the controller through a subroutine (strobe, eight reads rotated
    # into RAM, stored) until the NMI handler sets a flag: every iteration does the same work.
    "pad-main-loop": ({0x8000: main_loop(bytes([0x20, 0x20, 0x80])), 0x8020: bytes([  # JSR pad
        0xA9, 0x01, 0x8D, 0x16, 0x40,  # pad: LDA #1; STA $4016  strobe
        0x4A, 0x8D, 0x16, 0x40,        # LSR A; STA $4016
        0x6A, 0x85, 0x20,              # ROR A; STA $20          a ring counter
        0xAD, 0x16, 0x40,              # read: LDA $4016
        0x29, 0x03, 0xC9, 0x01,        # AND #3; CMP #1
        0x66, 0x20,                    # ROR $20
        0x90, 0xF5,                    # BCC read
        0xA5, 0x20, 0x85, 0x21,        # LDA $20; STA $21
        0x60,                          # RTS
    ]), 0x8100: bytes([0xE6, 0x10, 0x40])}, "nmi", SOLID_TILE_0),  # INC $10; RTI
    # The same main loop counting its passes in RAM: no two iterations are alike.
    "counting-main-loop": ({0x8000: main_loop(bytes([0xE6, 0x22])),  # INC $22
                            0x8100: bytes([0xE6, 0x10, 0x40])}, "nmi", SOLID_TILE_0),  # INC $10; RTI
    # RAM compared with RAM until the DMC's IRQ handler changes one of them.
    "ram-dmc-irq": ({0x8000: bytes([
        0xA9, 0x8F, 0x8D, 0x10, 0x40,  # LDA #$8F; STA $4010     IRQ on, fastest rate
        0xA9, 0x80, 0x8D, 0x12, 0x40,  # LDA #$80; STA $4012     sample at $E000
        0xA9, 0x01, 0x8D, 0x13, 0x40,  # LDA #$01; STA $4013     17 bytes
        0xA9, 0x10, 0x8D, 0x15, 0x40,  # LDA #$10; STA $4015     start
        0x58,                          # CLI
        0xA5, 0x01,                    # wait: LDA $01
        0xC5, 0x02,                    # CMP $02
        0xF0, 0xFA,                    # BEQ wait
        0x85, 0x02,                    # STA $02
        0x4C, 0x15, 0x80,              # JMP wait
    ]), 0x8100: bytes([
        0xE6, 0x01,                    # INC $01
        0xA9, 0x10, 0x8D, 0x15, 0x40,  # LDA #$10; STA $4015     the sample again
        0x40,                          # RTI
    ]), 0xE000: bytes(range(0x55, 0x66))}, "irq", b""),
    # A delay loop that only computes (SBC, CMP, BCS), run again and again while NMIs come in.
    "delay-loop-nmi": ({0x8000: bytes([
        0xA9, 0x80, 0x8D, 0x00, 0x20,  # LDA #$80; STA $2000     NMI on
        *RENDERING_ON,
        0xA9, 0xFF, 0x38,              # main: LDA #$FF; SEC
        0xE9, 0x07, 0xC9, 0x07,        # delay: SBC #7; CMP #7
        0xB0, 0xFA,                    # BCS delay
        0xE6, 0x22,                    # INC $22
        0x4C, 0x0A, 0x80,              # JMP main
    ]), 0x8100: bytes([0xE6, 0x10, 0x40])}, "nmi", SOLID_TILE_0),  # INC $10; RTI
    # A loop of computing instructions but for a branch into the middle of one: the operand byte
    # $8D and the two opcodes after it read STA $3888, a PPUCTRL write that turns the NMI on.
    "branch-into-an-operand": ({0x8000: bytes([
        0xA0, 0x06,                    # LDY #6
        0xA9, 0x8D,                    # loop: LDA #$8D
        0x88, 0x38,                    # DEY; SEC
        0xC0, 0x03,                    # CPY #3
        0xF0, 0xF9,                    # BEQ $8003              into the LDA's operand
        0xD0, 0xF6,                    # BNE loop
        0xE6, 0x22,                    # INC $22
        0x4C, 0x00, 0x80,              # JMP $8000
    ]), 0x8100: bytes([0xE6, 0x10, 0x40])}, "nmi", SOLID_TILE_0),  # INC $10; RTI
    # A count down in X (DEX, BNE) while the frame interrupt comes in.
    "countdown-frame-irq": ({0x8000: bytes([
        0xA9, 0x00, 0x8D, 0x17, 0x40,  # LDA #0; STA $4017       four-step, interrupt on
        0x58,                          # CLI
        0xA2, 0x00,                    # loop: LDX #0
        0xCA, 0xD0, 0xFD,              # count: DEX; BNE count
        0xE6, 0x22,                    # INC $22
        0x4C, 0x06, 0x80,              # JMP loop
    ]), 0x8100: bytes([0xAD, 0x15, 0x40, 0xE6, 0x01, 0x40])}, "irq", b""),  # LDA $4015; INC $01; RTI
}


def build(name: str):
    code, handler, chr_data = LOOPS[name]
    vectors = {handler: 0x8100} if handler else {}
    return console(image(program(code, **vectors), chr_data))


def run_frame_by_steps(nes):
    frame = nes.frameCount()
    while nes.frameCount() == frame:
        li.runStep(nes)


@pytest.mark.parametrize("name", LOOPS)
def test_waiting_loops_pass_as_if_stepped(name):
    states = []
    for run in (lambda nes: nes.runFrame(), run_frame_by_steps):
        nes = build(name)
        cpu, ppu = li.cpu(nes), li.ppu(nes)
        seen = []
        nes.perFrame(lambda: seen.append((nes.cycleCount(), ppu.scanline, ppu.cycle)))
        frames = []
        for _ in range(12):
            run(nes)
            frames.append((nes.getImg().tobytes(), nes.cpuMem().tobytes(), nes.OAM().tobytes(), nes.getAudio(),
                           nes.cycleCount(), ppu.dotCount, cpu.PC, cpu.A, cpu.X, cpu.Y, cpu.P, cpu.SP))
        states.append((frames, seen))
    assert states[0] == states[1]
    assert nes.cpuMem()[0x10] + nes.cpuMem()[0x11] + nes.cpuMem()[0x01] >= 10  # the waits ended
