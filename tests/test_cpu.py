"""The 6502 core: instruction results, flags, cycles, the stack and interrupts."""

import pytest

import _lumetra_internals as li
from cartridges import console, image, program

C, Z, I, D, B, V, N = 0x01, 0x02, 0x04, 0x08, 0x10, 0x40, 0x80


def machine(code=b"", *, at=0x8000, size=0x8000, irq=0x9000, nmi=0xA000, **registers):
    """A console whose CPU stands at `at` with `code` there and the given registers (the stack
    empty, SP $FF, unless they say otherwise)."""
    registers = {"SP": 0xFF, **registers}
    placements = {0x8000: b""} if at < 0x8000 else {at: code}
    nes = console(image(program(placements, size=size, irq=irq, nmi=nmi)))
    cpu = li.cpu(nes)
    if at < 0x8000:
        nes.cpuMem()[at:at + len(code)] = list(code)
    cpu.PC = at
    for name, value in registers.items():
        setattr(cpu, name, value)
    return nes, cpu


def run(code, steps=1, memory=None, **registers):
    nes, cpu = machine(code, **registers)
    for address, value in (memory or {}).items():
        nes.cpuMem()[address] = value
    start = cpu.cycles
    for _ in range(steps):
        cpu.step()
    return nes, cpu, cpu.cycles - start


# (description, code, registers, memory, expected registers, expected flags set, flags clear)
ARITHMETIC = [
    ("ADC overflow into the sign", [0x69, 0x50], dict(A=0x50, P=0x24), {}, dict(A=0xA0), V | N, C | Z),
    ("ADC ignores the decimal flag", [0x69, 0x50], dict(A=0x50, P=0x2C), {}, dict(A=0xA0), V | N, C | Z),
    ("ADC carry out to zero", [0x69, 0x01], dict(A=0xFF, P=0x24), {}, dict(A=0x00), C | Z, V | N),
    ("SBC borrow", [0xE9, 0xF0], dict(A=0x50, P=0x25), {}, dict(A=0x60), 0, C | V),
    ("SBC overflow", [0xE9, 0xB0], dict(A=0x50, P=0x25), {}, dict(A=0xA0), V | N, C),
    ("CMP less", [0xC9, 0x20], dict(A=0x10), {}, dict(A=0x10), N, C | Z),
    ("CMP equal", [0xC9, 0x10], dict(A=0x10), {}, dict(A=0x10), C | Z, N),
    ("ASL A", [0x0A], dict(A=0x80), {}, dict(A=0x00), C | Z, N),
    ("LSR A", [0x4A], dict(A=0x01), {}, dict(A=0x00), C | Z, N),
    ("ROR memory with carry", [0x66, 0x10], dict(P=0x25), {0x10: 0x02}, {}, N, C | Z),
    ("INC wraps to zero", [0xEE, 0x00, 0x02], {}, {0x0200: 0xFF}, {}, Z, N),
    ("BIT copies bits 6 and 7", [0x24, 0x10], dict(A=0x01), {0x10: 0xC0}, {}, Z | V | N, 0),
    ("TXS sets no flag", [0x9A], dict(X=0x00, P=0x24), {}, dict(SP=0x00), 0, Z | N),
    ("TSX sets Z", [0xBA], dict(SP=0x00), {}, dict(X=0x00), Z, N),
    ("LAX loads A and X", [0xA7, 0x10], {}, {0x10: 0x85}, dict(A=0x85, X=0x85), N, Z),
    ("AXS subtracts from A AND X", [0xCB, 0x02], dict(A=0x0F, X=0x35), {}, dict(X=0x03), C, Z | N),
    ("ANC copies N into C", [0x0B, 0xF0], dict(A=0x81), {}, dict(A=0x80), C | N, Z),
    ("ARR rotates and sets C from bit 6", [0x6B, 0xFF], dict(A=0xC0, P=0x25), {}, dict(A=0xE0), C | N, Z | V),
]


