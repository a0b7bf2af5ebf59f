"""The CPU bus: mirror folding, the store rule, sprite DMA, the reads of indexed addressing and
the value of the bus where nothing drives it."""

import pytest

import _lumetra_internals as li
import lumetra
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


# (description, code, registers, pointer at $10, reads of PPUDATA the instruction makes)
PPUDATA_READS = [
    ("LDA abs,X within its page reads once", [0xBD, 0x07, 0x20], dict(X=0), None, 1),
    ("LDA abs,X across a page reads the un-carried address first", [0xBD, 0xFF, 0x20], dict(X=8), None, 2),
    ("the un-carried address stays in the base's page", [0xBD, 0xF8, 0x1F], dict(X=0x0F), None, 1),
    ("LDA abs,Y across a page", [0xB9, 0xFF, 0x20], dict(Y=8), None, 2),
    ("STA abs,X reads before it writes, crossing or not", [0x9D, 0x07, 0x20], dict(X=0), None, 2),
    ("STA abs,Y reads its target before writing", [0x99, 0x00, 0x20], dict(Y=7), None, 2),
    ("LDA (ind),Y within its page", [0xB1, 0x10], dict(Y=7), 0x2000, 1),
    ("LDA (ind),Y across a page", [0xB1, 0x10], dict(Y=8), 0x20FF, 2),
    ("STA (ind),Y", [0x91, 0x10], dict(Y=7), 0x2000, 2),
    ("INC abs,X: a read, the read itself, the old value and the new one written", [0xFE, 0x07, 0x20], dict(X=0),
     None, 4),
    ("LDA abs reads once", [0xAD, 0x07, 0x20], {}, None, 1),
    ("LDA zp,X never leaves page zero", [0xB5, 0x10], dict(X=0), None, 0),
]


@pytest.mark.parametrize("description,code,registers,pointer,reads", PPUDATA_READS,
                         ids=[row[0] for row in PPUDATA_READS])
def test_indexed_accesses_read_ppudata_as_the_console_does(description, code, registers, pointer, reads):
    """Each access of PPUDATA moves the VRAM address on by one (PPUCTRL increment 1)."""
    nes, cpu, memory = nrom(code=bytes(code))
    if pointer is not None:
        memory[0x10], memory[0x11] = pointer & 0xFF, pointer >> 8
    for name, value in registers.items():
        setattr(cpu, name, value)
    ppu = li.ppu(nes)
    ppu.v = 0x0400
    cpu.step()
    assert ppu.v == 0x0400 + reads


def test_a_dummy_read_of_a_controller_port_shifts_it():
    # LDX #$20, strobe the ports with A held, then LDA $40F6,X reads $4016 (un-carried) and
    # $4116, which nothing drives; the next LDA $4016 sees the second button (B).
    code = bytes([0xA2, 0x20, 0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40,
                  0xBD, 0xF6, 0x40, 0x85, 0x00, 0xAD, 0x16, 0x40, 0x85, 0x01]) + PARK
    nes, cpu, memory = nrom(code=code)
    pad = lumetra.Controller()
    pad.updateInputs([1, 0, 0, 0, 0, 0, 0, 0])  # A only
    nes.setController(pad, 0)
    for _ in range(9):
        cpu.step()
    assert (memory[0x00], memory[0x01]) == (0x41, 0x40)  # open bus $41, then B released


# (description, code, value read into A)
OPEN_BUS = [
    ("a write-only APU register gives the address's high byte", [0xAD, 0x00, 0x40], 0x40),
    ("so does the unused space up to $5FFF", [0xAD, 0x00, 0x50], 0x50),
    ("indexed, the value of the base's high byte", [0xBD, 0xF0, 0x40], 0x40),
    ("through a pointer, the pointer's high byte", [0xB1, 0x10], 0x41),
    ("a controller port leaves bits 5-7 to the bus", [0xAD, 0x16, 0x40], 0x40),
]


@pytest.mark.parametrize("description,code,value", OPEN_BUS, ids=[row[0] for row in OPEN_BUS])
def test_reads_of_undriven_addresses_give_the_bus_value(description, code, value):
    nes, cpu, memory = nrom(code=bytes(code))
    memory[0x10], memory[0x11] = 0x00, 0x41
    memory[0x4000], memory[0x5000], memory[0x4100], memory[0x4110] = 0x12, 0x34, 0x56, 0x78  # never seen
    cpu.X = 0x20
    cpu.step()
    assert cpu.A == value


def test_execution_from_undriven_space_runs_the_bus_value():
    # JMP $4020: the opcode fetched there is the bus value $40 (RTI), which returns to the
    # address pushed on the stack.
    nes, cpu, memory = nrom(code=bytes([0x4C, 0x20, 0x40]))
    cpu.SP = 0xFC
    memory[0x1FD], memory[0x1FE], memory[0x1FF] = 0x24, 0x34, 0x92  # P, then PC $9234
    cpu.step()
    cpu.step()
    assert cpu.PC == 0x9234
