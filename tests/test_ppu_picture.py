"""Pictures drawn by the PPU, checked pixel by pixel through getImg()."""

from __future__ import annotations

import os
import random
import subprocess
import sys

import pytest

import _lumetra_internals as li
from cartridges import console, image, program
from conftest import TESTROMS
from pictures import picture_hash
from ppu_fixtures import (first_difference, fill_random, picture_rows, ppu_console, random_chr,
                          reference_picture, run_frames, shown_colour, status_in_vblank)


def scene(seed, ctrl, mask, scroll_x, scroll_y, mirroring=None, sprites=None, **header):
    """A console drawing random name tables, palette and (optionally) sprites with the given
    registers, run until its pictures are steady; returns it with the expected picture."""
    rng = random.Random(seed)
    writes = [(0x2000, ctrl), (0x2005, scroll_x), (0x2005, scroll_y), (0x2001, mask)]
    nes = ppu_console(random_chr(rng), writes, **header)
    if mirroring is not None:
        li.ppu(nes).mirroring = mirroring
    fill_random(nes, rng)
    oam = nes.OAM()
    oam[:] = 0xFF
    if sprites:
        sprites(oam, rng)
    run_frames(nes, 3)
    expected, hit = reference_picture(nes, ctrl, mask, scroll_x, scroll_y, li.ppu(nes).mirroring)
    return nes, expected, hit


@pytest.mark.parametrize("ctrl, mask, scroll_x, scroll_y, mirroring, header", [
    (0x00, 0x0A, 3, 0, None, {"vertical": True}),         # fine X only
    (0x01, 0x08, 157, 0, None, {"vertical": True}),       # crossing into the other table; left column hidden
    (0x02, 0x0A, 5, 211, None, {}),                       # horizontal mirroring, coarse Y 29 wrap
    (0x13, 0x0A, 250, 100, None, {"four_screen": True}),  # four tables, pattern table $1000
    (0x00, 0x0A, 77, 50, 3, {}),                          # single screen
])
def test_background_scrolls_and_mirrors_like_the_reference(ctrl, mask, scroll_x, scroll_y, mirroring, header):
    nes, expected, _ = scene(1, ctrl, mask, scroll_x, scroll_y, mirroring, **header)
    assert first_difference(picture_rows(nes), expected) is None


@pytest.mark.parametrize("change", ["name of the line's 33rd tile", "attribute", "pattern plane 0", "pattern plane 1",
                                    "mirroring", "palette", "PPUMASK", "emphasis", "greyscale"])
def test_a_line_drawn_again_sees_every_byte_its_fetches_read_change(change):
    """A still picture draws each line from what it drew last time while the bytes its fetches
    read, the palette and PPUMASK stay the same: a change to any of them between frames must
    show."""
    ctrl, mask, scroll_x, scroll_y = 0x00, 0x0A, 3, 0  # fine X 3: the lines reach a 33rd tile
    nes, _, _ = scene(2, ctrl, mask, scroll_x, scroll_y, vertical=True)
    memory = nes.ppuMem()
    tile = int(memory[0x2000 + 12 * 32 + 5])  # tile row 12 (lines 96-103), column 5
    if change == "name of the line's 33rd tile":
        memory[0x2400 + 12 * 32] ^= 0x5A  # column 0 of the table to the right
    elif change == "attribute":
        memory[0x23C0 + 3 * 8 + 1] ^= 0xFF  # the 32x32 area of rows 12-15, columns 4-7
    elif change.startswith("pattern plane"):
        memory[tile * 16 + 8 * int(change[-1]) + 4] ^= 0xFF  # the tile's row 4: line 100
    elif change == "palette":
        memory[0x3F01 + 4 * (tile % 4)] ^= 0x15
    elif change in ("PPUMASK", "emphasis", "greyscale"):
        # the left eight columns show the backdrop now; green and blue tint it; grey only
        mask = {"PPUMASK": 0x08, "emphasis": 0xCA, "greyscale": 0x0B}[change]
        nes.cpuMem()[0x2001] = mask  # PPUMASK is the byte the bus stores
    else:
        li.ppu(nes).mirroring = 1 - li.ppu(nes).mirroring
    run_frames(nes, 1)
    expected, _ = reference_picture(nes, ctrl, mask, scroll_x, scroll_y, li.ppu(nes).mirroring)
    # The frame runFrame stopped in drew the first dots of row 0 under the old colours.
    first_row = 1 if change in ("emphasis", "greyscale") else 0
    assert first_difference(picture_rows(nes)[first_row:], expected[first_row:]) is None