@pytest.mark.parametrize("description,code,registers,memory,expected,flags_set,flags_clear", ARITHMETIC,
                         ids=[row[0] for row in ARITHMETIC])
def test_instruction_results(description, code, registers, memory, expected, flags_set, flags_clear):
    nes, cpu, _ = run(bytes(code), memory=memory, **registers)
    for name, value in expected.items():
        assert getattr(cpu, name) == value, name
    assert cpu.P & flags_set == flags_set
    assert cpu.P & flags_clear == 0


def test_memory_results_of_read_modify_write_and_undocumented_stores():
    nes, cpu, _ = run(bytes([0x66, 0x10]), memory={0x10: 0x02}, P=0x25)  # ROR $10
    assert nes.cpuMem()[0x10] == 0x81
    nes, cpu, _ = run(bytes([0xEE, 0x00, 0x02]), memory={0x0200: 0xFF})  # INC $0200
    assert nes.cpuMem()[0x0200] == 0x00
    nes, cpu, _ = run(bytes([0x87, 0x10]), A=0xF0, X=0x3C)  # SAX $10
    assert nes.cpuMem()[0x10] == 0x30
    nes, cpu, _ = run(bytes([0xC7, 0x10]), memory={0x10: 0x41}, A=0x40)  # DCP $10
    assert nes.cpuMem()[0x10] == 0x40 and cpu.P & (Z | C) == Z | C
    nes, cpu, _ = run(bytes([0xE7, 0x10]), memory={0x10: 0x0F}, A=0x20, P=0x25)  # ISC $10
    assert nes.cpuMem()[0x10] == 0x10 and cpu.A == 0x10


# (description, code, registers, memory, cycles)
CYCLES = [
    ("LDA abs,X without page cross", [0xBD, 0xFF, 0x12], dict(X=0), {}, 4),
    ("LDA abs,X with page cross", [0xBD, 0xFF, 0x12], dict(X=1), {}, 5),
    ("STA abs,X never pays for the cross", [0x9D, 0xFF, 0x12], dict(X=0), {}, 5),
    ("STA abs,X crossing", [0x9D, 0xFF, 0x12], dict(X=1), {}, 5),
    ("LDA (zp),Y with page cross", [0xB1, 0x10], dict(Y=1), {0x10: 0xFF, 0x11: 0x12}, 6),
    ("LDA (zp),Y without page cross", [0xB1, 0x10], dict(Y=0), {0x10: 0xFF, 0x11: 0x12}, 5),
    ("LDA abs,Y with page cross", [0xB9, 0xF0, 0x12], dict(Y=0x20), {}, 5),
    ("BNE not taken", [0xD0, 0x20], dict(P=0x26), {}, 2),
    ("undocumented NOP abs,X crossing", [0x1C, 0xFF, 0x12], dict(X=1), {}, 5),
    ("JAM keeps time going", [0x12], {}, {}, 2),
]


@pytest.mark.parametrize("description,code,registers,memory,cycles", CYCLES, ids=[row[0] for row in CYCLES])
def test_cycles(description, code, registers, memory, cycles):
    assert run(bytes(code), memory=memory, **registers)[2] == cycles


@pytest.mark.parametrize("at,offset,target,cycles", [
    (0x80F0, 0x20, 0x8112, 4),  # taken into the next page
    (0x8000, 0xFE, 0x8000, 3),  # taken onto itself
    (0x80FE, 0x03, 0x8103, 3),  # the next instruction ($8100) is on the target's page already
    (0x80FD, 0x01, 0x8100, 4),  # the branch and the next instruction ($80FF) share a page, the target not
    (0x8010, 0x80, 0x7F92, 4),  # backwards across a page
])
def test_taken_branch_targets_and_cycles(at, offset, target, cycles):
    nes, cpu = machine(bytes([0xD0, offset]), at=at, P=0x24)
    start = cpu.cycles
    cpu.step()
    assert (cpu.PC, cpu.cycles - start) == (target, cycles)


