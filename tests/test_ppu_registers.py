"""PPU registers, VRAM addressing and the dot clock, driven through the CPU bus."""

from __future__ import annotations

import pytest

import _lumetra_internals as li
from cartridges import console, image, program
from ppu_fixtures import ppu_console, run_frames


@pytest.fixture
def nes():
    return ppu_console(b"")  # CHR RAM: PPUDATA reaches every part of PPU memory


def bus_write(nes, *writes):
    cpu = li.cpu(nes)
    for address, value in writes:
        cpu.write(address, value)


def set_address(nes, address):
    bus_write(nes, (0x2006, address >> 8), (0x2006, address & 0xFF))


def test_data_reads_go_through_the_buffer_except_for_the_palette(nes):
    memory = nes.ppuMem()
    memory[0x2000], memory[0x2001], memory[0x3F00] = 0x11, 0x22, 0x33
    ppu, cpu = li.ppu(nes), li.cpu(nes)
    ppu.readBuffer = 0x99
    set_address(nes, 0x2000)
    assert [cpu.read(0x2007) for _ in range(3)] == [0x99, 0x11, 0x22]


@pytest.mark.parametrize("palette, beneath", [(0x3F00, 0x2F00), (0x3F1F, 0x2F1F), (0x3FFF, 0x2FFF)])
def test_palette_reads_come_at_once_and_buffer_the_name_table_beneath(nes, palette, beneath):
    """The palette overlays the $3F00-$3FFF mirror of the name tables: a palette read returns
    the palette byte and fills the buffer with the name-table byte under it."""
    memory, ppu, cpu = nes.ppuMem(), li.ppu(nes), li.cpu(nes)
    memory[ppu.mirrorAddress(palette)] = 0x33
    memory[ppu.mirrorAddress(beneath)] = 0x44
    set_address(nes, palette)
    assert cpu.read(0x2007) == 0x33
    assert ppu.readBuffer == 0x44
    set_address(nes, 0x2000)
    assert cpu.read(0x2007) == 0x44  # the next buffered read hands it out


# Clears all of PPU memory through PPUDATA, as many programs do at start-up: $55 into each of
# the 16384 addresses from $0000 on, then parks.
CLEAR_PPU_MEMORY = bytes([
    0xA9, 0x00, 0x8D, 0x06, 0x20, 0x8D, 0x06, 0x20,  # PPUADDR = $0000
    0xA9, 0x55, 0xA2, 0x40, 0xA0, 0x00,              # A = $55, 64 pages of 256
    0x8D, 0x07, 0x20, 0x88, 0xD0, 0xFA,              # STA $2007 / DEY / BNE
    0xCA, 0xD0, 0xF7,                                # DEX / BNE
    0x4C, 0x17, 0x80,                                # park
])


@pytest.mark.parametrize("chr_rom", [True, False], ids=["CHR ROM", "CHR RAM"])
def test_clearing_ppu_memory_spares_chr_rom(chr_rom):
    chr_data = bytes(range(256)) * 32 if chr_rom else b""
    nes = console(image(program(CLEAR_PPU_MEMORY), chr_data))
    run_frames(nes, 10)
    memory = nes.ppuMem()
    assert bytes(memory[0:0x2000]) == (chr_data if chr_rom else b"\x55" * 0x2000)
    assert (memory[0x2000:0x2400] == 0x55).all() and memory[0x3F00] == 0x55
    memory[0x0123] = 0xEE  # the program's view is read-only; the Python view is not
    assert memory[0x0123] == 0xEE


def test_data_access_steps_by_32_with_ctrl_bit_2_and_wraps_past_3fff(nes):
    ppu = li.ppu(nes)
    bus_write(nes, (0x2000, 0x04))
    set_address(nes, 0x2000)
    bus_write(nes, (0x2007, 1), (0x2007, 2))
    assert ppu.v == 0x2040 and nes.ppuMem()[0x2020] == 2
    bus_write(nes, (0x2000, 0x00))
    ppu.v = 0x3FFF
    bus_write(nes, (0x2007, 0x44))
    assert ppu.v == 0x4000
    bus_write(nes, (0x2007, 0x55))  # $4000 addresses $0000
    assert nes.ppuMem()[0x0000] == 0x55 and ppu.v == 0x4001


