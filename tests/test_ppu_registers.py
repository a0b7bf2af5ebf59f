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
    # Palette cells hold six bits: the top two come from the latch, the address's low byte written last.
    assert cpu.read(0x2007) == 0x33 | (palette & 0xC0)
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


@pytest.mark.parametrize("increment, steps", [(0x00, 0x8020), (0x04, 768)])
def test_data_accesses_carry_out_of_v_and_the_snapshot_still_restores(nes, increment, steps):
    """v has 15 bits: PPUDATA reads from $3FE0 on wrap it to $0000, and the console takes back
    the snapshot it makes there."""
    ppu = li.ppu(nes)
    bus_write(nes, (0x2000, increment))
    set_address(nes, 0x3FE0)
    cpu = li.cpu(nes)
    for _ in range(steps):
        cpu.read(0x2007)
    assert ppu.v == (0x3FE0 + steps * (32 if increment else 1)) & 0x7FFF
    state = nes.getState()
    nes.setState(state)
    assert nes.getState() == state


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
    (1, 0x00, True),   # in the dot before vblank starts
    (2, 0x80, True),   # in the dot that starts it: seen, yet the NMI is cancelled
    (3, 0x80, True),   # in the dot after it
    (4, 0x80, False),  # an ordinary read: the NMI request is dropped all the same
])
def test_status_reads_around_vblank_start(nes, read_at, seen, suppressed):
    """The PPU stands at `read_at` when the read meets it: the dots before it have run."""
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


@pytest.mark.parametrize("behind, seen", [(0, 0xE0), (1, 0x00)])
def test_a_status_read_first_runs_the_dots_before_its_own(nes, behind, seen):
    """The PPU may stand behind the CPU: a read whose dot lies past the pre-render line's dot 1
    finds vblank, the hit and the overflow over, though the PPU had not got there yet."""
    ppu, cpu, memory = li.ppu(nes), li.cpu(nes), nes.cpuMem()
    place(nes, 261, 1)
    memory[0x2002] = 0xE0
    ppu.nmiOccurred = True
    cpu.cycles = 10
    ppu.dotCount = 3 * 9 + 2 - behind  # a read in the last cycle meets the PPU 2 dots into it
    assert cpu.read(0x2002) == seen
    assert (ppu.scanline, ppu.cycle) == (261, 1 + behind)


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


# Accesses by instructions: a read or write meets the PPU in its cycle (the last one, or for a
# read-modify-write the read two cycles and the writes one cycle and no cycle before the end),
# two dots into it, with every dot before it run.
VBLANK = 241 * 341 + 1  # frame position of the dot that starts vblank
NMI_HANDLER = 0xA000