def test_jam_stays_on_its_opcode():
    nes, cpu, _ = run(bytes([0xF2]), steps=3)
    assert cpu.PC == 0x8000


def test_reset_state():
    nes = console(image(program(b"", reset=0x8123)))
    cpu = li.cpu(nes)
    assert (cpu.PC, cpu.cycles, cpu.SP, cpu.P) == (0x8123, 0, 0xFD, 0x24)  # as after the reset sequence
    assert nes.cycleCount() == 0 and nes.frameCount() == 0


# LDA #$92, LDX #$34, LDY #$56, STA $0300, STA $2000 (NMI on), STA $2001, the channels on and a
# pulse length loaded, CLI, then park at $801A; the NMI handler only returns.
RESET_PROGRAM = {0x8000: bytes([0xA9, 0x92, 0xA2, 0x34, 0xA0, 0x56, 0x8D, 0x00, 0x03, 0x8D, 0x00, 0x20,
                                0x8D, 0x01, 0x20, 0xA9, 0x0F, 0x8D, 0x15, 0x40, 0xA9, 0x08, 0x8D, 0x03,
                                0x40, 0x58, 0x4C, 0x1A, 0x80]),
                 0xA000: bytes([0x40])}


def test_the_reset_button_restarts_the_program_keeping_memory_and_registers():
    nes = console(image(program(RESET_PROGRAM, nmi=0xA000)))
    cpu, ppu, apu = li.cpu(nes), li.ppu(nes), li.apu(nes)
    nes.runFrame()
    memory = nes.cpuMem()
    ppu.w = True
    assert (memory[0x0300], memory[0x2000]) == (0x92, 0x92) and apu.pulse1.length > 0
    stack = bytes(memory[0x100:0x200])
    registers = (cpu.A, cpu.X, cpu.Y, cpu.SP, cpu.P)
    cycles = nes.cycleCount()
    nes.reset()
    assert (cpu.A, cpu.X, cpu.Y) == registers[:3]
    assert cpu.SP == registers[3] - 3 and cpu.P == registers[4] | I and cpu.PC == 0x8000
    assert bytes(memory[0x100:0x200]) == stack and memory[0x0300] == 0x92  # nothing pushed, RAM kept
    assert (memory[0x2000], memory[0x2001], ppu.w) == (0, 0, False)
    assert (memory[0x4015], apu.pulse1.length) == (0, 0)
    assert nes.cycleCount() == cycles + 7
    nes.runFrame()  # and the program runs again
    assert cpu.PC == 0x801A and memory[0x2000] == 0x92


def test_the_reset_button_waits_for_the_run_thread_and_frame_callables():
    nes = console(image(program(RESET_PROGRAM, nmi=0xA000)))
    nes.start()
    try:
        with pytest.raises(RuntimeError, match="reset"):
            nes.reset()
    finally:
        nes.stop()
    raised = []

    def press():
        try:
            nes.reset()
        except RuntimeError as error:
            raised.append(error)

    nes.perFrame(press)
    nes.runFrame()
    assert len(raised) == 1


def test_indirect_jump_stays_in_its_page():
    nes, cpu, _ = run(bytes([0x6C, 0xFF, 0x10]), memory={0x00FF: 0x34, 0x0000: 0x12, 0x0100: 0x56})
    assert cpu.PC == 0x1234


def test_pc_wraps_past_ffff():
    nes, cpu = machine(b"", irq=0xEA00)  # the byte at $FFFF is then $EA: NOP
    cpu.PC = 0xFFFF
    cpu.step()
    assert cpu.PC == 0x0000


def test_jsr_and_rts():
    nes = console(image(program({0x8000: bytes([0x20, 0x00, 0x90]), 0x9000: bytes([0x60])})))
    cpu = li.cpu(nes)
    cpu.SP = 0xFF
    cpu.step()
    memory = nes.cpuMem()
    assert cpu.PC == 0x9000 and (memory[0x1FF], memory[0x1FE]) == (0x80, 0x02) and cpu.SP == 0xFD
    cpu.step()
    assert cpu.PC == 0x8003 and cpu.SP == 0xFF


