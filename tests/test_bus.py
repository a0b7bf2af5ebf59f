"""The CPU bus: mirror folding, the store rule and sprite DMA."""

import pytest

import _lumetra_internals as li
from cartridges import PARK, console, image, program


def nrom(size=0x4000, code=PARK):
    nes = console(image(program(code, size=size)))
    return nes, li.cpu(nes), nes.cpuMem()


def test_ram_and_register_mirrors_fold():
    nes, cpu, memory = nrom()
    cpu.write(0x0801, 0x55)
    assert memory[0x0001] == 0x55 and memory[0x0801] == 0 and cpu.read(0x1801) == 0x55
    cpu.write(0x3456, 0x21)  # acts as, and is stored as, PPUADDR
    assert memory[0x2006] == 0x21 and memory[0x3456] == 0
    assert [cpu.foldMirrors(a) for a in (0x07FF, 0x0800, 0x1FFF, 0x2008, 0x3FFF, 0x4000)] == [
        0x07FF, 0x0000, 0x07FF, 0x2000, 0x2007, 0x4000]


def test_store_rule():
    nes, cpu, memory = nrom()
    memory[0x2002] = 0x80
    cpu.write(0x2002, 0x12)
    assert memory[0x2002] == 0x80  # PPUSTATUS is never stored
    before = memory[0x8000]
    cpu.write(0x8000, before ^ 0xFF)
    assert memory[0x8000] == before  # ROM is never stored
    for address in (0x4000, 0x4018, 0x5FFF, 0x6000, 0x7FFF):
        cpu.write(address, 0xA5)
        assert memory[address] == 0xA5 and cpu.read(address) == 0xA5


def test_sixteen_kib_program_is_seen_twice_only_for_small_nrom():
    nes, cpu, memory = nrom(code={0x8000: PARK, 0xBFF0: bytes([0x77])})
    assert cpu.read(0xFFF0) == 0x77 and memory[0xFFF0] == 0  # $C000-$FFFF stay zero in the image
    nes = console(image(program({0x8000: PARK, 0xFFF0: bytes([0x77])}, size=0x8000)))
    assert li.cpu(nes).read(0xFFF0) == 0x77 and li.cpu(nes).read(0xBFF0) == 0


def test_oam_dma_copies_a_page_and_masks_attributes():
    nes, cpu, memory = nrom()
    memory[0x0200:0x0300] = list(range(256))
    li.ppu(nes).oamAddr = 8
    cpu.write(0x4014, 0x02)
    oam = nes.OAM()
    assert oam[8] == 0x00 and oam[0] == 0xF8 and oam[9] == 0x01
    assert oam[10] == 0x02 & 0xE3 and oam[14] == 0x06 & 0xE3 and oam[2] == 0xFA & 0xE3
    assert li.ppu(nes).oamAddr == 8


@pytest.mark.parametrize("lead,stall", [
    (b"", 513),  # STA $4014 from cycle 0: the DMA starts on even cycle 4
    (bytes([0xA6, 0x00]), 514),  # LDX $00 first (3 cycles): it starts on odd cycle 7 and aligns
])
def test_sprite_dma_halts_the_cpu_while_the_ppu_runs_on(lead, stall):
    nes, cpu, memory = nrom(code=lead + bytes([0x8D, 0x14, 0x40]) + PARK)  # STA $4014
    memory[0x0300] = 0x5A
    cpu.A = 0x03
    if lead:
        li.runStep(nes)
    start = cpu.cycles
    li.runStep(nes)
    assert cpu.cycles - start == 4 + stall
    assert nes.OAM()[0] == 0x5A and li.ppu(nes).dotCount == 3 * cpu.cycles
