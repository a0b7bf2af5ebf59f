"""The filtered, band-limited sound: tones without fold-back, the console's three output filters,
and silence without clicks. Measured on the audio blocks of small built cartridges."""

import numpy as np
import pytest

from cartridges import console, image, program

CPU_CLOCK = 1789773
RATE = 44100


def parked_after(setup: bytes) -> bytes:
    """`setup` followed by a jump to itself."""
    end = 0x8000 + len(setup)
    return setup + bytes([0x4C, end & 0xFF, end >> 8])


def pulse_tone(period: int, control: int = 0xBF) -> bytes:
    """Pulse 1 at `period`; control $BF: 50 % duty, halted length, constant volume 15."""
    return parked_after(bytes([
        0xA9, 0x01, 0x8D, 0x15, 0x40,                 # enable pulse 1
        0xA9, control, 0x8D, 0x00, 0x40,
        0xA9, 0x00, 0x8D, 0x01, 0x40,                 # no sweep
        0xA9, period & 0xFF, 0x8D, 0x02, 0x40,
        0xA9, period >> 8, 0x8D, 0x03, 0x40,          # period high, length loaded
    ]))


def triangle_tone(period: int) -> bytes:
    """The triangle at `period`, its linear counter held by the control bit."""
    return parked_after(bytes([
        0xA9, 0x04, 0x8D, 0x15, 0x40,                 # enable the triangle
        0xA9, 0xFF, 0x8D, 0x08, 0x40,                 # control set, reload 127
        0xA9, period & 0xFF, 0x8D, 0x0A, 0x40,
        0xA9, period >> 8, 0x8D, 0x0B, 0x40,
    ]))


DMC_AT_LEVEL_0 = parked_after(bytes([0xA9, 0x10, 0x8D, 0x15, 0x40]))  # enabled, nothing to play
SILENT_PULSE = pulse_tone(0x100, control=0xB0)  # playing at volume 0


def audio(code: bytes, seconds: float, filtering: bool = True, switch_at: float | None = None):
    """The samples a program plays (the zero block first published left out). With `switch_at`,
    filtering is turned off and on again after that many seconds."""
    nes = console(image(program(code)))
    nes.setAudioFiltering(filtering)
    blocks = []
    while nes.cycleCount() < seconds * CPU_CLOCK:
        if switch_at is not None and nes.cycleCount() >= switch_at * CPU_CLOCK:
            nes.setAudioFiltering(False)
            nes.setAudioFiltering(True)
            switch_at = None
        nes.runFrame()
        block = nes.getAudio()  # a frame makes fewer than 1024 samples: no block is missed
        if block:
            blocks.append(block)
    return np.frombuffer(b"".join(blocks[1:]), dtype="<i2").astype(float)


def off_harmonic_share(samples, fundamental, start=8192, size=32768, width=6):
    """The share of the energy (Blackman-windowed spectrum) that lies more than `width` bins
    away from every multiple of the fundamental, DC included."""
    spectrum = np.abs(np.fft.rfft(samples[start:start + size] * np.blackman(size))) ** 2
    near = np.zeros(len(spectrum), bool)
    for harmonic in np.arange(0, RATE / 2 + fundamental, fundamental):
        centre = int(harmonic * size / RATE)
        near[max(centre - width, 0):centre + width + 1] = True
    return spectrum[~near].sum() / spectrum.sum()


@pytest.mark.parametrize("filtering, low, high", [(True, 0.0, 0.005), (False, 0.05, 0.09)])
def test_a_3608_hz_square_wave_has_no_energy_off_its_harmonics(filtering, low, high):
    """Period 30: 1789773 / (16 x 31) = 3608 Hz. Its 7th and higher harmonics lie above 22 kHz;
    taken at the sample ticks they fold back between the harmonics (6.7 % of the energy)."""
    samples = audio(pulse_tone(30), 1.2, filtering)
    assert low <= off_harmonic_share(samples, CPU_CLOCK / (16 * 31)) < high


def peak_frequency(samples, near, start=8192):
    """The frequency of the spectrum's peak within 5 % of `near` (zero-padded, then refined by
    a parabola through the peak bin and its neighbours)."""
    segment = samples[start:]
    size = 8 * len(segment)
    spectrum = np.abs(np.fft.rfft(segment * np.hanning(len(segment)), size))
    low, high = int(near * 0.95 * size / RATE), int(near * 1.05 * size / RATE)
    peak = low + int(np.argmax(spectrum[low:high]))
    a, b, c = np.log(spectrum[peak - 1:peak + 2])
    return (peak + 0.5 * (a - c) / (a - 2 * b + c)) * RATE / size


@pytest.mark.parametrize("period", [600, 126, 30])
def test_triangle_fundamental_is_within_1_hz(period):
    expected = CPU_CLOCK / (32 * (period + 1))  # 93.0, 440.4 and 1804.2 Hz
    samples = audio(triangle_tone(period), 2.2)
    assert abs(peak_frequency(samples, expected) - expected) < 1.0