def test_brk_pushes_and_keeps_b_set():
    nes, cpu, cycles = run(bytes([0x00]), SP=0xFF, P=0x20)
    memory = nes.cpuMem()
    assert [memory[0x1FF], memory[0x1FE], memory[0x1FD]] == [0x80, 0x02, 0x30]
    assert (cpu.SP, cpu.P, cpu.PC, cycles) == (0xFC, 0x34, 0x9000, 7)


def test_rti_restores_all_status_bits():
    nes, cpu, _ = run(bytes([0x40]), SP=0xFC, memory={0x1FD: 0xFF, 0x1FE: 0x34, 0x1FF: 0x12})
    assert (cpu.P, cpu.PC, cpu.SP) == (0xFF, 0x1234, 0xFF)


def test_php_plp():
    nes, cpu, _ = run(bytes([0x08]), P=0x00)
    assert nes.cpuMem()[0x1FF] == 0x30 and cpu.P == 0x00
    nes, cpu, _ = run(bytes([0x28]), SP=0xFE, memory={0x1FF: 0xFF})
    assert cpu.P == 0xFF


# (code, registers, length, cycles): the undocumented NOPs skip their operand bytes, still
# reading them, and pay for a page crossed by the indexed read like LDA.
UNDOCUMENTED_NOPS = [([opcode], {}, 1, 2) for opcode in (0x1A, 0x3A, 0x5A, 0x7A, 0xDA, 0xFA)] + [
    ([opcode, 0x10], {}, 2, 2) for opcode in (0x80, 0x82, 0x89, 0xC2, 0xE2)] + [
    ([opcode, 0x10], {}, 2, 3) for opcode in (0x04, 0x44, 0x64)] + [
    ([opcode, 0x10], dict(X=1), 2, 4) for opcode in (0x14, 0x34, 0x54, 0x74, 0xD4, 0xF4)] + [
    ([0x0C, 0x00, 0x02], {}, 3, 4),
    ([0x1C, 0xF0, 0x02], dict(X=1), 3, 4),
    ([0xFC, 0xFF, 0x02], dict(X=1), 3, 5),
]


@pytest.mark.parametrize("code,registers,length,cycles", UNDOCUMENTED_NOPS,
                         ids=[f"${row[0][0]:02X}" + ("-cross" if row[3] == 5 else "") for row in UNDOCUMENTED_NOPS])
def test_undocumented_nops_have_their_length_and_change_nothing(code, registers, length, cycles):
    nes, cpu = machine(bytes(code) + bytes([0x41, 0x42]), at=0x0300, P=0x24, **registers)
    memory = nes.cpuMem()
    before = bytes(memory[0:0x800]), (cpu.A, cpu.X, cpu.Y, cpu.P, cpu.SP)
    start = cpu.cycles
    cpu.step()
    assert (cpu.PC - 0x0300, cpu.cycles - start) == (length, cycles)
    assert (bytes(memory[0:0x800]), (cpu.A, cpu.X, cpu.Y, cpu.P, cpu.SP)) == before


# (code, registers, address stored to, value): the unstable stores AND the register with the
# base address's high byte plus one; crossing a page, that value also becomes the high byte.
UNSTABLE_STORES = [
    ([0x9E, 0x00, 0x04], dict(X=0xFF, Y=0x01), 0x0401, 0x05),  # SHX abs,Y
    ([0x9C, 0x00, 0x04], dict(Y=0x3F, X=0x02), 0x0402, 0x05),  # SHY abs,X
    ([0x9E, 0xFF, 0x04], dict(X=0xFF, Y=0x02), 0x0501, 0x05),  # SHX crossing into $05xx
    ([0x9C, 0xFF, 0x06], dict(Y=0x03, X=0x02), 0x0301, 0x03),  # SHY crossing: Y AND 7 = 3, so $0301
]


