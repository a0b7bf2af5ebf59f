"""Thread stress: script threads calling into a console while its run thread runs, start/stop
cycles raced from several threads, and consoles destroyed while they run.

Nothing may crash or deadlock (the watchdog ends a hung run with every thread's traceback), and
every audio block handed out must be one the producer published whole. LUMETRA_STRESS_SECONDS
sets the length of the main run (default 6 seconds); LUMETRA_STRESS_MIN_FPS the frames per second
the run thread must keep up under the load (default 15; builds with ThreadSanitizer run far
slower than real time)."""

from __future__ import annotations

import faulthandler
import gc
import os
import pathlib
import random
import subprocess
import sys
import threading
import time
from collections import Counter

import pytest

import _lumetra_internals as li
import lumetra
from cartridges import console, image, program

STRESS_SECONDS = float(os.environ.get("LUMETRA_STRESS_SECONDS", "6"))
MIN_FPS = float(os.environ.get("LUMETRA_STRESS_MIN_FPS", "15"))
BLOCK_BYTES = 2048

# Sets up a sound that needs no CPU afterwards (noise at constant volume, length counter
# halted), turns on rendering and NMI, then parks. Once set up, the samples depend only on the
# APU tick count: loading a state saved after the setup cannot change them, so every block the
# run hands out can be checked against a run of the same cartridge frame by frame.
NOISE = bytes([
    0x78,                    # SEI
    0xA9, 0x40, 0x8D, 0x17, 0x40,  # LDA #$40, STA $4017   no frame IRQ
    0xA9, 0x08, 0x8D, 0x15, 0x40,  # LDA #$08, STA $4015   noise on
    0xA9, 0x3F, 0x8D, 0x0C, 0x40,  # LDA #$3F, STA $400C   length halted, constant volume 15
    0xA9, 0x03, 0x8D, 0x0E, 0x40,  # LDA #$03, STA $400E   period index 3: a new bit every 32 cycles
    0xA9, 0x08, 0x8D, 0x0F, 0x40,  # LDA #$08, STA $400F   length load
    0xA9, 0x1E, 0x8D, 0x01, 0x20,  # LDA #$1E, STA $2001   rendering on
    0xA9, 0x80, 0x8D, 0x00, 0x20,  # LDA #$80, STA $2000   NMI on
    0x4C, 0x24, 0x80,        # $8024: JMP $8024
])
RTI_AT = 0x8100
CARTRIDGE = image(program({0x8000: NOISE, RTI_AT: bytes([0x40])}, nmi=RTI_AT), bytes(8192))