def test_a_picture_scrolled_sideways_pixel_by_pixel_is_drawn_like_the_reference():
    """Lines drawn again from the same tiles with another fine X show other columns of them:
    scrolled one pixel a frame (and on into the next tile and the other name table), every
    frame must still match the reference, the columns from the 33rd tile included."""
    ctrl, mask, scroll_y = 0x00, 0x0A, 0
    nes, _, _ = scene(3, ctrl, mask, 3, scroll_y, vertical=True)
    for scroll_x in [4, 7, 0, 5, 5, 13, 12, 255, 250]:
        li.ppu(nes).writeRegister(0x2005, scroll_x)
        li.ppu(nes).writeRegister(0x2005, scroll_y)
        run_frames(nes, 2)  # fine X counts at once, coarse X from the next line on: the second frame shows it
        expected, _ = reference_picture(nes, ctrl, mask, scroll_x, scroll_y, li.ppu(nes).mirroring)
        assert first_difference(picture_rows(nes), expected) is None, scroll_x


SOLID_AND_HALF = bytes([0xFF] * 8 + [0] * 8) + bytes([0xF0] * 8 + [0] * 8)  # tile 0 solid, tile 1 half of it


def split_at_sprite_0(at_split: bytes, at_nmi: bytes, chr_data: bytes, data: dict = {}, mapper: int = 0) -> bytes:
    """An image whose program shows colour 1 red and sprite 0 at line 100, and each frame runs
    `at_nmi` in the NMI and `at_split` once sprite 0 has hit; `data` goes into the program too."""
    setup = bytes([
        0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x01, 0x8D, 0x06, 0x20,  # PPUADDR $3F01
        0xA9, 0x16, 0x8D, 0x07, 0x20,                                # colour 1: red
        0xA9, 0x00, 0x8D, 0x03, 0x20, 0xA9, 0x63, 0x8D, 0x04, 0x20,  # sprite 0: Y $63
        0xA9, 0x00, 0x8D, 0x04, 0x20, 0x8D, 0x04, 0x20,              # tile 0, attributes 0
        0xA9, 0x32, 0x8D, 0x04, 0x20,                                # X $32
        0xA9, 0x80, 0x8D, 0x00, 0x20,                                # NMI on
        0xA9, 0x00, 0x8D, 0x05, 0x20, 0x8D, 0x05, 0x20,              # scroll 0, 0
        0xA9, 0x1E, 0x8D, 0x01, 0x20,                                # rendering on
    ])
    frame = 0x8000 + len(setup)
    # PPUSTATUS is polled only after the NMI: a read on the dot vblank starts would take it back.
    code = setup + bytes([
        0xA5, 0x21, 0xF0, 0xFC, 0xA9, 0x00, 0x85, 0x21,              # frame: wait for the NMI's $21
        0x2C, 0x02, 0x20, 0x70, 0xFB,                                # clear: BIT $2002; BVS clear
        0x2C, 0x02, 0x20, 0x50, 0xFB,                                # hit: BIT $2002; BVC hit
    ]) + at_split + bytes([0x4C, frame & 0xFF, frame >> 8])         # JMP frame
    nmi = bytes([0x48]) + at_nmi + bytes([0xA9, 0x01, 0x85, 0x21, 0x68, 0x40])  # PHA; ...; $21 = 1; PLA; RTI
    return image(program({0x8000: code, **data, 0x8100: nmi}, nmi=0x8100), chr_data, mapper=mapper)