@pytest.mark.parametrize("code,registers,address,value", UNSTABLE_STORES)
def test_unstable_stores(code, registers, address, value):
    nes, cpu, cycles = run(bytes(code), **registers)
    assert nes.cpuMem()[address] == value and cycles == 5


def test_lxa_loads_the_operand_into_a_and_x():
    nes, cpu, _ = run(bytes([0xAB, 0x5C]), A=0x81, X=0x00)
    assert (cpu.A, cpu.X, cpu.PC) == (0x5C, 0x5C, 0x8002)


def pending_nmi(nes, cpu):
    """Raises the PPU's NMI flag by hand with NMI enabled, as if vblank started just now."""
    nes.cpuMem()[0x2000] = 0x80
    li.ppu(nes).nmiOccurred = True


def test_nmi_entry_pushes_pc_and_status_and_takes_seven_cycles():
    nes, cpu = machine(bytes([0xEA]), at=0xC122, SP=0xFD, P=0x30)
    pending_nmi(nes, cpu)
    cpu.step()  # the NOP that saw the edge at its poll
    start = cpu.cycles
    cpu.step()
    memory = nes.cpuMem()
    # The pushed status has B clear: only BRK and PHP push it set.
    assert [memory[0x1FD], memory[0x1FC], memory[0x1FB]] == [0xC1, 0x23, 0x20]
    assert (cpu.SP, cpu.PC, cpu.P & I, cpu.cycles - start) == (0xFA, 0xA000, I, 7)


@pytest.mark.parametrize("edge_dot,taken_over", [(0, True), (3 * 4 - 1, True), (3 * 4, False)])
def test_nmi_before_brk_chooses_its_vector_takes_brk_over(edge_dot, taken_over):
    """BRK chooses its vector in its fifth cycle: an NMI edge before that sends BRK's pushes to
    the NMI handler; a later one waits for the BRK handler's first instruction."""
    nes = console(image(program({0x8000: bytes([0x00]), 0x9000: bytes([0xEA] * 4), 0xA000: bytes([0xEA] * 4)},
                                irq=0x9000, nmi=0xA000)))
    cpu, ppu = li.cpu(nes), li.ppu(nes)
    cpu.P, cpu.SP = 0x20, 0xFF
    ppu.dotCount = edge_dot  # the flag raised by hand counts from the PPU's dot
    pending_nmi(nes, cpu)
    cpu.step()  # BRK
    cpu.step()
    if taken_over:
        assert (cpu.PC, cpu.SP, nes.cpuMem()[0x1FD]) == (0xA001, 0xFC, 0x30)  # BRK's pushes, B set
    else:
        assert (cpu.PC, cpu.SP) == (0x9001, 0xFC)
        cpu.step()
        assert (cpu.PC, cpu.SP) == (0xA000, 0xF9)


def nmi_console(lead):
    """A console that enables NMI, runs `lead` and then NOPs past vblank; NMI at $F000."""
    code = bytes([0xA9, 0x80, 0x8D, 0x00, 0x20]) + bytes(lead) + bytes([0xEA] * 0x6000)
    return console(image(program({0x8000: code, 0xF000: bytes([0x4C, 0x00, 0xF0])}, size=0x8000, nmi=0xF000)))


@pytest.mark.parametrize("lead,vblank_in_last_cycle", [(b"", True), (bytes([0xA5, 0x00]), False)])
def test_nmi_follows_the_instruction_in_which_vblank_starts(lead, vblank_in_last_cycle):
    """The CPU polls before an instruction's last cycle: vblank starting in an earlier cycle
    brings the NMI right after that instruction, in the last cycle one instruction later."""
    nes = nmi_console(lead)
    cpu, ppu = li.cpu(nes), li.ppu(nes)
    vblank_dot = (241 * 341 + 1) - (ppu.scanline * 341 + ppu.cycle)
    vblank_cycle = vblank_dot // 3
    instructions = []  # (first cycle, end) of each instruction run
    while cpu.PC != 0xF000:
        start = cpu.cycles
        li.runStep(nes)
        instructions.append((start, cpu.cycles))
    entry_start = instructions[-1][0]
    assert instructions[-1][1] - entry_start == 7  # the entry itself
    during = next(i for i, (first, end) in enumerate(instructions) if first <= vblank_cycle < end)
    assert (instructions[during][1] - 1 == vblank_cycle) == vblank_in_last_cycle
    expected = during + (2 if vblank_in_last_cycle else 1)
    assert len(instructions) - 1 == expected


