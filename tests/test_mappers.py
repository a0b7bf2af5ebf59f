"""The cartridge boards: bank switching by copying, mirroring, PRG-RAM protection, IRQ timing
and save-state blocks.

The fixture cartridges hold data whose every 1 KiB unit is filled with its own number, so a
layout reads back from cpuMem()/ppuMem() as a list of unit numbers. The boards are driven
through the CPU bus (li.cpu(nes).write) and the PPU one dot at a time (li.ppu(nes).step())."""

from __future__ import annotations

import pytest

import _lumetra_internals as li
from cartridges import console, image, numbered_banks, program

KIB = 1024


def board(mapper: int, prg_kib: int, chr_kib: int = 0, **header):
    prg = numbered_banks(prg_kib * KIB)
    chr_data = numbered_banks(chr_kib * KIB)
    return console(image(prg, chr_data, mapper=mapper, **header))


def units(memory, start: int, end: int) -> list:
    """The number each 1 KiB of memory[start:end] is filled with (None where it is mixed)."""
    found = []
    for address in range(start, end, KIB):
        chunk = memory[address:address + KIB]
        found.append(int(chunk[0]) if (chunk == chunk[0]).all() else None)
    return found


def run(first: int, count: int) -> list:
    return list(range(first, first + count))


def write_all(nes, writes):
    cpu = li.cpu(nes)
    for address, value in writes:
        cpu.write(address, value)


def state_block(*head: int) -> bytes:
    return bytes(head) + bytes(256 - len(head))


# ---------------------------------------------------------------------------------------- UxROM


@pytest.mark.parametrize("prg_kib, writes, at_8000, bank", [
    (128, [], run(0, 16), 0),
    (128, [(0xC123, 0x03)], run(48, 16), 48),
    (128, [(0x8000, 0x13)], run(48, 16), 48),     # only four bits are wired
    (128, [(0xFFFF, 0x07), (0x8000, 0x02)], run(32, 16), 32),
    (64, [(0x8000, 0x05)], run(16, 16), 80),      # unit 80 wraps to unit 16 of 64 KiB
    (16, [(0x8000, 0x01)], run(0, 16), 16),       # a single bank is all there is
    (128, [(0x6000, 0x03)], run(0, 16), 0),       # below $8000: plain memory
])
def test_uxrom_selects_16k_at_8000_and_keeps_the_last_16k(prg_kib, writes, at_8000, bank):
    nes = board(2, prg_kib)
    memory = nes.cpuMem()
    write_all(nes, writes)
    assert units(memory, 0x8000, 0xC000) == at_8000
    assert units(memory, 0xC000, 0x10000) == run(prg_kib - 16, 16)
    assert li.rom(nes).mapper.bank == bank
    assert li.cpu(nes).prgBank == bank


def test_uxrom_bank_switch_leaves_ram_and_restores_the_fixed_bank():
    nes = board(2, 128)
    memory = nes.cpuMem()
    memory[0x0100] = 0xAB
    memory[0x6000] = 0xCD
    memory[0xC000:0xC400] = 0xEE
    li.cpu(nes).write(0xC123, 3)
    assert (memory[0x0100], memory[0x6000]) == (0xAB, 0xCD)
    assert units(memory, 0xC000, 0x10000) == run(112, 16)
    li.cpu(nes).write(0x6000, 0x42)
    assert memory[0x6000] == 0x42


# ---------------------------------------------------------------------------------------- CNROM


@pytest.mark.parametrize("chr_kib, value, bank", [
    (32, 6, 16),      # four banks: 6 mod 4 = 2
    (32, 0xFF, 24),   # all eight bits count before the wrap
    (32, 1, 8),
    (8, 5, 0),
])
def test_cnrom_selects_8k_of_chr(chr_kib, value, bank):
    nes = board(3, 32, chr_kib)
    li.cpu(nes).write(0x8000, value)
    assert units(nes.ppuMem(), 0, 0x2000) == run(bank, 8)
    assert li.rom(nes).mapper.bank == bank
    assert li.ppu(nes).chrBank == bank


def test_cnrom_bank_switch_reapplies_the_cartridge_mirroring():
    nes = board(3, 32, 32, vertical=True)
    li.ppu(nes).mirroring = 3
    li.cpu(nes).write(0x8000, 1)
    assert li.ppu(nes).mirroring == 1