def bank_switched_at_sprite_0(bank_byte: int) -> bytes:
    """A mapper-3 image that selects CHR bank 0 at each NMI and, once sprite 0 (at line 100)
    hits, the bank that work RAM `bank_byte` names: the lines below draw from it. Bank 0 has
    tile 0 solid, bank 1 half of it."""
    banks = 0x8080  # .byte 0, 1: bus conflicts want the byte written where the same byte is
    return split_at_sprite_0(
        bytes([0xA6, bank_byte, 0xBD, banks & 0xFF, banks >> 8, 0x9D, banks & 0xFF, banks >> 8]),  # bank from RAM
        bytes([0xA9, 0x00, 0x8D, banks & 0xFF, banks >> 8]),  # bank 0
        SOLID_AND_HALF[:16] + bytes(8192 - 16) + SOLID_AND_HALF[16:] + bytes(8192 - 16),
        data={banks: bytes([0, 1])}, mapper=3)


def name_written_at_sprite_0() -> bytes:
    """An image that, once sprite 0 (at line 100) hits, blanks the picture, writes the name of
    work RAM $20 into tile row 20, column 5, and shows the rows from 20 on again; each frame
    starts at row 0."""
    return split_at_sprite_0(bytes([
        0xA9, 0x00, 0x8D, 0x01, 0x20,                                # rendering off
        0xA9, 0x22, 0x8D, 0x06, 0x20, 0xA9, 0x85, 0x8D, 0x06, 0x20,  # PPUADDR $2285
        0xA5, 0x20, 0x8D, 0x07, 0x20,                                # PPUDATA: the name in $20
        0xA9, 0x22, 0x8D, 0x06, 0x20, 0xA9, 0x80, 0x8D, 0x06, 0x20,  # v: tile row 20, column 0
        0xA9, 0x1E, 0x8D, 0x01, 0x20,                                # rendering on
    ]), bytes([0xA9, 0x80, 0x8D, 0x00, 0x20, 0xA9, 0x00, 0x8D, 0x05, 0x20, 0x8D, 0x05, 0x20]),  # scroll 0, 0
        SOLID_AND_HALF + bytes(8192 - 32))


@pytest.mark.parametrize("build, above, below", [
    (lambda: bank_switched_at_sprite_0(0x20), (50, 60), (150, 60)),  # bank 0 above the split, bank 1 below
    (name_written_at_sprite_0, (102, 2), (102, 45)),  # lines 101-108 show tile row 20, its column 5 the half tile
], ids=["bank switched", "name written"])
def test_a_line_drawn_again_sees_a_change_made_in_mid_frame(build, above, below):
    """What a program changes in mid-frame (work RAM $20 says what) shows on the lines drawn
    after it in the same frame, also where the frames before drew them before the change."""
    changed_late, changed_always = console(build()), console(build())
    changed_always.cpuMem()[0x20] = 1
    for frame in range(5):
        if frame == 4:
            changed_late.cpuMem()[0x20] = 1
        changed_late.runFrame()
        changed_always.runFrame()
    picture = picture_rows(changed_late)
    assert picture[above[0]][above[1]] != picture[below[0]][below[1]]
    assert first_difference(picture, picture_rows(changed_always)) is None


def crowded_sprites(oam, rng):
    """64 sprites, half of them packed into a band of lines (more than eight per line there),
    with every flip, priority and palette."""
    for n in range(64):
        y = rng.randrange(60, 76) if n % 2 else rng.randrange(0, 250)
        oam[4 * n:4 * n + 4] = [y, rng.getrandbits(8), rng.getrandbits(8) & 0xE3, rng.randrange(0, 256)]
    oam[0:4] = [100, 7, 0x20, 252]  # sprite 0 behind the background, cut off at the right edge


