"""Fixture consoles for the picture unit, and an independent reference renderer.

The reference renderer works per pixel from scroll coordinates and OAM, not dot by dot, so it
shows faults in the dot stepper's fetches, increments, counters and priority logic."""

from __future__ import annotations

import random

import _lumetra_internals as li
from cartridges import console, image, program

PARK_AT_8000 = bytes([0x4C, 0x00, 0x80])  # JMP $8000


def register_program(writes: list[tuple[int, int]]) -> bytes:
    """LDA #value / STA address for each write, then a jump to itself."""
    code = bytearray()
    for address, value in writes:
        code += bytes([0xA9, value, 0x8D, address & 0xFF, address >> 8])
    park = 0x8000 + len(code)
    return bytes(code + bytes([0x4C, park & 0xFF, park >> 8]))


def ppu_console(chr_data: bytes = bytes(8192), writes: list[tuple[int, int]] = (), **header):
    """A mapper-0 console whose program makes the given register writes and parks."""
    return console(image(program(register_program(list(writes))), bytes(chr_data), **header))


def random_chr(rng: random.Random) -> bytes:
    """8 KiB of pattern data in which every tile has transparent and opaque pixels."""
    data = bytearray(rng.getrandbits(8) for _ in range(8192))
    for tile in range(512):
        data[tile * 16] &= 0x0F  # the top row's left half is transparent ...
        data[tile * 16 + 8] &= 0x0F
        data[tile * 16 + 7] |= 0xF0  # ... and the bottom row's left half opaque
    return bytes(data)


def fill_random(nes, rng: random.Random) -> None:
    """Random name tables, attribute tables and palette bytes (palette bytes above $3F too)."""
    memory = nes.ppuMem()
    memory[0x2000:0x3000] = [rng.getrandbits(8) for _ in range(0x1000)]
    memory[0x3F00:0x3F20] = [rng.getrandbits(8) for _ in range(0x20)]


def run_frames(nes, count: int) -> None:
    for _ in range(count):
        nes.runFrame()


def status_in_vblank(nes) -> int:
    """PPUSTATUS as it stands at line 245 of the current frame (before line 261 clears it)."""
    ppu = li.ppu(nes)
    while ppu.scanline != 245:
        li.runStep(nes)
    return int(nes.cpuMem()[0x2002])


# --- reference renderer ---------------------------------------------------------------

def name_table_cell(address: int, mirroring: int) -> int:
    if mirroring == 0:
        return address & ~0x0400
    if mirroring == 1:
        return address & ~0x0800
    if mirroring == 3:
        return 0x2000 | (address & 0x3FF)
    return address


def palette_cell(address: int) -> int:
    address &= 0x3F1F
    return address & 0x3F0F if address & 0x13 == 0x10 else address