def test_cnrom_without_chr_rom_ignores_bank_writes():
    nes = board(3, 32)
    patterns = nes.ppuMem()
    patterns[0:0x2000] = 0x5A
    li.cpu(nes).write(0x8000, 3)
    assert (patterns[0:0x2000] == 0x5A).all()
    assert li.rom(nes).mapper.bank == 0


# ------------------------------------------------------------------- UxROM and CNROM state blocks


@pytest.mark.parametrize("mapper, value, block", [
    (2, 3, state_block(0x30, 0, 0, 0)),
    (3, 6, state_block(0x10, 0, 0, 0)),
])
def test_discrete_state_block_holds_the_bank(mapper, value, block):
    nes = board(mapper, 128, 32)
    li.cpu(nes).write(0x8000, value)
    assert li.mapperWriteState(nes) == block


def test_uxrom_state_load_restores_the_bank_and_its_copies():
    nes = board(2, 128)
    memory = nes.cpuMem()
    memory[0x8000:0x10000] = 0
    li.mapperReadState(nes, state_block(0x20, 0, 0, 0))
    assert li.rom(nes).mapper.bank == 32
    assert li.cpu(nes).prgBank == 32
    assert units(memory, 0x8000, 0x10000) == run(32, 16) + run(112, 16)


def test_cnrom_state_load_restores_the_bank_and_the_window():
    nes = board(3, 32, 32)
    li.mapperReadState(nes, state_block(0x18, 0, 0, 0))
    assert li.rom(nes).mapper.bank == 24
    assert li.ppu(nes).chrBank == 24
    assert units(nes.ppuMem(), 0, 0x2000) == run(24, 8)


# ------------------------------------------------------------------------------------ NTDEC2722


def test_ntdec2722_layout_and_bank_at_c000():
    nes = board(40, 64)
    memory = nes.cpuMem()
    layout = [(0x6000, 48), (0x8000, 32), (0xA000, 40), (0xE000, 56)]
    for start, first in layout:
        assert units(memory, start, start + 0x2000) == run(first, 8)
    assert units(memory, 0xC000, 0xE000) == [0] * 8
    li.cpu(nes).write(0xC000, 3)
    assert units(memory, 0xC000, 0xE000) == [0] * 8
    li.cpu(nes).write(0xE000, 3)
    assert units(memory, 0xC000, 0xE000) == run(24, 8)
    li.cpu(nes).write(0xFFFF, 9)  # unit 72 wraps to 8
    assert units(memory, 0xC000, 0xE000) == run(8, 8)
    for start, first in layout:
        assert units(memory, start, start + 0x2000) == run(first, 8)
    assert li.mapperWriteState(nes) == bytes(256)


def irq_dots(nes, dots: int) -> list[int]:
    """Steps the PPU `dots` times; returns the dot numbers (1-based) that raised an IRQ,
    acknowledging each one."""
    cpu, ppu = li.cpu(nes), li.ppu(nes)
    raised = []
    for dot in range(1, dots + 1):
        ppu.step()
        if cpu.irqPending:
            raised.append(dot)
            cpu.irqPending = False
    return raised


def test_ntdec2722_irq_every_12288_dots_from_power_on():
    nes = board(40, 64)
    assert irq_dots(nes, 3 * 12288) == [12288, 2 * 12288, 3 * 12288]


def test_ntdec2722_8000_stops_and_a000_restarts_the_timer():
    nes = board(40, 64)
    assert irq_dots(nes, 12000) == []
    li.cpu(nes).write(0x8000, 0)
    assert irq_dots(nes, 20000) == []
    li.cpu(nes).write(0xA000, 0)
    assert irq_dots(nes, 2 * 12288) == [12288, 2 * 12288]


# ----------------------------------------------------------------------------------------- MMC1


def serial(address: int, value: int) -> list:
    """The five writes that load `value` into the MMC1 register at `address`, bit 0 first."""
    return [(address, value >> bit & 1) for bit in range(5)]


PRG_MODE_3 = serial(0x8000, 0x0C)
CHR_4K = serial(0x8000, 0x1C)


