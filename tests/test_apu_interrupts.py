"""Programs that wait on the APU: its status bits and its two interrupts, on built cartridges."""

import numpy as np
import pytest

import _lumetra_internals as li
import lumetra
from cartridges import console, image, program

CPU_CYCLES_PER_FRAME = 29780.5

# The frame interrupt in four-step mode: the handler acknowledges it by reading $4015 and notes
# the main loop's X at each entry, which shows the instruction the interrupt came after.
FRAME_IRQ_COUNTER = {
    0x8000: bytes([
        0xA2, 0x00,        # LDX #$00
        0xA9, 0x00,        # LDA #$00
        0x8D, 0x17, 0x40,  # STA $4017     four-step sequence, interrupt allowed
        0x58,              # CLI
        0xE8,              # $8008: INX
        0x4C, 0x08, 0x80,  # JMP $8008
    ]),
    0x8100: bytes([
        0xAD, 0x15, 0x40,  # LDA $4015     acknowledges the frame interrupt
        0xA4, 0x00,        # LDY $00
        0x8A,              # TXA
        0x99, 0x00, 0x02,  # STA $0200,Y   the loop count at this entry
        0xE6, 0x00,        # INC $00       entries
        0x40,              # RTI
    ]),
}

# One-byte DMC samples at the fastest rate with the interrupt enabled; the handler counts the
# interrupts in $00-$01 and restarts the sample, which also acknowledges the interrupt.
DMC_IRQ_COUNTER = {
    0x8000: bytes([
        0xA9, 0x40, 0x8D, 0x17, 0x40,  # LDA #$40; STA $4017   no frame interrupt
        0xA9, 0x8F, 0x8D, 0x10, 0x40,  # LDA #$8F; STA $4010   interrupt, rate 15 (54 cycles a bit)
        0xA9, 0x00, 0x8D, 0x12, 0x40,  # LDA #$00; STA $4012   sample at $C000
        0x8D, 0x13, 0x40,              # STA $4013             one byte
        0xA9, 0x10, 0x8D, 0x15, 0x40,  # LDA #$10; STA $4015   start
        0x58,                          # CLI
        0x4C, 0x18, 0x80,              # $8018: JMP $8018
    ]),
    0x8100: bytes([
        0xE6, 0x00,                    # INC $00
        0xD0, 0x02,                    # BNE $8106
        0xE6, 0x01,                    # INC $01
        0xA9, 0x10, 0x8D, 0x15, 0x40,  # $8106: LDA #$10; STA $4015
        0x40,                          # RTI
    ]),
}

# Pulse 2 with length 2 (two half frames): the program counts its waiting loop in $00-$01
# while $4015 bit 1 shows the length above 0, then sets $02.
LENGTH_WAIT = bytes([
    0xA9, 0x02, 0x8D, 0x15, 0x40,  # LDA #$02; STA $4015   enable pulse 2
    0xA9, 0x00, 0x8D, 0x17, 0x40,  # LDA #$00; STA $4017   restart the four-step sequence
    0x8D, 0x04, 0x40,              # STA $4004             halt clear
    0xA9, 0x18, 0x8D, 0x07, 0x40,  # LDA #$18; STA $4007   length index 3: 2
    0xE6, 0x00,                    # $8012: INC $00        17 cycles a round
    0xD0, 0x02,                    # BNE $8018
    0xE6, 0x01,                    # INC $01
    0xAD, 0x15, 0x40,              # $8018: LDA $4015
    0x29, 0x02,                    # AND #$02
    0xD0, 0xF3,                    # BNE $8012
    0xE6, 0x02,                    # INC $02               done
    0x4C, 0x21, 0x80,              # $8021: JMP $8021
])


def run(code, frames):
    nes = console(image(program(code, irq=0x8100)))
    for _ in range(frames):
        nes.runFrame()
    return nes, nes.cpuMem()


def word(memory, address):
    return int(memory[address]) | int(memory[address + 1]) << 8