def timed_console(code, position, memory=None):
    """A console with `code` at $8000, the CPU at cycle 100 and the PPU at frame `position` with
    the dot count of that cycle (nothing owed), NMI enabled; NMI handler at $A000."""
    nes = console(image(program({0x8000: bytes(code) + bytes([0xEA] * 8), NMI_HANDLER: bytes([0xEA] * 4)},
                                nmi=NMI_HANDLER), bytes(8192)))
    cpu, ppu = li.cpu(nes), li.ppu(nes)
    for address, value in (memory or {}).items():
        nes.cpuMem()[address] = value
    cpu.cycles, ppu.dotCount = 100, 300
    place(nes, position // 341, position % 341)
    return nes, cpu, ppu


# (code, memory, dots from the instruction's start to the vblank dot, A seen, NMI taken)
STATUS_READS = [
    ("LDA $2002", [0xAD, 0x02, 0x20], {}, 12, 0x00, True),   # two dots early: an ordinary read
    ("LDA $2002", [0xAD, 0x02, 0x20], {}, 11, 0x00, False),  # the dot before: no flag, no NMI
    ("LDA $2002", [0xAD, 0x02, 0x20], {}, 10, 0x80, False),  # the flag's own dot
    ("LDA $2002", [0xAD, 0x02, 0x20], {}, 9, 0x80, False),
    ("LDA $2002", [0xAD, 0x02, 0x20], {}, 8, 0x80, True),    # the edge came first
    ("BIT $2002", [0x2C, 0x02, 0x20], {}, 10, None, False),
    ("LDA ($10),Y", [0xB1, 0x10], {0x10: 0x02, 0x11: 0x20}, 14, 0x00, False),  # one cycle more
    ("LDA ($10),Y", [0xB1, 0x10], {0x10: 0x02, 0x11: 0x20}, 13, 0x80, False),
    ("LDA ($10),Y", [0xB1, 0x10], {0x10: 0x02, 0x11: 0x20}, 11, 0x80, True),
]


@pytest.mark.parametrize("name, code, memory, lead, seen, nmi", STATUS_READS,
                         ids=[f"{row[0]}, vblank {row[3]} dots in" for row in STATUS_READS])
def test_status_reads_see_vblank_from_the_dot_of_their_cycle(name, code, memory, lead, seen, nmi):
    nes, cpu, ppu = timed_console(code, VBLANK - lead, {**memory, 0x2000: 0x80})
    cpu.Y = 0
    li.runStep(nes)
    if seen is not None:
        assert cpu.A == seen
    else:
        assert bool(cpu.P & 0x80) == (lead <= 10)  # BIT copies bit 7 to N
    for _ in range(4):
        li.runStep(nes)
    assert (cpu.PC >= NMI_HANDLER) == nmi


WHITE, BLACK = 0x30, 0x0F


# (code, memory, the first column drawn with the background): the write meets the PPU 3 dots
# per cycle after the instruction's start at dot 50, two dots into its cycle; the dot at
# which it lands draws column dot - 1 already with the new mask.
MASK_WRITES = [
    ("STA $2001", [0x8D, 0x01, 0x20], {}, 50 + 3 * 3 + 2 - 1),
    ("STA $2001,X", [0x9D, 0x01, 0x20], {}, 50 + 3 * 4 + 2 - 1),
    ("STA ($10),Y", [0x91, 0x10], {0x10: 0x01, 0x11: 0x20}, 50 + 3 * 5 + 2 - 1),
    # The read of a write-only register gives the PPU's I/O latch: it writes $07, then $08.
    ("INC $2001", [0xEE, 0x01, 0x20], {"latch": 0x07}, 50 + 3 * 5 + 2 - 1),
]


@pytest.mark.parametrize("name, code, memory, column", MASK_WRITES, ids=[row[0] for row in MASK_WRITES])
def test_a_mask_write_takes_effect_at_the_dot_of_its_cycle(name, code, memory, column):
    """Background shown from the write on: a line whose tiles are all colour 1 turns from the
    backdrop to colour 1 at the column the write's dot draws."""
    nes, cpu, ppu = timed_console(code, 100 * 341 + 50, {k: v for k, v in memory.items() if k != "latch"})
    if "latch" in memory:
        ppu.ioLatch = memory["latch"]
    pattern = nes.ppuMem()
    pattern[0:8] = [0xFF] * 8  # tile 0: every pixel colour 1; the name tables hold tile 0
    pattern[0x3F00], pattern[0x3F01] = BLACK, WHITE
    cpu.A, cpu.X, cpu.Y = 0x0A, 0, 0
    li.runStep(nes)
    ppu.runUntil(ppu.dotCount + 341 * 150)  # past vblank, where the picture is published
    row = nes.getImg()[100]
    white = row[255]
    first = next(x for x in range(256) if (row[x] == white).all())
    assert first == column and (row[column - 1] != white).any()


def test_a_read_modify_write_writes_the_byte_read_and_then_the_result():
    """INC $2006: PPUADDR takes the byte read (the I/O latch) as its high byte, then the result as
    its low."""
    nes, cpu, ppu = timed_console([0xEE, 0x06, 0x20], 100 * 341, {})
    ppu.ioLatch = 0x21
    li.runStep(nes)
    assert (ppu.v, ppu.w) == (0x2122, False)


@pytest.mark.parametrize("enabled_at, length", [(337, 89341), (338, 89341), (339, 89342)])
def test_an_odd_frame_is_short_when_rendering_is_on_at_the_pre_render_line_dot_338(enabled_at, length):
    nes = ppu_console()
    ppu = li.ppu(nes)
    ppu.frameCount = 1
    place(nes, 261, 300)
    ppu.runUntil(ppu.dotCount + enabled_at - 300)
    nes.cpuMem()[0x2001] = 0x08  # from this dot on
    start = ppu.dotCount - (261 * 341 + enabled_at)
    assert ppu.runUntil(ppu.dotCount + 10**6)
    assert ppu.dotCount - start == length


def test_sprite_dma_on_a_visible_line_reaches_the_sprite_search_byte_by_byte():
    """Each OAM write of the transfer has its own cycle: the search for line 101, run while the
    transfer writes during line 100, finds only the sprites written before it looked, while line
    108's search, after the transfer, finds eight of the 64 sprites, all on lines 101-108."""
    page = bytearray(256)
    for n in range(64):
        page[4 * n], page[4 * n + 3] = 100, 8 * (n % 32)  # Y, X; tile 0, attributes 0
    nes, cpu, ppu = timed_console([0x8D, 0x14, 0x40], 100 * 341,
                                  {0x200 + i: byte for i, byte in enumerate(page)} | {0x2001: 0x14})
    nes.OAM()[:] = 0xF0  # no sprite on the visible lines
    memory = nes.ppuMem()
    memory[0x1000:0x1008] = [0xFF] * 8
    memory[0x0000:0x0008] = [0xFF] * 8  # sprite tile 0: every pixel colour 1, either table
    memory[0x3F00], memory[0x3F11] = BLACK, WHITE
    cpu.A = 0x02
    li.runStep(nes)
    ppu.runUntil(ppu.dotCount + 341 * 150)  # past vblank, where the picture is published
    picture = nes.getImg()
    white = picture[108][0]
    drawn = [int((picture[row] == white).all(axis=1).sum()) for row in (101, 108)]
    assert drawn[1] == 64 and 0 < drawn[0] < 64


DOTS_PER_SECOND = 5_369_318


def advance(ppu, dots: int) -> None:
    """Runs the PPU on by `dots` dots, across frame ends."""
    target = ppu.dotCount + dots
    while ppu.dotCount < target:
        ppu.runUntil(target)


def go_to(ppu, line: int, dot: int) -> None:
    """Runs the PPU on to (line, dot) of the current frame: the dots before it are processed."""
    advance(ppu, line * 341 + dot - (ppu.scanline * 341 + ppu.cycle))
    assert (ppu.scanline, ppu.cycle) == (line, dot)


def test_write_only_registers_and_unused_bits_read_the_latch_of_the_last_write():
    nes = ppu_console()
    ppu = li.ppu(nes)
    nes.ppuMem()[0x3F00] = 0x15
    for address, value in [(0x2002, 0xA5), (0x2004, 0x5A), (0x2007, 0xC3), (0x2006, 0x3F), (0x2006, 0x00)]:
        ppu.writeRegister(address, value)  # every register takes the byte into the latch
        assert [ppu.readRegister(a) for a in (0x2000, 0x2001, 0x2003, 0x2005, 0x2006)] == [value] * 5
    assert ppu.readRegister(0x2002) & 0x1F == 0x00  # the low bits of the last write, $00
    ppu.writeRegister(0x2005, 0xDF)
    assert ppu.readRegister(0x2002) & 0x1F == 0x1F
    ppu.writeRegister(0x2001, 0xC0)
    assert ppu.readRegister(0x2007) == 0xD5  # v is $3F00: palette byte $15 under the latch's top bits
    nes.cpuMem()[0x2001] = 0x01  # greyscale (the bus stores PPUMASK): the palette byte reads as its column $x0
    ppu.writeRegister(0x2006, 0x3F)
    ppu.writeRegister(0x2006, 0x00)
    assert ppu.readRegister(0x2007) == 0x10


def test_the_latch_bits_fade_one_by_one_about_600_ms_after_they_were_last_driven():
    nes = ppu_console()
    ppu = li.ppu(nes)
    nes.ppuMem()[0x3F00] = 0x15
    ppu.writeRegister(0x2003, 0xFF)
    ppu.v = 0x3F00
    advance(ppu, DOTS_PER_SECOND * 4 // 10)
    assert ppu.readRegister(0x2000) == 0xFF  # reading a write-only register drives nothing
    assert ppu.readRegister(0x2007) == 0xD5  # a palette read drives bits 0-5 only
    advance(ppu, DOTS_PER_SECOND * 15 // 100)
    assert ppu.readRegister(0x2000) == 0xD5  # 550 ms: all still there
    advance(ppu, DOTS_PER_SECOND * 1 // 10)
    assert ppu.readRegister(0x2000) == 0x15  # 650 ms: bits 6 and 7 faded, 0-5 driven 250 ms ago
    advance(ppu, DOTS_PER_SECOND * 4 // 10)
    assert ppu.readRegister(0x2000) == 0x00


def test_oamdata_reads_while_lines_are_drawn_show_what_the_sprite_search_reads():
    nes = ppu_console(writes=[(0x2001, 0x18)])
    oam = nes.OAM()
    oam[:] = 0xF0
    oam[0:12] = [98, 0x11, 0x01, 0x21, 98, 0x12, 0x02, 0x22, 99, 0x13, 0x03, 0x23]  # on line 101
    oam[20] = 0x77  # sprite 5's Y, not on it
    run_frames(nes, 2)
    ppu = li.ppu(nes)
    expected = [
        (10, 0xFF),   # the list is being cleared
        (94, 0x77),   # three sprites copied (eight dots each), two passed (two each): sprite 5's Y
        (267, 0x02),  # the list's entry 1 fetched: its attribute byte
        (279, 0x23),  # entry 2: its X, through the rest of the entry's eight dots
        (281, 0xFF),  # a free entry
        (330, 98),    # the first entry's Y
    ]
    for dot, byte in expected:
        go_to(ppu, 100, dot)
        assert ppu.readRegister(0x2004) == byte, dot
    nes.cpuMem()[0x2001] = 0x00  # rendering off (the bus stores PPUMASK)
    ppu.oamAddr = 0x0D
    assert ppu.readRegister(0x2004) == 0xF0  # the byte at OAMADDR