def filter_gain(frequency):
    """The three output filters' gain at `frequency`, from their difference equations: two
    high-pass stages y = a (y' + x - x'), a = RC / (RC + T), and a low-pass stage
    y = y' + b (x - y'), b = T / (RC + T), with RC = 1 / (2 pi f_corner) and T = 1 / 44100."""
    z = np.exp(2j * np.pi * frequency / RATE)
    period = 1 / RATE

    def rc(corner):
        return 1 / (2 * np.pi * corner)

    gain = 1.0
    for corner in (90, 440):
        a = rc(corner) / (rc(corner) + period)
        gain *= abs(a * (1 - 1 / z) / (1 - a / z))
    b = period / (rc(14000) + period)
    return gain * abs(b / (1 - (1 - b) / z))


def amplitude_at(samples, frequency, start=8192):
    segment = samples[start:]
    n = np.arange(len(segment))
    return abs(np.sum(segment * np.hanning(len(segment)) * np.exp(-2j * np.pi * frequency * n / RATE)))


@pytest.mark.parametrize("period", [1016, 253, 63, 15])
def test_output_filters_shape_a_tone_as_their_difference_equations_say(period):
    """The fundamental of a square wave (110, 440, 1748 and 6991 Hz) with and without filtering:
    the ratio is the filters' gain (the band-limiting itself is flat up there) times the ratio
    of the pulse network's swing at volume 15 (0 to 15) to the unfiltered output's (-15 to 15)."""
    frequency = CPU_CLOCK / (16 * (period + 1))
    ratio = amplitude_at(audio(pulse_tone(period), 1.2), frequency) / \
        amplitude_at(audio(pulse_tone(period), 1.2, filtering=False), frequency)
    network = 95.52 / (8128 / 15 + 100) / (2 * 15 * 0.00752)
    assert ratio == pytest.approx(filter_gain(frequency) * network, rel=0.005)


@pytest.mark.parametrize("code, step", [
    (parked_after(b""), 0),  # nothing enabled
    (SILENT_PULSE, 0),  # a channel that plays at volume 0 makes no sound
    (DMC_AT_LEVEL_0, 0),  # the DAC is heard enabled or not: enabling it at level 0 changes nothing
])
def test_silence_stays_silent(code, step):
    samples = audio(code, 1.0, switch_at=0.5)  # switching filtering off and on adds no step
    settled = samples[int(0.2 * RATE):]
    assert not settled.any()
    # What the enable step leaves is the filters' decaying answer to it, never beyond the step.
    assert np.abs(samples).max() <= abs(step)
    if step:
        assert samples[:200].min() < step / 2 and samples[-1] == 0


# Pulse 1, the triangle and the noise enabled with their timers running, all three silent: pulse 1
# and the noise at constant volume 0, the triangle with a linear counter of 0. After 10 frames of
# its own the program gives pulse 1 volume 15 through $4000.
QUIET_CHANNELS = bytes([
    0xA9, 0x0D, 0x8D, 0x15, 0x40,                     # enable pulse 1, the triangle, the noise
    0xA9, 0xB0, 0x8D, 0x00, 0x40,                     # pulse 1: halted, constant volume 0
    0xA9, 0x00, 0x8D, 0x01, 0x40,
    0xA9, 0x77, 0x8D, 0x02, 0x40, 0x8D, 0x03, 0x40,  # period $777
    0xA9, 0x80, 0x8D, 0x08, 0x40,                     # triangle: reload 0
    0xA9, 0x35, 0x8D, 0x0A, 0x40, 0x8D, 0x0B, 0x40,
    0xA9, 0x30, 0x8D, 0x0C, 0x40,                     # noise: halted, constant volume 0
    0xA9, 0x05, 0x8D, 0x0E, 0x40, 0x8D, 0x0F, 0x40,
    0xA2, 0x0A,                                       # 10 frames of polling vblank
    0x2C, 0x02, 0x20, 0x10, 0xFB, 0xCA, 0xD0, 0xF8,
    0xA9, 0xBF, 0x8D, 0x00, 0x40,
])


@pytest.mark.parametrize("pokes", [
    {},  # only the program's own write makes a channel heard
    {4: {0x400C: 0x3F}},  # the noise heard through a byte changed in the image
    {6: {0x4000: 0xBF, 0x400C: 0x3F}, 12: {0x400C: 0x30}, 16: {0x400C: 0x3F}},
])
def test_a_silent_channel_is_heard_from_where_its_timer_stands_whoever_looked_at_it(pokes):
    # Snapshots run every timer up to date; the plain run lets silent ones owe their ticks.
    def run(snapshots: bool):
        nes = console(image(program(parked_after(QUIET_CHANNELS))))
        samples = []
        for frame in range(24):
            for address, value in pokes.get(frame, {}).items():
                nes.cpuMem()[address] = value
            nes.runFrame()
            if snapshots:
                nes.getState()
            samples.append(nes.getAudio())
        return b"".join(samples)

    plain = run(snapshots=False)
    assert plain == run(snapshots=True)
    assert np.frombuffer(plain, dtype="<i2").any()