@pytest.mark.parametrize("mirroring, written, cell", [
    (0, 0x2400, 0x2000), (0, 0x3400, 0x2000), (0, 0x2C10, 0x2810),
    (1, 0x2800, 0x2000), (1, 0x2C10, 0x2410), (1, 0x3C10, 0x2410),
    (2, 0x2C10, 0x2C10), (2, 0x3810, 0x2810),
    (3, 0x2C05, 0x2005), (3, 0x2405, 0x2005),
    (0, 0x3F10, 0x3F00), (0, 0x3F30, 0x3F00), (0, 0x3F24, 0x3F04), (0, 0x3F1C, 0x3F0C),
    (0, 0x3F11, 0x3F11), (0, 0x1234, 0x1234),
])
def test_writes_land_in_the_mirrored_cell(nes, mirroring, written, cell):
    li.ppu(nes).mirroring = mirroring
    assert li.ppu(nes).mirrorAddress(written) == cell
    set_address(nes, written)
    bus_write(nes, (0x2007, 0xA5))
    assert nes.ppuMem()[cell] == 0xA5


@pytest.mark.parametrize("writes, t, v, fine_x, w", [
    ([(0x2000, 0x03)], 0x0C00, 0, 0, False),
    ([(0x2005, 0x7D)], 0x000F, 0, 5, True),
    ([(0x2005, 0x7D), (0x2005, 0x5E)], 0x616F, 0, 5, False),
    ([(0x2005, 0x7D), (0x2002, None), (0x2005, 0x5E)], 0x000B, 0, 6, True),  # the read resets the toggle
    ([(0x2006, 0xFF)], 0x3F00, 0, 0, True),
    ([(0x2006, 0x7F), (0x2006, 0x12)], 0x3F12, 0x3F12, 0, False),
    ([(0x2000, 0x02), (0x2005, 0x08), (0x2006, 0x21), (0x2006, 0x80)], 0x0021, 0x0821, 0, True),  # one toggle
])
def test_scroll_and_address_writes_fill_t_and_v(nes, writes, t, v, fine_x, w):
    cpu, ppu = li.cpu(nes), li.ppu(nes)
    for address, value in writes:
        cpu.read(address) if value is None else cpu.write(address, value)
    assert (ppu.t, ppu.v, ppu.fineX, ppu.w) == (t, v, fine_x, w)


def test_oam_data_masks_attribute_bytes_and_reads_do_not_advance(nes):
    cpu, ppu, memory = li.cpu(nes), li.ppu(nes), nes.cpuMem()
    bus_write(nes, (0x2003, 2), (0x2004, 0xFF))
    assert nes.OAM()[2] == 0xE3 and memory[0x2004] == 0xE3 and ppu.oamAddr == 3
    bus_write(nes, (0x2004, 0xFF))
    assert nes.OAM()[3] == 0xFF
    bus_write(nes, (0x2003, 0xFF), (0x2004, 7))
    assert ppu.oamAddr == 0
    bus_write(nes, (0x2003, 2))
    assert [cpu.read(0x2004) for _ in range(2)] == [0xE3, 0xE3] and ppu.oamAddr == 2


def test_status_writes_change_nothing(nes):
    memory = nes.cpuMem()
    memory[0x2002] = 0xE0
    bus_write(nes, (0x2002, 0x00))
    assert memory[0x2002] == 0xE0


def place(nes, scanline, cycle):
    ppu = li.ppu(nes)
    ppu.scanline, ppu.cycle = scanline, cycle  # the line also decides postRender