@pytest.mark.parametrize("prg_kib, writes, at_8000, at_c000", [
    (128, [], run(0, 16), run(112, 16)),
    (128, serial(0xE000, 1), run(16, 16), run(112, 16)),
    (128, serial(0xE000, 1)[:4], run(0, 16), run(112, 16)),         # four writes load nothing
    (128, serial(0xE000, 1) + serial(0xE000, 16), run(0, 16), run(112, 16)),  # bit 4 counts: 256 wraps to 0
    (128, serial(0xE000, 1) + [(0xE000, 1), (0xE000, 1), (0xFFFF, 0x80)],
     run(16, 16), run(112, 16)),                                     # reset drops the partial load
    (128, serial(0x8000, 0x00) + serial(0xE000, 3), run(32, 16), run(48, 16)),  # 32 KiB, bit 0 ignored
    (48, serial(0x8000, 0x04) + serial(0xE000, 2), run(32, 16), run(0, 16)),    # 32 KiB wrapping the end
    (128, serial(0xE000, 1) + serial(0x8000, 0x08), run(0, 16), run(112, 16)),  # mode 2 fixes $8000 at once
    (128, serial(0x8000, 0x08) + serial(0xE000, 3), run(0, 16), run(48, 16)),
    (128, serial(0x8000, 0x00) + serial(0xE000, 2) + PRG_MODE_3, run(32, 16), run(112, 16)),
    (128, serial(0xE000, 1) + serial(0x8000, 0x00), run(16, 16), run(112, 16)),  # modes 0/1 wait for a bank write
])
def test_mmc1_prg_banks(prg_kib, writes, at_8000, at_c000):
    nes = board(1, prg_kib)
    write_all(nes, writes)
    memory = nes.cpuMem()
    assert units(memory, 0x8000, 0xC000) == at_8000
    assert units(memory, 0xC000, 0x10000) == at_c000


def test_mmc1_32k_mode_repeats_a_16k_program():
    nes = board(1, 16)
    memory = nes.cpuMem()
    write_all(nes, serial(0x8000, 0x00) + serial(0xE000, 1)[:4])
    memory[0x8000:0x10000] = 0xFF
    write_all(nes, serial(0xE000, 1)[4:])
    assert units(memory, 0x8000, 0x10000) == run(0, 16) * 2


def test_mmc1_serial_load_state():
    nes = board(1, 128)
    mmc1 = li.rom(nes).mapper
    write_all(nes, serial(0xA000, 0x15)[:3])
    assert mmc1.shift == 0b10110
    write_all(nes, [(0x6000, 1), (0x7FFF, 0)])  # below $8000: neither completes nor resets
    assert mmc1.shift == 0b10110
    write_all(nes, serial(0xA000, 0x15)[3:])
    assert (mmc1.shift, mmc1.latch) == (0x10, 0x15)


def test_mmc1_reset_write():
    nes = board(1, 128)
    mmc1, ppu, memory = li.rom(nes).mapper, li.ppu(nes), nes.cpuMem()
    write_all(nes, serial(0x8000, 0x13))  # horizontal, prgMode 0, chrMode 1
    memory[0xC000:0x10000] = 0
    write_all(nes, [(0x8000, 1), (0x8000, 1), (0xA000, 0x80)])
    assert (mmc1.shift, mmc1.prgMode, mmc1.chrMode, ppu.mirroring) == (0x10, 3, 0, 3)
    assert units(memory, 0xC000, 0x10000) == run(112, 16)


@pytest.mark.parametrize("writes, patterns", [
    ([], run(0, 8)),
    (serial(0xA000, 3), run(8, 8)),                                # 8 KiB mode: v AND $1E
    (serial(0xC000, 3), run(0, 8)),                                # bank 1 unused in 8 KiB mode
    (CHR_4K + serial(0xC000, 3), run(0, 4) + run(12, 4)),
    (CHR_4K + serial(0xA000, 3) + serial(0xC000, 5), run(12, 4) + run(20, 4)),
    (CHR_4K + serial(0xA000, 31), run(60, 4) + run(4, 4)),          # unit 124 wraps in 64 KiB
])
def test_mmc1_chr_banks(writes, patterns):
    nes = board(1, 128, 64)
    write_all(nes, writes)
    assert units(nes.ppuMem(), 0, 0x2000) == patterns


def test_mmc1_chr_ram_banks_copy_within_the_pattern_area():
    nes = board(1, 128)
    patterns = nes.ppuMem()
    patterns[0:0x2000] = numbered_banks(0x2000)
    write_all(nes, serial(0xA000, 7))  # 8 KiB mode: the area onto itself
    assert units(patterns, 0, 0x2000) == run(0, 8)
    write_all(nes, CHR_4K + serial(0xA000, 1))
    assert units(patterns, 0, 0x2000) == run(4, 4) + run(4, 4)