@pytest.mark.parametrize("ctrl, mask", [
    (0x00, 0x1E),  # 8x8 sprites from table 0, everything shown
    (0x08, 0x18),  # 8x8 from table 1, both left columns hidden
    (0x20, 0x1A),  # 8x16 sprites, sprites hidden in the left column
    (0x30, 0x14),  # 8x16, background hidden: still decides priority, never hits
    (0x00, 0x0E),  # sprites hidden
])
def test_sprites_draw_like_the_reference(ctrl, mask):
    nes, expected, hit = scene(2, ctrl, mask, 11, 0, sprites=crowded_sprites)
    assert first_difference(picture_rows(nes), expected) is None
    assert bool(status_in_vblank(nes) & 0x40) == hit


def test_sprites_written_through_the_view_between_frames_draw_from_the_next_frame():
    """The lines' sprite lists are made from OAM once it may have changed: a script's writes
    through the view between two runs (no $2004 write, no DMA) must show in the next frame."""
    ctrl, mask = 0x00, 0x1E
    nes, _, _ = scene(2, ctrl, mask, 11, 0)  # no sprite: every line's list is empty
    crowded_sprites(nes.OAM(), random.Random(5))
    run_frames(nes, 1)
    expected, _ = reference_picture(nes, ctrl, mask, 11, 0, li.ppu(nes).mirroring)
    assert first_difference(picture_rows(nes), expected) is None


def single_sprite(y, tile, attributes, x):
    def place(oam, _rng):
        oam[0:4] = [y, tile, attributes, x]
    return place


def test_sprite_flips_and_8x16_use_the_right_rows():
    """A sprite's pattern rows are distinct, so a wrong row or flip shows at once."""
    chr_data = bytearray(8192)
    for tile in range(4):
        for row in range(8):
            chr_data[tile * 16 + row] = 1 << row  # a diagonal, different per row
            chr_data[tile * 16 + 8 + row] = tile * 0x10 + row
    nes = ppu_console(bytes(chr_data), [(0x2000, 0x20), (0x2001, 0x1E)])
    memory = nes.ppuMem()
    memory[0x3F11:0x3F14] = [0x16, 0x2A, 0x12]
    oam = nes.OAM()
    oam[:] = 0xFF
    oam[0:16] = [19, 0, 0x00, 40, 19, 0, 0x40, 60, 19, 0, 0x80, 80, 19, 0, 0xC0, 100]
    run_frames(nes, 2)
    expected, _ = reference_picture(nes, 0x20, 0x1E, 0, 0, 0)
    assert first_difference(picture_rows(nes), expected) is None
    # The vertically flipped 8x16 sprite starts with the bottom tile's last row.
    image = nes.getImg()
    colours = nes.colorLookup()
    top_row = [tuple(image[20, 80 + c]) for c in range(8)]
    bottom_tile_last_row = [(0x80 >> (7 - c) & 1) | ((0x17 >> (7 - c) & 1) << 1) for c in range(8)]
    assert top_row == [tuple(colours[memory[0x3F10 + p]]) if p else tuple(colours[memory[0x3F00]])
                       for p in bottom_tile_last_row]


@pytest.mark.parametrize("first, extra, overflow", [
    (48, {}, True),                    # nine on one line
    (48, {224: 0xFF}, False),          # eight on the line, the rest out of range
    (48, {224: 0xFF, 229: 50}, True),  # the next sprite's tile byte is read as a Y, and is in range
    (48, {224: 0xFF, 228: 50}, False), # that sprite's own Y is never looked at
    (55, {}, True),                    # the ninth is the last sprite in OAM
    (55, {252: 0xFF, 1: 50}, False),   # the search ends with OAM: sprite 0's tile is not read
])
def test_eight_sprite_limit_and_the_overflow_search(first, extra, overflow):
    """Sprites `first` to `first` + 8 share a line; after the eighth is found the search reads
    on with an offset that steps with every miss, up to the last sprite in OAM."""
    chr_data = bytearray(8192)
    chr_data[16:24] = bytes([0xFF]) * 8  # tile 1: a solid block of colour 1
    nes = ppu_console(bytes(chr_data), [(0x2001, 0x1E)])
    nes.ppuMem()[0x3F00], nes.ppuMem()[0x3F11] = 0x0F, 0x30
    oam = nes.OAM()
    oam[:] = 0xFF
    for n in range(9):
        oam[4 * (first + n):4 * (first + n + 1)] = [50, 1, 0, 20 * n]
    for index, value in extra.items():
        oam[index] = value
    run_frames(nes, 2)
    assert bool(status_in_vblank(nes) & 0x20) == overflow
    drawn = [x for x in range(0, 180, 20) if tuple(nes.getImg()[55, x]) == (255, 255, 255)]
    assert drawn == list(range(0, 160, 20))  # never the ninth