def background_pixel(memory, mirroring, ctrl, scroll_x, scroll_y, x, y):
    """(pixel 0-3, palette 0-3) of the background at screen (x, y)."""
    wx = ((ctrl & 1) * 256 + scroll_x + x) % 512
    wy = ((ctrl >> 1 & 1) * 240 + scroll_y + y) % 480
    table = 0x2000 + 0x400 * (wx // 256 + 2 * (wy // 240))
    tx, ty = wx % 256 // 8, wy % 240 // 8
    tile = memory[name_table_cell(table + ty * 32 + tx, mirroring)]
    attribute = memory[name_table_cell(table + 0x3C0 + ty // 4 * 8 + tx // 4, mirroring)]
    palette = attribute >> (ty % 4 // 2 * 4 + tx % 4 // 2 * 2) & 3
    row = (0x1000 if ctrl & 0x10 else 0) + tile * 16 + wy % 8
    bit = 7 - wx % 8
    return (memory[row] >> bit & 1) | (memory[row + 8] >> bit & 1) << 1, palette


def line_sprites(oam, line: int, height: int) -> list[int]:
    """OAM numbers of the sprites drawn on `line`: the first eight in range."""
    if line == 0:  # the pre-render line searches for no sprites
        return []
    found = []
    for n in range(64):
        y1 = (oam[4 * n] + 1) & 0xFF
        if y1 != 0 and y1 < 240 and 0 <= line - y1 < height:
            found.append(n)
    return found[:8]


def sprite_pixel(memory, oam, ctrl, n, x, line):
    """(pixel, palette, behind) of OAM sprite n at screen (x, line), pixel 0 if none."""
    y1, tile, attributes, left = (oam[4 * n] + 1) & 0xFF, oam[4 * n + 1], oam[4 * n + 2], oam[4 * n + 3]
    if not left <= x <= left + 7:
        return 0, 0, False
    height = 16 if ctrl & 0x20 else 8
    row = line - y1
    if attributes & 0x80:
        row = height - 1 - row
    if height == 16:
        table, tile = tile & 1, tile & 0xFE
    else:
        table = ctrl >> 3 & 1
    address = table * 0x1000 + ((tile + row // 8) & 0xFF) * 16 + row % 8
    column = x - left
    bit = column if attributes & 0x40 else 7 - column
    pixel = (memory[address] >> bit & 1) | (memory[address + 8] >> bit & 1) << 1
    return pixel, attributes & 3, bool(attributes & 0x20)


def shown_colour(colours, palette_byte: int, mask: int) -> tuple[int, int, int]:
    """The RGB colour of a palette byte under PPUMASK's greyscale bit and emphasis bits: greyscale
    keeps column $x0 of the byte's row; each emphasis bit (red, green, blue) scales the two other
    primaries by 0.746, rounded, once per bit, except in the black columns $xE and $xF."""
    colour = palette_byte & (0x30 if mask & 0x01 else 0x3F)
    rgb = list(colours[colour])
    if colour & 0x0F < 0x0E:
        for bit in range(3):
            if mask >> (5 + bit) & 1:
                for primary in range(3):
                    if primary != bit:
                        rgb[primary] = (rgb[primary] * 746 + 500) // 1000
    return tuple(rgb)


def reference_picture(nes, ctrl, mask, scroll_x, scroll_y, mirroring):
    """The expected picture as a (240, 256, 3) list structure, and whether sprite 0 hits."""
    memory, oam, colours = nes.ppuMem().tolist(), nes.OAM().tolist(), nes.colorLookup().tolist()
    height = 16 if ctrl & 0x20 else 8
    picture = []
    hit = False
    for y in range(240):
        sprites = line_sprites(oam, y, height)
        row = []
        for x in range(256):
            bg, bg_palette = background_pixel(memory, mirroring, ctrl, scroll_x, scroll_y, x, y)
            chosen = None
            if mask & 0x10:
                for n in sprites:
                    pixel = sprite_pixel(memory, oam, ctrl, n, x, y)
                    if pixel[0]:
                        chosen = (n,) + pixel
                        break
            if chosen and chosen[0] == 0 and bg and mask & 0x18 == 0x18:
                hit = True
            if chosen and (bg == 0 or not chosen[3]):
                address = 0x3F10 + 4 * chosen[2] + chosen[1] if x >= 8 or mask & 0x04 else 0x3F00
            else:
                shown = bg if mask & 0x08 and (x >= 8 or mask & 0x02) else 0
                address = 0x3F00 + 4 * bg_palette + shown if shown else 0x3F00
            row.append(shown_colour(colours, memory[palette_cell(address)], mask))
        picture.append(row)
    return picture, hit


def picture_rows(nes):
    return [[tuple(pixel) for pixel in row] for row in nes.getImg().tolist()]


def first_difference(actual, expected):
    for y, (a_row, e_row) in enumerate(zip(actual, expected)):
        for x, (a, e) in enumerate(zip(a_row, e_row)):
            if a != e:
                return f"first difference at x={x}, y={y}: {a} instead of {e}"
    return None