@pytest.mark.parametrize("start, controls, mirroring, tables", [
    # tables: the fill byte of PPU $2000, $2400, $2800, $2C00 afterwards (filled 1, 2, 3, 4)
    (0, [0x0E], 1, [1, 3, 3, 4]),           # horizontal -> vertical moves $2800 to $2400
    (0, [0x0E, 0x0F], 0, [1, 3, 3, 4]),     # and back
    (1, [0x0F], 0, [1, 2, 2, 4]),           # vertical -> horizontal moves $2400 to $2800
    (1, [0x0E], 1, [1, 2, 3, 4]),           # no change, no copy
    (0, [0x0C], 3, [1, 2, 3, 4]),           # single-screen: no copy either way
    (3, [0x0E], 1, [1, 2, 3, 4]),
    (2, [0x0E], 1, [1, 2, 3, 4]),           # from four-screen
])
def test_mmc1_mirroring_moves_the_second_name_table(start, controls, mirroring, tables):
    nes = board(1, 128)
    ppu, memory = li.ppu(nes), nes.ppuMem()
    ppu.mirroring = start
    for index, address in enumerate(range(0x2000, 0x3000, 0x400)):
        memory[address:address + 0x400] = index + 1
    for control in controls:
        write_all(nes, serial(0x8000, control))
    assert ppu.mirroring == mirroring
    assert units(memory, 0x2000, 0x3000) == tables


def test_mmc1_has_no_state_block():
    nes = board(1, 128)
    mmc1 = li.rom(nes).mapper
    write_all(nes, serial(0x8000, 0x1F) + serial(0xE000, 1)[:2])
    assert li.mapperWriteState(nes) == bytes(256)
    li.mapperReadState(nes, bytes(range(256)))
    assert (mmc1.prgMode, mmc1.chrMode, mmc1.shift, mmc1.latch) == (3, 1, 0b01100, 0x1F)


# ----------------------------------------------------------------------------------------- MMC3


@pytest.mark.parametrize("writes, prg", [
    # prg: the units at $8000, $A000, $C000, $E000 (8 each); 0 where nothing is mapped
    ([], [[0] * 8, [0] * 8, run(112, 8), run(120, 8)]),
    ([(0x8000, 0x40)], [run(112, 8), [0] * 8, [0] * 8, run(120, 8)]),   # exchange $8000/$C000
    ([(0x8000, 0x40), (0x8000, 0x40)], [run(112, 8), [0] * 8, [0] * 8, run(120, 8)]),
    ([(0x8000, 0x06), (0x8001, 0x03)], [run(24, 8), [0] * 8, run(112, 8), run(120, 8)]),
    ([(0x8000, 0x06), (0x8001, 0x03), (0x8000, 0x46), (0x8001, 0x05)],
     [run(112, 8), [0] * 8, run(40, 8), run(120, 8)]),
    ([(0x8000, 0x07), (0x9FFF, 0x02)], [[0] * 8, run(16, 8), run(112, 8), run(120, 8)]),
    ([(0x8000, 0x06), (0x8001, 0xC3)], [run(24, 8), [0] * 8, run(112, 8), run(120, 8)]),  # 6 bits
    ([(0x8000, 0x06), (0x8001, 0x3F)], [run(120, 8), [0] * 8, run(112, 8), run(120, 8)]),  # wraps
    ([(0x8000, 0x07), (0x8000, 0x07), (0x8001, 0x00), (0x8000, 0x46)],  # a select without mode change
     [run(112, 8), run(0, 8), [0] * 8, run(120, 8)]),
])
def test_mmc3_prg_banks(writes, prg):
    nes = board(4, 128)
    write_all(nes, writes)
    memory = nes.cpuMem()
    assert [units(memory, start, start + 0x2000) for start in (0x8000, 0xA000, 0xC000, 0xE000)] == prg


