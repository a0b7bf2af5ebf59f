"""The real-time run thread: pacing, pause, stop, and script calls made while it runs.

Timing checks compare the cycle count with time measured around it by the test: the upper
bound is exact (the console never runs ahead of the clock by more than an instruction), the
lower bound leaves room for a busy machine. Every test stops the threads it starts."""

from __future__ import annotations

import faulthandler
import gc
import os
import pathlib
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import lumetra
from cartridges import PARK, console, image, program

RATE = 1789773
SLACK = 7  # cycles of the longest instruction: the one that may end past the target


@pytest.fixture(autouse=True)
def watchdog():
    """A deadlock fails the run with the threads' tracebacks instead of hanging it."""
    faulthandler.dump_traceback_later(60, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def parked(**kwargs):
    return console(image(program(PARK), battery=kwargs.pop("battery", False)), **kwargs)


def wait_for(condition, timeout: float = 10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.005)


def assert_halted(nes):
    count = nes.cycleCount()
    time.sleep(0.05)
    assert nes.cycleCount() == count


def test_one_second_of_running_is_one_second_of_cycles():
    nes = parked()
    begun = time.monotonic()
    nes.start()
    time.sleep(1.0)
    cycles = nes.cycleCount()
    elapsed = time.monotonic() - begun
    nes.stop()
    assert 0.9 * RATE <= cycles <= RATE * elapsed + SLACK


def test_paused_time_is_left_out_of_the_pacing():
    nes = parked()
    begun = time.monotonic()
    nes.start()
    time.sleep(0.2)
    nes.setPaused(True)
    paused_at = time.monotonic()
    time.sleep(0.05)  # the step under way may still finish
    held = nes.cycleCount()
    nes.setPaused(True)  # a second pause keeps the first one's start
    time.sleep(0.3)
    assert nes.cycleCount() == held
    resumed_at = time.monotonic()
    nes.setPaused(False)
    time.sleep(0.2)
    cycles = nes.cycleCount()
    ended = time.monotonic()
    nes.stop()
    running = (paused_at - begun) + (ended - resumed_at)
    assert 0.9 * RATE * 0.4 <= cycles <= RATE * running + SLACK


def test_a_pause_before_start_counts_from_the_start():
    nes = parked()
    nes.setPaused(True)
    nes.start()
    time.sleep(0.3)
    assert nes.cycleCount() == 0
    resumed_at = time.monotonic()
    nes.setPaused(False)
    time.sleep(0.3)
    cycles = nes.cycleCount()
    ended = time.monotonic()
    nes.stop()
    assert 0.9 * RATE * 0.3 <= cycles <= RATE * (ended - resumed_at) + SLACK


def test_restarting_continues_the_state_and_paces_from_the_new_start():
    nes = parked()
    nes.start()
    time.sleep(0.1)
    nes.stop()
    assert_halted(nes)
    for _ in range(120):  # two seconds of emulated time ahead of the clock
        nes.runFrame()
    first = nes.cycleCount()
    begun = time.monotonic()
    nes.start()
    time.sleep(0.2)
    cycles = nes.cycleCount() - first
    elapsed = time.monotonic() - begun
    nes.stop()
    assert 0.9 * RATE * 0.2 <= cycles <= RATE * elapsed + SLACK


def test_clock_speed_zero_runs_as_fast_as_the_host():
    nes = parked(CLOCK_SPEED=0)
    begun = time.monotonic()
    nes.start()
    time.sleep(0.3)
    threaded = nes.cycleCount() / (time.monotonic() - begun)
    nes.stop()
    # The same console stepped by runFrame: the host's own speed, whatever the machine's load.
    first, begun = nes.cycleCount(), time.monotonic()
    while time.monotonic() - begun < 0.3:
        nes.runFrame()
    stepped = (nes.cycleCount() - first) / (time.monotonic() - begun)
    # The clock rate is then the largest there is, which a parked console can outrun: the thread
    # keeps up with the host or with that rate, whichever is lower.
    assert threaded >= 0.5 * min(stepped, 2**31 - 1)


@pytest.mark.parametrize("setting", ["paused", "sleeping for seconds"])
def test_stop_ends_the_thread_at_once(setting):
    nes = parked(CLOCK_SPEED=1 if setting == "sleeping for seconds" else RATE)
    nes.setPaused(setting == "paused")
    nes.start()
    time.sleep(0.1)
    begun = time.monotonic()
    nes.stop()
    assert time.monotonic() - begun < 1.0
    assert_halted(nes)


def test_one_thread_at_a_time():
    nes = parked()
    with pytest.raises(RuntimeError, match="not running"):
        nes.stop()  # never started
    nes.start()
    with pytest.raises(RuntimeError, match="already running"):
        nes.start()
    with pytest.raises(RuntimeError, match="run thread"):
        nes.runFrame()
    nes.stop()
    with pytest.raises(RuntimeError, match="not running"):
        nes.stop()  # already stopped
    frames = nes.frameCount()
    nes.runFrame()
    assert nes.frameCount() == frames + 1


def test_stop_from_the_per_frame_callable_ends_the_run():
    nes = parked(battery=True)
    errors = []

    def callback():
        try:
            nes.stop()
        except RuntimeError as error:
            errors.append(str(error))

    nes.perFrame(callback)
    nes.start()
    wait_for(lambda: errors)
    assert "per-frame callable" in errors[0]
    assert_halted(nes)
    assert (pathlib.Path(nes.getSaveDir()) / "ram").stat().st_size == 8192
    nes.stop()  # joins the ended thread
    nes.perFrame(lambda: None)
    nes.runFrame()


@pytest.mark.parametrize("callback, error", [
    (lambda: 1 / 0, ZeroDivisionError),
])
def test_a_raising_callable_ends_the_run_and_is_reported(callback, error, monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    nes = parked()
    nes.perFrame(callback)
    nes.start()
    wait_for(lambda: reports)
    assert isinstance(reports[0].exc_value, error)
    assert_halted(nes)
    assert len(reports) == 1
    nes.stop()


def test_script_calls_are_serialised_with_the_run_thread(tmp_path):
    (tmp_path / "states").mkdir()
    nes = parked(CLOCK_SPEED=0)
    pad = lumetra.Controller()
    seen = []

    def callback():  # on the run thread, inside a step that holds the console
        if not seen:
            nes.saveState(1)
            seen.append(nes.loadState(1))
            nes.setController(pad, 0)
            nes.perFrame(lambda: seen.append("replacement"))

    nes.perFrame(callback)
    nes.start()
    wait_for(lambda: "replacement" in seen)
    assert seen[0] is True
    for slot in range(10):
        nes.saveState(slot)
        assert nes.loadState(slot)
        nes.setController(pad, slot % 2)
    assert nes.setSaveDir(str(tmp_path / "states"))
    assert nes.getSaveDir() == str(tmp_path / "states")
    nes.saveState(11)
    nes.perFrame(lambda: None)
    nes.stop()
    assert os.listdir(tmp_path / "states") == ["11"]


@pytest.mark.parametrize("call, message", [
    ("start", "per-frame callable"),                           # would wait for the console it holds
    ("runFrame", "run thread"),                               # would call the callable again, and again
])
def test_calls_refused_inside_the_run_threads_callable(call, message):
    nes = parked()
    errors = []

    def callback():
        if not errors:
            try:
                getattr(nes, call)()
            except RuntimeError as error:
                errors.append(error)

    nes.perFrame(callback)
    nes.start()
    wait_for(lambda: errors)
    nes.stop()
    assert type(errors[0]) is RuntimeError and message in str(errors[0])


def test_run_frame_from_the_callable_while_stop_waits_is_refused():
    nes = parked()
    inside, stopping = threading.Event(), threading.Event()
    errors = []

    def callback():  # holds the run thread inside its step until stop() is under way
        if inside.is_set():
            return
        inside.set()
        stopping.wait()
        time.sleep(0.2)
        try:
            nes.runFrame()
        except RuntimeError as error:
            errors.append(error)

    nes.perFrame(callback)
    nes.start()
    inside.wait()
    stopping.set()
    nes.stop()
    assert type(errors[0]) is RuntimeError and "stop()" in str(errors[0])


def test_stop_racing_start_never_waits_for_ever():
    """stop() once cleared the flag outside the lock: a start() slipping in between launched a
    thread that the stop then joined for ever. A slow callable widens that window."""
    nes = parked()
    nes.perFrame(lambda: time.sleep(0.002))
    for _ in range(100):
        gate = threading.Barrier(2)

        def call(method):
            gate.wait()
            try:
                method()
            except RuntimeError:
                pass

        threads = [threading.Thread(target=call, args=(method,)) for method in (nes.start, nes.stop)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=10)
            assert not thread.is_alive(), "start() and stop() wait for each other"
    try:
        nes.stop()
    except RuntimeError:
        pass
    assert_halted(nes)


EXIT_SCRIPT = r"""
import sys
sys.path.insert(0, sys.argv[1])
from cartridges import PARK, console, image, program
nes = console(image(program(PARK), battery=True))
nes.cpuMem()[0x6000:0x8000] = 0x3C
frames = []
nes.perFrame(lambda: frames.append(nes.frameCount()))  # a callable that needs the interpreter
nes.start()
while len(frames) < 3:
    pass
"""


def test_interpreter_exit_stops_running_consoles_and_writes_battery_ram(tmp_path):
    environment = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "data"))
    done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT, str(pathlib.Path(__file__).parent)],
                          env=environment, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "Exception" not in done.stderr
    assert (tmp_path / "data" / "lumetra" / "fixture" / "ram").read_bytes() == bytes([0x3C]) * 8192