@pytest.mark.parametrize("mask, y, overflow", [
    (0x08, 50, True),    # the background alone runs the search
    (0x10, 50, True),
    (0x00, 50, False),   # rendering off: no search
    (0x18, 239, True),   # line 239 searches for a line that is not drawn
    (0x18, 240, False),  # Y 240 has no row on any line
])
def test_the_overflow_search_runs_with_either_layer_on_every_line_it_searches(mask, y, overflow):
    nes = ppu_console(bytes(8192), [(0x2001, mask)])
    oam = nes.OAM()
    oam[:] = 0xFF
    for n in range(9):
        oam[4 * n:4 * n + 4] = [y, 1, 0, 20 * n]
    run_frames(nes, 2)
    assert bool(status_in_vblank(nes) & 0x20) == overflow


@pytest.mark.parametrize("by_dot", [False, True])
def test_the_overflow_flag_comes_at_the_dot_that_finds_the_ninth_sprite(by_dot):
    """Eight sprites copied from dot 65 on (eight dots each), the ninth's Y compared at dot 130."""
    nes = ppu_console(bytes(8192), [(0x2001, 0x18)])
    oam = nes.OAM()
    oam[:] = 0xFF
    for n in range(9):
        oam[4 * n:4 * n + 4] = [49, 1, 0, 20 * n]
    run_frames(nes, 2)
    ppu = li.ppu(nes)
    seen = []
    for dot in (130, 131):
        ahead = 49 * 341 + dot - (ppu.scanline * 341 + ppu.cycle)
        if by_dot:
            for _ in range(ahead):
                ppu.step()
        else:
            ppu.runUntil(ppu.dotCount + ahead)
        seen.append(bool(nes.cpuMem()[0x2002] & 0x20))
    assert seen == [False, True]


@pytest.mark.parametrize("mask, attributes, background, x, hit", [
    (0x1E, 0x00, True, 100, True),
    (0x1E, 0x20, True, 100, True),    # behind the background still hits
    (0x1E, 0x00, False, 100, False),  # transparent background
    (0x16, 0x00, True, 100, False),   # background hidden
    (0x0E, 0x00, True, 100, False),   # sprites hidden
    (0x1E, 0x00, True, 0, True),      # left columns shown: hits from column 0
    (0x1C, 0x00, True, 0, False),     # background clipped in columns 0-7, sprite within them
    (0x1A, 0x00, True, 0, False),     # sprites clipped there
    (0x18, 0x00, True, 4, True),      # both clipped, but the sprite reaches column 8
    (0x1E, 0x00, True, 255, False),   # never at column 255
    (0x1E, 0x00, True, 254, True),
])
def test_sprite_0_hit(mask, attributes, background, x, hit):
    chr_data = bytearray(8192)
    chr_data[16:24] = bytes([0xFF]) * 8
    nes = ppu_console(bytes(chr_data), [(0x2001, mask)])
    nes.ppuMem()[0x2000:0x23C0] = 1 if background else 0
    oam = nes.OAM()
    oam[:] = 0xFF
    oam[0:4] = [30, 1, attributes, x]
    run_frames(nes, 2)
    assert bool(status_in_vblank(nes) & 0x40) == hit