@pytest.mark.parametrize("chr_kib, writes, patterns", [
    (128, [], run(0, 8)),
    (128, [(0x8000, 0x00), (0x8001, 0x05)], run(4, 2) + run(2, 6)),                # R0: 2 KiB, even unit
    (128, [(0x8000, 0x01), (0x8001, 0x21)], run(0, 2) + run(32, 2) + run(4, 4)),   # R1
    (128, [(0x8000, 0x80), (0x8001, 0x05)], run(4, 4) + run(4, 2) + run(2, 2)),    # R0 inverted
    (128, [(0x8000, 0x83), (0x8001, 0x29)], run(4, 1) + [41] + run(6, 2) + run(0, 4)),  # R3 inverted
    (128, [(0x8000, 0x05), (0x8001, 0x77)], run(0, 7) + [0x77]),                   # R5
    (8, [(0x8000, 0x02), (0x8001, 0x07)], run(0, 4) + [7] + run(5, 3)),            # R2
    (8, [(0x8000, 0x04), (0x8001, 0x0B)], run(0, 6) + [3] + [7]),                  # unit 11 wraps
    (128, [(0x8000, 0x80)], run(4, 4) + run(0, 4)),                                # inversion exchanges
    (128, [(0x8000, 0x80), (0x8000, 0x00)], run(0, 8)),
])
def test_mmc3_chr_banks(chr_kib, writes, patterns):
    nes = board(4, 128, chr_kib)
    write_all(nes, writes)
    assert units(nes.ppuMem(), 0, 0x2000) == patterns


def test_mmc3_chr_ram_banks_copy_within_the_pattern_area():
    nes = board(4, 128)
    patterns = nes.ppuMem()
    patterns[0:0x2000] = numbered_banks(0x2000)
    write_all(nes, [(0x8000, 0x02), (0x8001, 0x01), (0x8000, 0x01), (0x8001, 0x06)])
    assert units(patterns, 0, 0x2000) == run(0, 2) + run(6, 2) + [1] + run(5, 3)


@pytest.mark.parametrize("four_screen, value, mirroring", [
    (False, 0x00, 1), (False, 0x01, 0), (False, 0xFE, 1), (True, 0x00, 2), (True, 0x01, 2),
])
def test_mmc3_mirroring(four_screen, value, mirroring):
    nes = board(4, 128, vertical=not four_screen, four_screen=four_screen)
    li.cpu(nes).write(0xA000, 1 - (value & 1))
    li.cpu(nes).write(0xBFFE, value)
    assert li.ppu(nes).mirroring == mirroring


def test_mmc3_prg_ram_protection():
    nes = board(4, 128)
    cpu, memory, mmc3 = li.cpu(nes), nes.cpuMem(), li.rom(nes).mapper
    cpu.write(0x6000, 0x11)
    cpu.write(0xA001, 0x40)
    assert (mmc3.prgRamProtect, mmc3.prgRamEnable) == (1, 0)
    cpu.write(0x6000, 0x55)
    cpu.write(0x7FFF, 0x66)
    assert (memory[0x6000], memory[0x7FFF]) == (0x11, 0)
    cpu.write(0x5FFF, 0x77)  # outside PRG-RAM: stored
    assert memory[0x5FFF] == 0x77
    cpu.write(0xA001, 0x80)
    assert (mmc3.prgRamProtect, mmc3.prgRamEnable) == (0, 1)
    cpu.write(0x6000, 0x55)
    assert memory[0x6000] == 0x55


def counter_clocks(nes, dots: int) -> list[tuple[int, int, bool]]:
    """Steps the PPU `dots` times; for every dot after which the counter changed or an IRQ was
    raised returns (scanline, cycle, irq raised), acknowledging each IRQ at the board."""
    cpu, ppu, mmc3 = li.cpu(nes), li.ppu(nes), li.rom(nes).mapper
    events = []
    for _ in range(dots):
        counter = mmc3.irqCounter
        ppu.step()
        if mmc3.irqCounter != counter or cpu.irqPending:
            events.append((ppu.scanline, ppu.cycle, bool(cpu.irqPending)))
            if cpu.irqPending:
                cpu.write(0xE000, 0)
                cpu.write(0xE001, 0)
    return events


def rendering_board(ctrl: int = 0x08, mask: int = 0x18, chr_kib: int = 8):
    nes = board(4, 128, chr_kib)
    write_all(nes, [(0x2000, ctrl), (0x2001, mask)])
    return nes


DOTS_PER_FRAME = 262 * 341
RENDERED_LINES = list(range(240)) + [261]


def slot_sprites(nes, tiles):
    """Sprites for the slots fetched on lines 40-55: OAM sprite k (Y 40) with tile tiles[k]."""
    oam = nes.OAM()
    oam[:] = 0xFF
    for k, tile in enumerate(tiles):
        oam[4 * k:4 * k + 4] = [40, tile, 0, 8 * k]