def test_enabling_nmi_in_vblank_interrupts_after_the_next_instruction_and_only_on_a_rise():
    code = bytes([0xA9, 0x80, 0x8D, 0x00, 0x20, 0xEA, 0xEA, 0xEA])  # LDA #$80; STA $2000; NOPs
    nes = console(image(program({0x8000: code, 0xA000: bytes([0xEA] * 4)}, nmi=0xA000)))
    cpu = li.cpu(nes)
    cpu.SP = 0xFF
    li.ppu(nes).nmiOccurred = True  # in vblank, NMI still disabled
    cpu.step()
    cpu.step()  # STA $2000 sets bit 7: the write comes after the instruction's poll
    assert cpu.PC == 0x8005
    cpu.step()  # one more instruction
    assert cpu.PC == 0x8006
    cpu.step()
    assert cpu.PC == 0xA000 and cpu.SP == 0xFC
    for _ in range(3):
        cpu.step()
    assert cpu.PC == 0xA003  # a level that stays high enters no second NMI


# (code, P, SP, stack, instructions run before the IRQ enters): the CPU polls before the last
# cycle, so CLI, SEI and PLP change what the poll sees only from the next instruction on,
# while RTI has pulled P in time.
IRQ_LATENCY = [
    ("CLI lets one more instruction run", [0x58], 0x24, 0xFF, {}, 2),
    ("SEI still lets the IRQ in once", [0x78], 0x20, 0xFF, {}, 1),
    ("PLP clearing I lets one more run", [0x28], 0x24, 0xFE, {0x1FF: 0x20}, 2),
    ("RTI clearing I takes it at once", [0x40], 0x24, 0xFC, {0x1FD: 0x20, 0x1FE: 0x05, 0x1FF: 0x80}, 1),
]


@pytest.mark.parametrize("description,code,status,sp,stack,run_before", IRQ_LATENCY,
                         ids=[row[0] for row in IRQ_LATENCY])
def test_irq_latency_of_the_i_flag(description, code, status, sp, stack, run_before):
    nes, cpu = machine(bytes(code) + bytes([0xEA] * 8), P=status, SP=sp)
    for address, value in stack.items():
        nes.cpuMem()[address] = value
    cpu.irqPending = 1  # the poll before the first instruction saw I set
    steps = 0
    while cpu.PC != 0x9000:
        cpu.step()
        steps += 1
    assert steps - 1 == run_before


def test_irq_is_a_level_and_yields_to_nmi():
    # RTI back into code with I clear: the IRQ, never acknowledged, enters again at once.
    nes = console(image(program({0x8000: bytes([0x58, 0xEA, 0xEA]), 0x9000: bytes([0x40])}, irq=0x9000)))
    cpu = li.cpu(nes)
    cpu.P = 0x24
    cpu.irqPending = 1
    pcs, cycles = [], []
    for _ in range(7):
        start = cpu.cycles
        cpu.step()
        pcs.append(cpu.PC)
        cycles.append(cpu.cycles - start)
    assert pcs == [0x8001, 0x8002, 0x9000, 0x8002, 0x9000, 0x8002, 0x9000]
    assert cycles == [2, 2, 7, 6, 7, 6, 7]  # CLI, NOP, then entry and RTI by turns
    assert cpu.irqPending == 1
    cpu.irqPending = 0  # the source acknowledged
    cpu.step()
    cpu.step()
    assert cpu.PC == 0x8003

    nes, cpu = machine(bytes([0xEA, 0xEA]), P=0x20)
    pending_nmi(nes, cpu)
    cpu.irqPending = 1
    cpu.step()
    cpu.step()
    assert cpu.PC == 0xA000 and cpu.irqPending