def test_backdrop_follows_palette_byte_0_through_its_six_bits():
    nes = ppu_console()
    memory = nes.ppuMem()
    assert not nes.getImg().any()  # nothing is published before the first vblank
    memory[0x3F00] = 0x30
    nes.runFrame()
    first = nes.getImg()
    assert (first[0, :24] == 96).all()  # the first frame starts at dot 25 of line 0
    assert (first[0, 24:] == 255).all() and (first[1:] == 255).all()
    memory[0x3F00] = 0x4F  # the palette cell keeps six bits: $0F, black
    run_frames(nes, 2)  # runFrame stops a few dots into the next frame
    assert not nes.getImg().any()
    memory[0x3F00] = 0x70
    run_frames(nes, 2)
    assert (nes.getImg() == 255).all()


@pytest.mark.parametrize("emphasis, greyscale", [(e, False) for e in range(8)] + [(0, True), (5, True)])
def test_emphasis_and_greyscale_colour_the_picture(emphasis, greyscale):
    """Background and sprites under each emphasis setting, with and without greyscale, against
    the colours their derivation from the 64 gives; the colour lookup keeps its 64."""
    mask = 0x1E | emphasis << 5 | int(greyscale)
    nes, expected, _ = scene(4, 0x00, mask, 0, 0, sprites=crowded_sprites, vertical=True)
    assert first_difference(picture_rows(nes), expected) is None
    assert nes.colorLookup().shape == (64, 3)


def test_emphasis_changed_within_lines_draws_like_dot_by_dot_steps():
    """PPUMASK's emphasis and greyscale bits written at places within lines, on lines drawn
    from a memo, sprites over some: runs that cut the lines where the writes come must colour
    each pixel as single dots do, and so must a frame drawn again with the same writes."""
    pictures = []
    for by_dot in (False, True):
        nes, _, _ = scene(5, 0x00, 0x1E, 0, 0, sprites=crowded_sprites, vertical=True)
        ppu = li.ppu(nes)
        for frame in range(2):
            start = ppu.frameCount
            for line, dot, mask in [(10, 100, 0x3E), (10, 200, 0x1F), (60, 1, 0xFE), (61, 30, 0x1E), (200, 3, 0x5E)]:
                ahead = line * 341 + dot - (ppu.scanline * 341 + ppu.cycle)
                if by_dot:
                    for _ in range(ahead):
                        ppu.step()
                else:
                    ppu.runUntil(ppu.dotCount + ahead)
                assert (ppu.scanline, ppu.cycle) == (line, dot)
                ppu.writeRegister(0x2001, mask)
                nes.cpuMem()[0x2001] = mask
            while ppu.frameCount == start:
                ppu.step() if by_dot else ppu.runUntil(ppu.dotCount + 10**6)
            ppu.writeRegister(0x2001, 0x1E)
            nes.cpuMem()[0x2001] = 0x1E
        pictures.append(nes.getImg().tobytes())
    assert pictures[0] == pictures[1]


@pytest.mark.parametrize("address, entry", [(0x3F00, 0x00), (0x3F05, 0x05), (0x3F1B, 0x1B), (0x3F14, 0x04),
                                            (0x3FE3, 0x03), (0x2000, 0x00), (0x3EFF, 0x00)])
def test_with_rendering_off_the_palette_entry_at_v_is_shown(address, entry):
    """With rendering off the console shows the backdrop, or the palette entry v points at when v
    lies in $3F00-$3FFF (mirrors included); emphasis still applies."""
    writes = [(0x2001, 0x20), (0x2006, address >> 8), (0x2006, address & 0xFF)]
    nes = ppu_console(bytes(8192), writes)
    memory = nes.ppuMem()
    memory[0x3F00:0x3F20] = list(range(0x21, 0x41))
    run_frames(nes, 3)
    assert li.ppu(nes).v == address
    colour = shown_colour(nes.colorLookup().tolist(), memory[0x3F00 + entry], 0x20)
    assert (nes.getImg() == colour).all()