@pytest.mark.parametrize("ctrl, tiles, clocks", [
    # The counter is clocked when A12 rises after a low stretch. The board hears of it once the
    # dot that raised A12 is processed, so the positions are (line, that dot + 1).
    (0x08, [], {(line, 261) for line in RENDERED_LINES}),  # sprites from $1000: first sprite fetch
    # background from $1000: the next line's tiles, and on the pre-render line also its own
    # first tile after A12 was low through vblank
    (0x10, [], {(line, 325) for line in RENDERED_LINES} | {(261, 5)}),
    (0x00, [], set()),                                     # never from $1000
    (0x18, [], {(261, 5)}),  # everything from $1000: low only briefly, but for the whole vblank
    (0x20, [], {(line, 261) for line in RENDERED_LINES}),  # 8x16, empty slots fetch tile $FF
    # 8x16, the slots of lines 40-55 all from $0000: no rise on those lines
    (0x20, [2] * 8, {(line, 261) for line in RENDERED_LINES if not 40 <= line <= 55}),
    # one slot free: the rise comes with slot 7
    (0x20, [2] * 7, {(line, 317 if 40 <= line <= 55 else 261) for line in RENDERED_LINES}),
    # slots 0 and 2 from $1000 with slot 1 between from $0000: A12 stays low long enough to
    # count twice on one line
    (0x20, [1, 2, 1, 2, 2, 2, 2, 2],
     {(line, 261) for line in RENDERED_LINES} | {(line, 277) for line in range(40, 56)}),
])
def test_mmc3_counter_clocks_where_a12_rises(ctrl, tiles, clocks):
    nes = rendering_board(ctrl)
    slot_sprites(nes, tiles)
    write_all(nes, [(0xE000, 0), (0xC000, 255), (0xC001, 0)])
    li.ppu(nes).runUntil(li.ppu(nes).dotCount + DOTS_PER_FRAME)  # from line 0, dot 0 on
    events = counter_clocks(nes, DOTS_PER_FRAME)
    assert {(line, cycle) for line, cycle, _ in events} == clocks
    assert len(events) == len(clocks)


@pytest.mark.parametrize("mask, counter", [(0x18, 15), (0x08, 15), (0x10, 15), (0x00, -1), (0xE7, -1)])
def test_mmc3_counter_needs_rendering(mask, counter):
    nes = rendering_board(0x08, mask)
    write_all(nes, [(0xC000, 255), (0xC001, 0)])
    counter_clocks(nes, DOTS_PER_FRAME)
    assert li.rom(nes).mapper.irqCounter == counter


@pytest.mark.parametrize("mask, actions, clocks", [
    # Where the bus shows v (rendering off), PPUADDR and PPUDATA move A12; a rise counts only
    # after A12 was low for more than three CPU cycles.
    (0x00, [("addr", 0x1000)], 1),                                    # low since power-on
    (0x00, [("addr", 0x1000), ("wait", 30), ("addr", 0x0000), ("addr", 0x1000)], 1),  # low too briefly
    (0x00, [("addr", 0x1000), ("wait", 30), ("addr", 0x0000), ("wait", 30), ("addr", 0x1000)], 2),
    (0x00, [("addr", 0x1000), ("wait", 30), ("addr", 0x1FFF)], 1),    # no fall between
    (0x00, [("addr", 0x0FFE), ("wait", 30), ("read", 1), ("read", 1)], 1),  # $0FFF, then $1000
    (0x00, [("addr", 0x3EFF), ("wait", 30), ("read", 1)], 1),         # up into $3F00: A12 set
    (0x18, [("addr", 0x1000), ("wait", 30), ("addr", 0x0000), ("wait", 30), ("addr", 0x1000)], 0),
])
def test_mmc3_counter_follows_v_where_the_bus_shows_it(mask, actions, clocks):
    """With rendering on, a visible line's fetches drive the bus, whatever v holds."""
    nes = rendering_board(0x00, mask)
    cpu, ppu, mmc3 = li.cpu(nes), li.ppu(nes), li.rom(nes).mapper
    write_all(nes, [(0xC000, 10), (0xC001, 0)])
    seen = []
    for action, value in actions:
        if action == "addr":
            write_all(nes, [(0x2006, value >> 8), (0x2006, value & 0xFF)])
        elif action == "read":
            cpu.read(0x2007)
        else:
            ppu.runUntil(ppu.dotCount + value)
        seen.append(mmc3.irqCounter)
    assert ppu.scanline < 240
    assert len({counter for counter in seen if counter >= 0}) == clocks