def test_destroying_a_running_console_stops_its_thread():
    calls = []
    nes = parked(battery=True)
    folder = pathlib.Path(nes.getSaveDir())
    nes.perFrame(lambda: calls.append(1))
    nes.start()
    wait_for(lambda: calls)
    del nes
    gc.collect()
    count = len(calls)
    time.sleep(0.1)
    assert len(calls) == count
    assert not (folder / "ram").exists()  # destruction writes nothing


def test_a_callable_may_drop_the_last_reference_to_its_console():
    holder = {"nes": parked()}
    calls = []

    def callback():
        calls.append(1)
        holder.pop("nes", None)

    holder["nes"].perFrame(callback)
    holder["nes"].start()
    wait_for(lambda: "nes" not in holder)
    time.sleep(0.1)
    assert calls == [1]


def test_picture_copy_matches_the_published_picture():
    nes = parked()
    nes.getImg()[:] = np.arange(240 * 256 * 3, dtype=np.uint32).reshape(240, 256, 3).astype(np.uint8)
    copy = nes.getImgCopy()
    assert copy.shape == (240, 256, 3) and copy.dtype == np.uint8
    assert (copy == nes.getImg()).all()
    copy[0, 0] = 255 - copy[0, 0]
    assert (copy != nes.getImg()).any()  # a copy, not a view