def test_colour_lookup_is_a_copy_of_the_table():
    nes = ppu_console()
    table = nes.colorLookup()
    assert table.shape == (64, 3)
    assert [tuple(table[i]) for i in (0x00, 0x01, 0x20, 0x2D, 0x30, 0x3D)] == [
        (96, 96, 96), (0, 28, 161), (255, 255, 255), (78, 78, 78), (255, 255, 255), (184, 184, 184)]
    assert not table[[0x0D, 0x0E, 0x0F, 0x1D, 0x1E, 0x1F, 0x2E, 0x2F, 0x3E, 0x3F]].any()
    table[0] = (1, 2, 3)
    nes.runFrame()
    assert (nes.getImg() == 96).all()
    table[0] = (96, 96, 96)


def test_colour_lookup_survives_interpreter_exit():
    script = "import lumetra; lumetra.NES().colorLookup()"
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    assert subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True).returncode == 0


def test_dot_by_dot_and_runs_draw_the_same_frame():
    """runUntil counts idle dots off in runs; step() takes every dot on its own."""
    pictures = []
    for by_dot in (False, True):
        nes, _, _ = scene(3, 0x20, 0x1E, 99, 17, sprites=crowded_sprites)
        ppu = li.ppu(nes)
        if by_dot:
            frame = ppu.frameCount
            while ppu.frameCount == frame:
                ppu.step()
        else:
            assert ppu.runUntil(ppu.dotCount + 10**6)
        pictures.append((nes.getImg().tobytes(), ppu.v, ppu.dotCount, int(nes.cpuMem()[0x2002])))
    assert pictures[0] == pictures[1]


@pytest.mark.parametrize("run", [341, 342, 1000])
def test_runs_of_a_frame_nobody_sees_leave_v_and_the_latches_as_dots_do(run):
    """A whole line nobody sees leaves its latches unfetched only where the run goes on into the
    next line's first fetch: runs of 341 dots stop on each line's dot 0, just before it."""
    stops = []
    for by_dot in (False, True):
        nes, _, _ = scene(5, 0x00, 0x0A, 77, 50)  # background only: no sprite 0 hit to look for
        ppu = li.ppu(nes)
        while ppu.scanline != 0 or ppu.cycle != 1:
            ppu.step()
        ppu.unseenFrame = ppu.frameCount
        seen = []
        while not ppu.postRender:
            target = ppu.dotCount + run
            if by_dot:
                while ppu.dotCount < target:
                    ppu.step()
            else:
                ppu.runUntil(target)
            seen.append((ppu.dotCount, ppu.v, ppu.latches))
        stops.append(seen)
    assert stops[0] == stops[1]


DEMOS = [  # cartridge, frame, sha256 of getImg() at that frame
    ("nes15-1.0.0/nes15-NTSC.nes", 120, "98c2005654bc92f076ee59cc7449f23ebc54770a1fc9fb884b6e9054028a3d3c"),
    ("spritecans-2011/spritecans.nes", 600, "e0285737fc741330b3fd53b2b8e4fa97710ef096ad4aa9b2b4acb1b7b43ddf1c"),
    ("scrolltest/scroll.nes", 120, "48bd5ab711a4379da9f06acda8cb5b2f765075fb6869da4ad00e32f6c09ab36d"),
    # Every colour under each of the eight emphasis settings, drawn with rendering off from the
    # palette entry v points at. The colour bars change 35 columns into each line: the program
    # times its writes to the frame, and whether the odd frame leaves out its dot follows its
    # PPUMASK write, which here acts at the start of the writing instruction rather than at its
    # last cycle.
    ("full_palette/full_palette.nes", 120, "2578fde566172ece92f27432737cf52c9c69f005a7c7d9634830188683eb7091"),
]


@pytest.mark.skipif(not TESTROMS.is_dir(), reason=f"public test cartridges not found at {TESTROMS}")
@pytest.mark.parametrize("path, frame, digest", DEMOS, ids=[d[0] for d in DEMOS])
def test_demo_pictures_are_unchanged(path, frame, digest):
    """Hashes of pictures that were looked at and found right (save them with pictures.save_png)."""
    import lumetra

    nes = lumetra.NES(str(TESTROMS / path))
    run_frames(nes, frame)
    assert picture_hash(nes.getImg()) == digest