def irq_clocks(events) -> list[int]:
    """The clock numbers (1-based) among the counter events that raised an IRQ."""
    return [number for number, (_, _, irq) in enumerate(events, 1) if irq]


@pytest.mark.parametrize("writes, clocks, raised", [
    # A clock reloads a counter at 0 (or one $C001 asked to reload) and otherwise counts down;
    # the IRQ comes whenever the clock leaves it at 0.
    ([(0xC000, 3), (0xC001, 0), (0xE001, 0)], 13, [4, 8, 12]),
    ([(0xC000, 1), (0xC001, 0)], 6, [2, 4, 6]),
    ([(0xC000, 0), (0xC001, 0)], 4, [1, 2, 3, 4]),                  # latch 0: every clock
    ([(0xC000, 3), (0xC001, 0), (0xE000, 0)], 13, []),              # disabled
    ([(0xC000, 3), (0xE000, 0), (0xC001, 0), (0xE001, 0)], 13, [4, 8, 12]),
])
def test_mmc3_irq_timing(writes, clocks, raised):
    nes = rendering_board()
    write_all(nes, writes)
    events = counter_clocks(nes, 341 * clocks)[:clocks]
    assert irq_clocks(events) == raised


def test_mmc3_irq_at_power_on_after_255_clocks():
    nes = rendering_board()
    assert irq_clocks(counter_clocks(nes, 2 * DOTS_PER_FRAME)) == [255]


def test_mmc3_e000_acknowledges_and_the_request_stays_until_then():
    nes = rendering_board()
    write_all(nes, [(0xC000, 1), (0xC001, 0)])
    cpu, ppu = li.cpu(nes), li.ppu(nes)
    while not cpu.irqPending:
        ppu.step()
    ppu.runUntil(ppu.dotCount + 3 * 341)  # more clocks, no acknowledgement
    assert cpu.irqPending == 1
    cpu.write(0xE001, 0)  # enabling does not acknowledge
    assert cpu.irqPending == 1
    cpu.write(0xE000, 0)
    assert cpu.irqPending == 0


def split_program(ctrl: int) -> dict:
    """A program that draws a white playfield split by scanline IRQs: at vblank the NMI shows
    the background and starts the counter with latch 20; the first IRQ hides the background and
    writes latch 50 without $C001, which the counter takes when it next reloads, so the second
    IRQ comes 51 clocks later and shows the background again. Meanwhile the main loop counts,
    and each IRQ notes the count at $0300 + split, which shows the instruction it came after."""
    return {
        0xC000: bytes([0xA9, ctrl, 0x8D, 0x00, 0x20,  # PPUCTRL, with NMIs on
                       0xA9, 0x1A, 0x8D, 0x01, 0x20,  # PPUMASK: background and sprites shown
                       0x8D, 0x01, 0xE0, 0x58,        # $E001: IRQs on; CLI
                       0xE6, 0x01, 0x4C, 0x0E, 0xC0]),  # loop: INC $01; JMP loop
        0xC020: bytes([0x48, 0xA9, 0x1A, 0x8D, 0x01, 0x20,  # NMI: show the background
                       0xA9, 0x14, 0x8D, 0x00, 0xC0, 0x8D, 0x01, 0xC0,  # latch 20, reload
                       0xA9, 0x00, 0x85, 0x00, 0x68, 0x40]),  # first split next; RTI
        0xC040: bytes([0x48, 0x8D, 0x00, 0xE0, 0x8D, 0x01, 0xE0,  # IRQ: acknowledge, enable again
                       0xA5, 0x01, 0xA6, 0x00, 0x9D, 0x00, 0x03,  # $0300 + split = the count
                       0x8A, 0xD0, 0x0E,                          # second split?
                       0xA9, 0x12, 0x8D, 0x01, 0x20,              # hide the background
                       0xA9, 0x32, 0x8D, 0x00, 0xC0,              # latch 50, no $C001
                       0xE6, 0x00, 0x68, 0x40,
                       0xA9, 0x1A, 0x8D, 0x01, 0x20, 0x68, 0x40]),  # show it again
    }


def run_frame_by_steps(nes):
    frame = nes.frameCount()
    while nes.frameCount() == frame:
        li.runStep(nes)