def test_frame_interrupt_comes_every_29830_cycles_in_four_step_mode():
    nes, memory = run(FRAME_IRQ_COUNTER, 20)
    expected = int(li.cpu(nes).cycles / 29830)
    assert memory[0x00] in (expected - 1, expected)
    # The main loop runs INX; JMP (5 cycles) between entries 29830 cycles apart, minus the
    # handler's own cycles (entry 7, handler 29, if the CPU charges them).
    counts = [int(x) for x in memory[0x0200:0x0200 + int(memory[0x00])]]
    steps = {(b - a) % 256 for a, b in zip(counts, counts[1:])}
    assert len(steps) <= 2 and max(steps) - min(steps) <= 1
    assert steps <= {(29830 - overhead) // 5 % 256 for overhead in range(20, 50)}


def test_dmc_interrupt_comes_at_the_end_of_each_sample():
    frames = 10
    nes, memory = run(DMC_IRQ_COUNTER, frames)
    interrupts = word(memory, 0x00)
    # A restarted one-byte sample is fetched when the output unit takes the previous byte, at
    # the start of each cycle of eight bits: every 8 x 54 cycles.
    assert abs(interrupts - li.cpu(nes).cycles / (8 * 54)) <= 2


def test_a_program_waiting_on_the_length_status_bit_sees_it_fall_after_two_half_frames():
    nes, memory = run(LENGTH_WAIT, 3)
    assert memory[0x02] == 1
    rounds = word(memory, 0x00)
    # The second half frame comes 29829 cycles after the restart, which is 3 or 4 cycles after
    # the $4017 write; the loop starts 13 cycles after the write and takes 17 cycles a round.
    assert abs(rounds - (29829 + 3 - 13) / 17) <= 2


@pytest.mark.parametrize("code", [FRAME_IRQ_COUNTER, DMC_IRQ_COUNTER, {0x8000: LENGTH_WAIT}])
def test_lazy_catch_up_takes_interrupts_after_the_same_instructions_as_stepping(code):
    """runFrame lets the APU fall behind the CPU until a tick the CPU could notice; stepping
    runs it after every instruction. Both must interrupt after the same instruction."""
    lazy, lazy_memory = run(code, 4)
    stepped = console(image(program(code, irq=0x8100)))
    ppu = li.ppu(stepped)
    while ppu.frameCount < li.ppu(lazy).frameCount:
        li.runStep(stepped)
    assert li.cpu(stepped).cycles == li.cpu(lazy).cycles
    assert bytes(stepped.cpuMem()[:0x800]) == bytes(lazy_memory[:0x800])


def test_a_frame_interrupt_raised_in_an_instructions_last_cycle_follows_the_next_instruction():
    """The CPU polls before an instruction's last cycle: an interrupt raised earlier in the
    instruction is taken after it, one raised in its last cycle after the next instruction."""
    nes = console(image(program(FRAME_IRQ_COUNTER, irq=0x8100)))
    cpu, apu = li.cpu(nes), li.apu(nes)
    cases = set()
    for _ in range(12):  # the loop's five-cycle round meets the interrupt at every phase
        while not apu.frameIrqFlag:
            li.runStep(nes)
        raised = apu.frameIrqHeldUntil - 2  # the cycle the flag is first set in
        in_last_cycle = raised >= cpu.cycles - 1
        cases.add(in_last_cycle)
        li.runStep(nes)
        if in_last_cycle:
            assert cpu.PC != 0x8100
            li.runStep(nes)
        assert cpu.PC == 0x8100
        while cpu.PC >= 0x8100:  # through the handler, back into the loop
            li.runStep(nes)
    assert cases == {True, False}


@pytest.mark.parametrize("code", [FRAME_IRQ_COUNTER, DMC_IRQ_COUNTER, {0x8000: LENGTH_WAIT}])
def test_a_batch_without_sound_runs_its_programs_as_with_it(code):
    """Leaving the sound out of a batch (an agent's) changes nothing the CPU sees: the same work
    RAM after every step, with interrupts, DMC fetches and status reads on the way."""
    data = image(program(code, irq=0x8100))
    rams = {}
    for audio in (True, False):
        batch = lumetra.NESBatch(data, 1, threads=1, frame_skip=3, observation="ram", audio=audio)
        observations, ram = np.zeros((1, 2048), np.uint8), np.zeros((1, 2048), np.uint8)
        steps = []
        for _ in range(8):
            batch.step(np.zeros(1, np.uint8), observations, ram)
            steps.append(ram.copy())
        rams[audio] = steps
        assert (len(batch.getAudio(0)) == 2048) == audio
    assert all(np.array_equal(a, b) for a, b in zip(rams[True], rams[False]))
