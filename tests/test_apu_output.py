"""Mixing, sample timing and the hand-off of 1024-sample blocks to getAudio."""

import numpy as np
import pytest

import _lumetra_internals as li
from cartridges import PARK, console, image, program

ZERO_BLOCK = bytes(2048)


def parked(**kwargs):
    nes = console(image(program(PARK)), **kwargs)
    return nes, li.cpu(nes), li.apu(nes)


def tick_until(apu, samples):
    while apu.samplesProduced < samples:
        apu.tick()


def samples_of(block: bytes):
    return np.frombuffer(block, dtype="<i2")


def test_the_first_due_sample_publishes_the_zero_block():
    nes, cpu, apu = parked()
    assert nes.getAudio() == b""
    for _ in range(21):  # ticks that begin with apuCycles 0 to 20: no sample yet
        apu.tick()
    assert apu.samplesProduced == 0 and nes.getAudio() == b""
    apu.tick()
    assert apu.samplesProduced == 1
    assert nes.getAudio() == ZERO_BLOCK
    assert nes.getAudio() == b""


@pytest.mark.parametrize("clock, count", [(1789773, 1), (1789773, 22), (1789773, 60000),
                                          (0, 24348), (0, 24349), (0, 60000), (1, 300), (100000, 5000)])
def test_samples_after_n_ticks_follow_the_due_count_at_most_one_per_tick(clock, count):
    nes, cpu, apu = parked(CLOCK_SPEED=clock)
    half_clock = max(1, (clock if clock > 0 else 2147483647) // 2)
    assert apu.halfClock == half_clock
    for _ in range(count):
        apu.tick()
    assert apu.samplesProduced == min(count - 1, 44100 * (count - 1) // half_clock)


def test_blocks_carry_1024_samples_and_a_newer_block_replaces_an_untaken_one():
    nes, cpu, apu = parked()
    nes.setAudioFiltering(False)  # the mixer's levels, sample for sample
    cpu.write(0x4015, 0x10)  # the DMC alone, at level 0
    tick_until(apu, 1)
    assert nes.getAudio() == ZERO_BLOCK
    tick_until(apu, 1024)
    assert nes.getAudio() == b""  # published just before the 1025th sample, not after the 1024th
    tick_until(apu, 1025)
    assert list(apu.readyBuffer) == [-14050] * 1024 and apu.audioReady
    cpu.write(0x4011, 0x7F)  # the level moves at the next output timer expiry
    tick_until(apu, 2049)
    block = samples_of(nes.getAudio())
    assert block[-1] == 13830 and 0 < np.count_nonzero(block == -14050) < 12
    assert set(block) == {-14050, 13830}
    assert nes.getAudio() == b""


def test_a_cpu_reset_starts_a_new_block_with_a_publication():
    nes, cpu, apu = parked()
    tick_until(apu, 100)
    nes.getAudio()
    cpu.reset()
    assert apu.apuCycles == 0 and apu.samplesProduced == 0
    for _ in range(21):
        apu.tick()
    assert apu.samplesProduced == 0
    apu.tick()
    assert apu.samplesProduced == 1 and nes.getAudio() == ZERO_BLOCK


@pytest.mark.parametrize("levels, sample", [
    # (pulse 1 + pulse 2, triangle, noise, DMC level x 2 - 128)
    ((0, 0.0, 0, 0), 0),
    ((0, 0.0, 0, -128), -14050),  # DMC alone at level 0
    ((15, 0.0, 0, 0), 3696),
    ((-15, 0.0, 0, 0), -3696),
    ((0, -15.0, 0, 0), -4182),
    ((0, 0.0, 15, 0), 2428),
    ((30, 15.0, 15, 126), 27833),
    ((-30, -15.0, 0, -128), -25625),
])
def test_mixer_weights_and_rounding(levels, sample):
    assert li.APU.mixLevels(*levels) == sample


@pytest.mark.parametrize("bit, writes, unit, level, slot", [
    (0x01, {0x4000: 0xBF, 0x4002: 0x10, 0x4003: 0x08}, "pulse1", "pulse1Output", 0),
    (0x02, {0x4004: 0xBF, 0x4006: 0x10, 0x4007: 0x08}, "pulse2", "pulse2Output", 0),
    (0x04, {0x4008: 0xFF, 0x400A: 0x10, 0x400B: 0x08}, "triangle", "triangleOutput", 1),
    (0x08, {0x400C: 0x3F, 0x400E: 0x00, 0x400F: 0x08}, "noise", "noiseOutput", 2),
])
def test_mixer_hears_only_enabled_channels(bit, writes, unit, level, slot):
    nes, cpu, apu = parked()
    cpu.write(0x4015, bit)
    for address, value in writes.items():
        cpu.write(address, value)
    apu.triangle.linearCounter = 100
    for enabled in (True, False):
        if not enabled:
            # Disabling clears the length; one given back by hand keeps the channel playing,
            # unheard.
            cpu.write(0x4015, 0x00)
            getattr(apu, unit).length = 254
        outputs = set()
        for _ in range(300):
            apu.tick()
            output = getattr(apu, level)
            outputs.add(output)
            levels = [0, 0.0, 0, 0]  # the disabled DMC at level 0 counts 0, not -128
            if enabled:
                levels[slot] = output
            assert apu.mix() == li.APU.mixLevels(*levels)
        assert len(outputs) > 1  # the channel plays, heard or not


def test_handoff_never_gives_a_mixed_or_stale_block():
    nes, cpu, apu = parked()
    taken, mixed, stale = li.raceHandoff(apu, 20000)
    assert taken > 0 and mixed == 0 and stale == 0


# Pulse 1 at duty 50 %, constant volume 15, period 253: 1789773 / (16 x 254) = 440.4 Hz.
TONE = bytes([
    0xA9, 0x01, 0x8D, 0x15, 0x40,  # LDA #$01; STA $4015   enable pulse 1
    0xA9, 0xBF, 0x8D, 0x00, 0x40,  # LDA #$BF; STA $4000   duty 2, halt, constant volume 15
    0xA9, 0x00, 0x8D, 0x01, 0x40,  # LDA #$00; STA $4001   no sweep
    0xA9, 0xFD, 0x8D, 0x02, 0x40,  # LDA #$FD; STA $4002   period low
    0xA9, 0x00, 0x8D, 0x03, 0x40,  # LDA #$00; STA $4003   period high 0, length loaded
    0x4C, 0x19, 0x80,              # JMP $8019             park
])


def one_second_of_audio(code: bytes, filtering: bool = True):
    """The samples a program plays over one emulated second, after the zero block."""
    nes = console(image(program(code)))
    nes.setAudioFiltering(filtering)
    blocks = []
    while nes.cycleCount() < 1789773:
        nes.runFrame()
        block = nes.getAudio()  # a frame produces fewer than 1024 samples: no block is missed
        if block:
            blocks.append(block)
    assert blocks[0] == ZERO_BLOCK
    return samples_of(b"".join(blocks[1:]))


def test_square_wave_cartridge_plays_440_hz_at_full_pulse_level():
    samples = one_second_of_audio(TONE, filtering=False)
    assert len(samples) == 43 * 1024
    assert set(samples) == {3696, -3696}
    assert abs(np.mean(samples > 0) - 0.5) < 0.01
    spectrum = np.abs(np.fft.rfft(samples.astype(float)))
    fundamental = np.argmax(spectrum) * 44100 / len(samples)
    assert abs(fundamental - 1789773 / (16 * 254)) < 2


# INX; STX $4011; JMP back: nine cycles a step, the DAC's seven bits wrap every 128 steps.
SAWTOOTH = bytes([0xE8, 0x8E, 0x11, 0x40, 0x4C, 0x00, 0x80])


def test_direct_load_writes_are_heard_with_the_dmc_disabled():
    """A program that plays samples by writing $4011 is heard at its rate and level: the write
    sets the DAC at once, and the DAC is mixed whether the channel plays or not."""
    nes = console(image(program(SAWTOOTH)))
    audio = bytearray()
    for _ in range(30):
        nes.runFrame()
        audio += nes.getAudio()
    samples = samples_of(bytes(audio))[-8192:].astype(float)
    spectrum = np.abs(np.fft.rfft(samples - samples.mean()))
    peak = np.fft.rfftfreq(len(samples), 1 / 44100)[np.argmax(spectrum)]
    assert peak == pytest.approx(1789773 / (9 * 128), rel=0.01)
    # The network's level at DMC 127, less what the filters take (the low-pass rounds the drop).
    swing = 32767 * 163.67 / (24329 / 127 + 100)
    assert 0.6 * swing < np.ptp(samples) < 1.1 * swing