@pytest.mark.parametrize("read_at, seen, suppressed", [
    (1, 0x00, True),   # one dot before vblank starts
    (2, 0x80, True),   # on the dot after it started: seen, yet the NMI is cancelled
    (3, 0x80, False),  # an ordinary read: the NMI request is dropped all the same
])
def test_status_reads_around_vblank_start(nes, read_at, seen, suppressed):
    ppu, cpu, memory = li.ppu(nes), li.cpu(nes), nes.cpuMem()
    place(nes, 241, 1)
    if read_at == 1:
        assert cpu.read(0x2002) == seen
        ppu.step()
    else:
        ppu.step()
        place(nes, 241, read_at)
        assert cpu.read(0x2002) == seen
    assert memory[0x2002] == 0 and not ppu.nmiOccurred and not ppu.w
    assert ppu.nmiSuppressed == ppu.vblankSuppressed == suppressed


def test_status_reads_late_in_the_pre_render_line_hide_vblank(nes):
    ppu, cpu, memory = li.ppu(nes), li.cpu(nes), nes.cpuMem()
    place(nes, 261, 2)
    memory[0x2002] = 0xC0
    ppu.nmiOccurred = True
    assert cpu.read(0x2002) == 0x40 and memory[0x2002] == 0x40 and ppu.nmiOccurred


def test_a_read_one_dot_early_suppresses_the_frame_vblank(nes):
    ppu, cpu, memory = li.ppu(nes), li.cpu(nes), nes.cpuMem()
    place(nes, 241, 1)
    cpu.read(0x2002)
    ppu.step()
    assert ppu.vblank and not ppu.nmiOccurred and memory[0x2002] & 0x80 == 0
    place(nes, 261, 1)
    ppu.step()  # the pre-render line lifts the suppression for the next frame
    assert not ppu.vblankSuppressed and not ppu.nmiSuppressed


def test_vblank_flags_rise_at_241_and_fall_at_261(nes):
    ppu, memory = li.ppu(nes), nes.cpuMem()
    nes.ppuMem()[0x3F00] = 0x30
    ppu.runUntil(241 * 341 + 1 - 25)  # from line 0, dot 25 to the dot where vblank starts
    assert (ppu.scanline, ppu.cycle) == (241, 1) and not ppu.vblank and not nes.getImg().any()
    ppu.step()
    assert ppu.vblank and ppu.nmiOccurred and memory[0x2002] & 0x80
    assert (nes.getImg()[1:] == 255).all()  # published at the same dot
    memory[0x2002] |= 0x60
    place(nes, 261, 1)
    ppu.step()
    assert not ppu.vblank and not ppu.nmiOccurred and memory[0x2002] & 0xE0 == 0


@pytest.mark.parametrize("mapper", [0, 4, 40],
                         ids=["in runs", "in runs cut at A12 rises", "dot by dot for a mapper that watches dots"])
@pytest.mark.parametrize("mask, lengths", [
    (0x00, [89317, 89342, 89342, 89342]),
    (0x08, [89317, 89341, 89342, 89341]),  # rendering on: odd frames leave out a dot
    (0x10, [89317, 89341, 89342, 89341]),
])
def test_frame_lengths(mapper, mask, lengths):
    nes = ppu_console(mapper=mapper)
    li.cpu(nes).write(0x2001, mask)
    ppu = li.ppu(nes)
    found = []
    for _ in range(4):
        start = ppu.dotCount
        assert ppu.runUntil(start + 10**6)
        assert (ppu.scanline, ppu.cycle) == (0, 0)
        found.append(ppu.dotCount - start)
    assert found == lengths
    assert not ppu.runUntil(ppu.dotCount + 100) and ppu.dotCount == sum(lengths) + 100


def test_data_writes_are_traced_when_the_cpu_traces(nes, capfd):
    li.cpu(nes).traceEnabled = True
    set_address(nes, 0x2105)
    capfd.readouterr()
    bus_write(nes, (0x2007, 0xAB))
    assert capfd.readouterr().out == "ppu->2105: ab\nv changed to 8454\n"