def test_tables_and_flag_letters():
    nes, cpu = machine(b"")
    assert cpu.mnemonicNames[0xA9] == "LDA" and cpu.modeNames[0xA9] == "imm"
    assert cpu.mnemonicNames[0x9E] is None and cpu.mnemonicNames[0xEB] is None  # SHX, the second SBC
    assert cpu.mnemonicNames[0x03] is None and cpu.modeNames[0x80] is None
    assert sum(name is not None for name in cpu.mnemonicNames) == 151
    assert cpu.cycleTable[0x00] == 7 and cpu.pageCrossCycleTable[0xBE] == cpu.cycleTable[0xBE] + 1
    assert cpu.cycleTable[0xB3] == 5 and cpu.pageCrossCycleTable[0xB3] == 6  # LAX (zp),Y pays for a cross
    assert cpu.pageCrossCycleTable[0x9E] == cpu.cycleTable[0x9E] == 5  # a store never does
    cpu.P = 0
    cpu.setFlag("V", True)
    cpu.setFlag("Q", True)
    assert cpu.P == 0x40 and cpu.getFlag("V") == 1 and cpu.getFlag("Q") == 0


def test_trace_line(capfd):
    nes = console(image(program(bytes([0xA9, 0x10, 0x48]))))
    capfd.readouterr()
    cpu = li.cpu(nes)
    cpu.SP = 0xFF
    cpu.traceEnabled = True
    cpu.step()
    cpu.step()
    cpu.step()
    lines = capfd.readouterr().out.splitlines()
    assert lines[0] == ("Cycles: 2, 0xa9: LDA, imm $0010->8001=10, PC=$8000 - A=00 - X=00 - Y=00 - P=24 SP: ff []")
    assert lines[1].startswith("Cycles: 5, 0x48: PHA, impl $0000->8003=00, PC=$8002 - A=10")
    assert lines[2] == "Cycles: 12, 0x00: BRK, impl $0000->8004=00, PC=$8003 - A=10 - X=00 - Y=00 - P=24 SP: fe [10]"


def test_trace_of_an_opcode_without_entry(capfd):
    nes = console(image(program(bytes([0x03, 0x10]))))
    cpu = li.cpu(nes)
    cpu.SP = 0xFF
    cpu.traceEnabled = True
    capfd.readouterr()
    cpu.step()
    assert capfd.readouterr().out == "0x03: --- SP: ff []\n"


def test_an_operand_byte_is_read_once():
    # Code run from the controller ports: the opcode comes from $4016 (A held: $41, EOR (zp,X)),
    # its operand from $4017, whose port moves on one button per read. The BRK at $4018 leads to
    # a handler that reads the next button of port 2: B (released) after the one operand read.
    import lumetra

    nes = console(image(program({
        0x8000: bytes([
            0xA9, 0x01, 0x8D, 0x16, 0x40,  # LDA #1; STA $4016
            0xA9, 0x00, 0x8D, 0x16, 0x40,  # LDA #0; STA $4016     both ports latched
            0x4C, 0x16, 0x40,              # JMP $4016
        ]),
        0x8100: bytes([0xAD, 0x17, 0x40, 0x85, 0x10, 0x4C, 0x05, 0x81]),  # LDA $4017; STA $10; JMP *
    }, irq=0x8100)))
    pads = [lumetra.Controller(), lumetra.Controller()]
    pads[0].updateInputs([1, 0, 0, 0, 0, 0, 0, 0])
    pads[1].updateInputs([1, 0, 1, 0, 0, 0, 0, 0])  # A, B released, Select
    for port, pad in enumerate(pads):
        nes.setController(pad, port)
    nes.runFrame()
    assert li.cpu(nes).PC == 0x8105
    assert nes.cpuMem()[0x10] == 0x40