@pytest.mark.parametrize("ctrl, white", [
    (0x88, list(range(20)) + list(range(71, 240))),   # IRQs at lines 19 and 70, dot 260
    (0xA0, list(range(20)) + list(range(71, 240))),   # 8x16, empty slots from $1000: the same
    # background from $1000: the pre-render line clocks twice, so each split is a line earlier
    (0x90, list(range(19)) + list(range(70, 240))),
])
def test_mmc3_latch_written_in_the_irq_handler_sets_the_next_split(ctrl, white):
    """Run frame by frame (the PPU left behind between noticeable dots) and step by step: the
    same picture, and the IRQs taken after the same instructions."""
    chr_data = bytearray(8192)
    chr_data[16:24] = chr_data[0x1010:0x1018] = bytes([0xFF]) * 8  # tile 1 in both tables: colour 1
    prg = program(split_program(ctrl), reset=0xC000, nmi=0xC020, irq=0xC040)
    outcomes = []
    for run in (lambda nes: nes.runFrame(), run_frame_by_steps):
        nes = console(image(prg, bytes(chr_data), mapper=4))
        memory = nes.ppuMem()
        memory[0x2000:0x23C0] = 1
        memory[0x3F00], memory[0x3F01] = 0x0F, 0x30  # backdrop black, colour 1 white
        nes.OAM()[:] = 0xFF
        counts = []
        for _ in range(4):
            run(nes)
            counts.append(bytes(nes.cpuMem()[0x300:0x302]))
        rows = [row for row in range(240) if tuple(nes.getImg()[row, 128]) == (255, 255, 255)]
        outcomes.append((rows, counts))
    assert outcomes[0][0] == white
    assert outcomes[0] == outcomes[1]


def test_mmc3_state_block():
    nes = board(4, 128, 128)
    mmc3, ppu, cpu_memory = li.rom(nes).mapper, li.ppu(nes), nes.cpuMem()
    block = state_block(0xC7, 0x80, 1, 0, 0, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x2A, 0xA5, 0x5A)
    ppu.mirroring = 0
    before = (bytes(cpu_memory), bytes(nes.ppuMem()))
    li.mapperReadState(nes, block)
    assert (mmc3.bankSelect, mmc3.bankMode, mmc3.prgRamProtect, mmc3.prgRamEnable, mmc3.irqEnabled) == (
        0xC7, 0x80, 1, 0, 0)
    assert (mmc3.reserved16, mmc3.irqCounter, mmc3.irqLatch, mmc3.reserved8) == (0x1234, -2, 0x2A, [0xA5, 0x5A])
    assert ppu.mirroring == 0
    assert (bytes(cpu_memory), bytes(nes.ppuMem())) == before  # no banks copied
    assert li.mapperWriteState(nes) == block


def test_mmc3_default_state_block():
    nes = board(4, 128)
    assert li.mapperWriteState(nes) == state_block(0, 0, 0, 1, 1, 0, 0, 0xFF, 0, 0, 0, 0xFF)


def test_mmc3_lowest_loaded_counter_reloads():
    nes = rendering_board()
    li.mapperReadState(nes, state_block(0, 0, 0, 1, 1, 0, 0, 0x00, 0x00, 0x00, 0x80, 5))
    assert li.rom(nes).mapper.irqCounter == -2**31
    assert irq_clocks(counter_clocks(nes, 341 * 7)) == [6]


# ----------------------------------------------------------------------------- every board


@pytest.mark.parametrize("mapper", [1, 2, 3, 4, 40])
def test_data_smaller_than_a_bank_repeats_within_itself(mapper):
    """NES 2.0 exponent sizes of 24 bytes (2^3 x 3): every copy must stay inside the data."""
    prg, chr_data = bytes(range(0xA0, 0xB8)), bytes(range(0xC0, 0xD8))
    nes = console(image(prg, chr_data, mapper=mapper, prg_units=0x0D, chr_units=0x0D,
                        byte7=(mapper & 0xF0) | 0x08, byte9=0xFF))
    registers = [0x8000, 0x8001, 0xA000, 0xA001, 0xC000, 0xC001, 0xE000, 0xE001]
    write_all(nes, [(address, value) for value in (0x00, 0x1F, 0x47, 0xC6, 0xFF) for address in registers
                    for _ in range(5)])
    li.mapperReadState(nes, state_block(0xFF, 0xFF, 0xFF, 0xFF))
    assert set(nes.cpuMem()[0x8000:0x10000].tolist()) <= set(prg) | {0}
    assert set(nes.ppuMem()[0:0x2000].tolist()) <= set(chr_data)