@pytest.fixture(autouse=True)
def watchdog():
    """A deadlock fails the run with the threads' tracebacks instead of hanging it."""
    faulthandler.dump_traceback_later(STRESS_SECONDS + 120, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def set_up_console():
    nes = console(CARTRIDGE)
    nes.runFrame()  # the setup is done: every state saved from now on holds the same sound registers
    return nes


def published_blocks(samples: int) -> dict[bytes, int]:
    """Every block a console of CARTRIDGE publishes up to `samples` samples, with its position.

    A frame makes fewer samples than a block, so taking one after each frame misses none. The
    noise makes every block differ from every other, so a block spliced from two is none of them."""
    nes = console(CARTRIDGE)
    blocks = []
    while li.apu(nes).samplesProduced <= samples:
        nes.runFrame()
        block = nes.getAudio()
        if block:
            blocks.append(block)
    positions = {block: position for position, block in enumerate(blocks)}
    assert len(positions) == len(blocks)
    return positions


def hammer(operations: dict, seconds: float, allowed: dict | None = None) -> Counter:
    """Runs each operation in a loop on its own thread for `seconds`; returns the call counts.

    `allowed` maps an operation to the exception messages it may raise under the race."""
    allowed = allowed or {}
    counts: Counter = Counter()
    failures: list = []
    done = threading.Event()

    def loop(name, operation):
        generator = random.Random(name)
        try:
            while not done.is_set():
                try:
                    operation(generator)
                except RuntimeError as error:
                    if not any(text in str(error) for text in allowed.get(name, ())):
                        raise
                counts[name] += 1
        except BaseException as error:  # noqa: B036 - reported to the test below
            failures.append((name, error))

    threads = [threading.Thread(target=loop, args=item, daemon=True) for item in operations.items()]
    for thread in threads:
        thread.start()
    time.sleep(seconds)
    done.set()
    for thread in threads:
        thread.join(30)
        assert not thread.is_alive(), "a script thread hangs"
    assert not failures, failures
    return counts


def test_script_threads_and_the_run_thread(tmp_path):
    nes = set_up_console()
    nes.setSaveDir(str(tmp_path))
    for slot in range(4):
        nes.saveState(slot)
    pads = [lumetra.Controller(), lumetra.Controller()]
    taken: dict[str, list[bytes]] = {"audio 1": [], "audio 2": []}
    frames_seen = Counter()

    def take_audio(name):
        def operation(_):
            block = nes.getAudio()
            if block:
                taken[name].append(block)
        return operation

    def picture(_):
        assert nes.getImg().shape == (240, 256, 3)
        assert nes.getImgCopy().shape == (240, 256, 3)

    def pause(generator):
        nes.setPaused(generator.random() < 0.3)
        time.sleep(generator.random() * 0.01)

    def states(generator):
        slot = generator.randrange(4)
        if generator.random() < 0.5:
            nes.saveState(slot)
        else:
            assert nes.loadState(slot)

    def inputs(generator):
        pad = generator.choice(pads)
        pad.updateInputs([generator.random() < 0.5 for _ in range(8)])
        nes.setController(pad, generator.randrange(2))

    def callbacks(generator):
        name = generator.choice("abc")
        nes.perFrame(lambda: frames_seen.update(name))
        time.sleep(0.001)

    last_counts = [0, 0]

    def counters(_):  # read while the run thread steps: never torn, never going back
        now = [nes.frameCount(), nes.cycleCount()]
        assert now[0] >= last_counts[0] and now[1] >= last_counts[1], (last_counts, now)
        last_counts[:] = now

    operations = {"audio 1": take_audio("audio 1"), "audio 2": take_audio("audio 2"), "pictures": picture,
                  "pause": pause, "states": states, "inputs": inputs, "callbacks": callbacks, "counters": counters}
    nes.start()
    counts = hammer(operations, STRESS_SECONDS)
    nes.setPaused(False)
    nes.stop()
    counts["frames run"] = nes.frameCount()
    counts["callback calls"] = sum(frames_seen.values())
    print(f"\nstress: {STRESS_SECONDS} s, {sum(counts.values())} operations: {dict(counts)}")
    assert all(counts[name] > 0 for name in operations)
    # The script threads never starve the run thread: paused about a third of the time, it still
    # runs a good part of real time (60 frames a second).
    assert nes.frameCount() >= MIN_FPS * STRESS_SECONDS and counts["callback calls"] > 0

    # Whole, handed out once, in the order they were published.
    published = published_blocks(li.apu(nes).samplesProduced)
    positions = []
    for name, blocks in taken.items():
        assert all(len(block) == BLOCK_BYTES for block in blocks)
        assert all(block in published for block in blocks), "a torn audio block was handed out"
        order = [published[block] for block in blocks]
        assert order == sorted(order) and len(set(order)) == len(order)
        positions += order
    assert len(set(positions)) == len(positions), "a block was handed out twice"
    assert len(positions) > 0
    print(f"{len(positions)} audio blocks checked")


def test_start_stop_cycles_raced_from_several_threads():
    nes = set_up_console()
    nes.perFrame(lambda: time.sleep(0.0005))  # a slow callable keeps the run thread inside its steps

    def cycle(generator):
        nes.start()
        time.sleep(generator.random() * 0.02)
        nes.stop()

    def frame(_):
        nes.runFrame()

    operations = {"cycle 1": cycle, "cycle 2": cycle, "frames": frame, "audio": lambda _: nes.getAudio(),
                  "pause": lambda g: nes.setPaused(g.random() < 0.2),
                  "states": lambda g: nes.saveState(0) if g.random() < 0.5 else nes.loadState(0)}
    allowed = {"cycle 1": ["already running", "not running"], "cycle 2": ["already running", "not running"],
               "frames": ["run thread", "ending the run"]}
    counts = hammer(operations, STRESS_SECONDS / 3, allowed)
    print(f"\nstart/stop: {dict(counts)}")
    assert counts["cycle 1"] + counts["cycle 2"] > 0
    try:
        nes.stop()
    except RuntimeError:
        pass  # already stopped by the last cycle
    nes.setPaused(False)
    frames = nes.frameCount()
    nes.runFrame()
    assert nes.frameCount() == frames + 1


@pytest.mark.parametrize("setting", ["running", "paused", "inside a callback", "while a script thread waits"])
def test_destroying_running_consoles(setting):
    generator = random.Random(setting)
    for _ in range(15):
        nes = set_up_console()
        ended = threading.Event()
        nes.perFrame(lambda: time.sleep(0.001) if setting == "inside a callback" else None)
        if setting == "paused":
            nes.setPaused(True)
        nes.start()
        time.sleep(generator.random() * 0.02)
        if setting == "while a script thread waits":
            # The thread's own reference goes away with its last call.
            other = threading.Thread(target=lambda console: (console.saveState(1), ended.set()), args=(nes,))
            other.start()
            del nes
            other.join(10)
            assert ended.is_set()
        else:
            del nes
        gc.collect()


# Forks while two consoles run (one with a per-frame callable); each child uses, restarts and
# stops a console, then exits through the interpreter's finalization, which destroys both.
FORKER = r"""
import os, sys, time
sys.path.insert(0, sys.argv[1])
from cartridges import PARK, console, image, program
consoles = [console(image(program(PARK), battery=True), name=f"game{i}.nes", CLOCK_SPEED=0) for i in range(2)]
calls = []
consoles[0].perFrame(lambda: calls.append(1))
for nes in consoles:
    nes.start()
for _ in range(10):
    time.sleep(0.02)
    child = os.fork()
    if child == 0:
        nes = consoles[0]
        frames = nes.frameCount()
        nes.runFrame()  # the child's consoles are stopped ones
        assert nes.frameCount() == frames + 1
        nes.saveState(1)
        assert nes.loadState(1)
        nes.start()
        time.sleep(0.02)
        nes.stop()
        consoles[1].setPaused(True)
        sys.exit(0)
    assert os.waitpid(child, 0)[1] == 0
counts = [nes.frameCount() for nes in consoles]
time.sleep(0.1)
assert all(nes.frameCount() > count for nes, count in zip(consoles, counts))  # the parent's run on
for nes in consoles:
    nes.stop()
print("forked")
"""


def test_forking_while_consoles_run(tmp_path):
    tests = pathlib.Path(__file__).parent
    done = subprocess.run([sys.executable, "-c", FORKER, str(tests)], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, XDG_DATA_HOME=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("forked\n")
