"""The console object and its Python face: construction, views, the frame loop, controllers."""

import ast
import contextlib
import gc
import inspect
import io
import math
import os
import pathlib
import re
import subprocess
import sys
import threading
import time
import weakref

import numpy as np
import pytest

import _lumetra_internals as li
import lumetra
from cartridges import PARK, console, image, program

ROOT = pathlib.Path(__file__).resolve().parents[1]
FIRST_FRAME_DOTS = 89317
FRAME_DOTS = 89342


@pytest.mark.parametrize("make,clock_rate,half_clock", [
    (lambda: lumetra.NES(), 1789773, 894886),
    (lambda: lumetra.NES(CLOCK_SPEED=0), 2147483647, 1073741823),
    (lambda: lumetra.NES(CLOCK_SPEED=-5), 2147483647, 1073741823),
    (lambda: lumetra.NES(CLOCK_SPEED=1000000), 1000000, 500000),
    (lambda: lumetra.NES(CLOCK_SPEED=1), 1, 1),  # half of 1 would be 0, which the sample timing divides by
])
def test_clock_rate_rule(make, clock_rate, half_clock):
    nes = make()
    assert li.cpu(nes).clockRate == clock_rate and li.apu(nes).halfClock == half_clock
    assert li.apu(nes).sampleRate == 44100
    assert nes.cycleCount() == 0 and nes.frameCount() == 0


def test_constructor_overloads(tmp_path, capfd):
    path = tmp_path / "Some Game.nes"
    path.write_bytes(image(program(PARK)))
    capfd.readouterr()
    nes = lumetra.NES(str(path), 1000000)
    assert li.cpu(nes).clockRate == 1000000 and nes.cpuMem()[0x8000] == 0x4C
    assert lumetra.NES(rom_name=str(path).encode()).cpuMem()[0x8000] == 0x4C
    with open(path, "rb") as file:
        assert lumetra.NES(file, CLOCK_SPEED=5).cpuMem()[0x8000] == 0x4C
    with open(path, "rb") as file:
        assert lumetra.NES(rom_file=file).cpuMem()[0x8000] == 0x4C
    with pytest.raises(TypeError):
        lumetra.NES(CLOCK_SPEED=2 ** 31)
    with pytest.raises(TypeError):
        lumetra.NES(str(path), CLOCK_SPEED=1.5)


def test_views_alias_emulator_memory():
    nes = console(image(program(PARK)))
    cpu_view, again = nes.cpuMem(), nes.cpuMem()
    cpu_view[0x0010] = 0x5A
    assert again[0x0010] == 0x5A and li.cpu(nes).read(0x0010) == 0x5A
    for view, shape, strides in [(nes.cpuMem(), (65536,), (1,)), (nes.ppuMem(), (16384,), (1,)),
                                 (nes.OAM(), (256,), (1,)), (nes.getImg(), (240, 256, 3), (768, 3, 1)),
                                 (nes.colorLookup(), (64, 3), (3, 1))]:
        assert view.dtype == np.uint8 and view.shape == shape and view.strides == strides
        assert view.flags.writeable and not view.flags.owndata
    nes.OAM()[5] = 9
    assert nes.OAM()[5] == 9
    assert not nes.getImg().any()  # nothing published before the first vblank


def test_views_keep_the_console_alive():
    nes = console(image(program(PARK)))
    view = nes.cpuMem()
    del nes
    gc.collect()
    view[0] = 1  # still the console's memory, which the view keeps alive
    assert view[0x8000] == 0x4C


def test_color_lookup_is_one_shared_copy():
    first, second = lumetra.NES().colorLookup(), lumetra.NES().colorLookup()
    assert first[0x20].tolist() == [255, 255, 255] and first[0].tolist() == [96, 96, 96]
    assert first[0x0D].tolist() == [0, 0, 0] and first[0x01].tolist() == [0, 28, 161]
    saved = first[0x3F].copy()
    first[0x3F] = [1, 2, 3]
    assert second[0x3F].tolist() == [1, 2, 3]
    first[0x3F] = saved


def test_audio_is_empty_before_any_block():
    assert lumetra.NES().getAudio() == b""


def test_frames_have_their_true_length():
    nes = lumetra.NES()
    ppu = li.ppu(nes)
    for _ in range(FIRST_FRAME_DOTS - 1):
        ppu.step()
    assert ppu.frameCount == 0
    ppu.step()
    assert ppu.frameCount == 1 and (ppu.scanline, ppu.cycle) == (0, 0)
    for _ in range(FRAME_DOTS):
        ppu.step()
    assert ppu.frameCount == 2


def test_run_frame_keeps_the_counters_in_step():
    nes = console(image(program(PARK)))
    nes.runFrame()
    assert nes.frameCount() == 1 and abs(nes.cycleCount() - FIRST_FRAME_DOTS / 3) < 3
    for frame in (2, 3):
        nes.runFrame()
        assert nes.frameCount() == frame
        assert li.ppu(nes).dotCount == 3 * nes.cycleCount()
        assert li.apu(nes).apuCycles == math.ceil(nes.cycleCount() / 2)


def test_per_frame_callable():
    nes = console(image(program(PARK)))
    seen = []
    nes.perFrame(lambda: seen.append(nes.frameCount()))
    nes.runFrame()
    nes.runFrame()
    assert seen == [1, 2]

    nes.perFrame(None)  # removes the callable
    nes.runFrame()
    assert seen == [1, 2]
    assert nes.frameCount() == 3
    nes.perFrame(lambda: seen.append(0))
    nes.runFrame()
    assert seen == [1, 2, 0]
    with pytest.raises(TypeError):
        nes.perFrame(5)


def test_a_raising_callable_reaches_the_caller_and_nothing_is_lost():
    nes = console(image(program(PARK)))

    def fail():
        raise KeyError("from the callback")

    nes.perFrame(fail)
    with pytest.raises(KeyError):
        nes.runFrame()
    assert nes.frameCount() == 1
    nes.perFrame(lambda: None)
    nes.runFrame()
    assert nes.frameCount() == 2 and li.ppu(nes).dotCount == 3 * nes.cycleCount()


def run_frame_by_steps(nes):
    frame = nes.frameCount()
    while nes.frameCount() == frame:
        li.runStep(nes)


# The DMC raising its IRQ at the end of each 17-byte sample; the handler notes when (by the main
# loop's counter) and starts the sample again.
DMC_IRQ = image(program({
    0x8000: bytes([
        0xA9, 0x8F, 0x8D, 0x10, 0x40,  # LDA #$8F; STA $4010   IRQ on, no loop, fastest rate
        0xA9, 0x80, 0x8D, 0x12, 0x40,  # LDA #$80; STA $4012   sample at $E000
        0xA9, 0x01, 0x8D, 0x13, 0x40,  # LDA #$01; STA $4013   17 bytes
        0xA9, 0x10, 0x8D, 0x15, 0x40,  # LDA #$10; STA $4015   start
        0x58,                          # CLI
        0xE6, 0x00,                    # loop: INC $00
        0x4C, 0x15, 0x80,              # JMP loop
    ]),
    0x8100: bytes([
        0xA6, 0x01,                    # LDX $01
        0xA5, 0x00,                    # LDA $00
        0x9D, 0x00, 0x03,              # STA $0300,X           the loop counter at this IRQ
        0xE6, 0x01,                    # INC $01
        0xA9, 0x10, 0x8D, 0x15, 0x40,  # LDA #$10; STA $4015   the sample again
        0x40,                          # RTI
    ]),
    0xE000: bytes(range(0x55, 0x66)),
}, irq=0x8100))


@pytest.mark.parametrize("cartridge", [
    ROOT / "tests" / "golden" / "workout.nes",  # MMC3: its scanline IRQ, bank writes, all registers
    ROOT / "python" / "lumetra_cli" / "demo.nes",  # NROM polling PPUSTATUS for a sprite 0 split
    DMC_IRQ,
], ids=["workout", "demo", "dmc-irq"])
def test_run_frame_and_single_steps_agree(cartridge):
    """runFrame lets the APU and the PPU fall behind between the cycles the CPU notices;
    runStep never does."""
    states = []
    for run in (lambda nes: nes.runFrame(), run_frame_by_steps):
        nes = console(cartridge) if isinstance(cartridge, bytes) else lumetra.NES(str(cartridge))
        ppu = li.ppu(nes)
        seen = []
        nes.perFrame(lambda: seen.append((nes.cycleCount(), ppu.scanline, ppu.cycle, ppu.dotCount)))
        frames = []
        for _ in range(40):
            run(nes)
            frames.append((nes.getImg().tobytes(), nes.cpuMem().tobytes(), nes.ppuMem().tobytes(),
                           nes.OAM().tobytes(), nes.getAudio(), ppu.dotCount, ppu.v, ppu.oamAddr))
        states.append((frames, seen))
    assert states[0] == states[1]
    if cartridge is DMC_IRQ:
        assert nes.cpuMem()[1] > 100  # IRQs taken


def read_port(nes, port, count):
    """Reads as LDA $4016/$4017 does: the bus holds the address's high byte, $40, which the
    port's undriven bits show."""
    cpu = li.cpu(nes)
    values = []
    for _ in range(count):
        cpu.openBus = 0x40
        values.append(cpu.read(0x4016 + port))
    return values


def strobe(nes):
    cpu = li.cpu(nes)
    cpu.write(0x4016, 1)
    cpu.write(0x4016, 0)


def test_ports_without_controllers():
    nes = lumetra.NES()
    assert read_port(nes, 1, 9) == [0x40] * 8 + [0x41]  # before any strobe: 1s shift in from bit 0
    strobe(nes)
    assert read_port(nes, 0, 10) == [0x40] * 8 + [0x41] * 2


def test_controller_serial_reads():
    nes = lumetra.NES()
    pad = lumetra.Controller()
    pad.updateInputs([1, 0, 0, 1, 0, 0, 0, 0])
    nes.setController(pad, 1)
    strobe(nes)
    assert read_port(nes, 1, 9) == [0x41, 0x40, 0x40, 0x41, 0x40, 0x40, 0x40, 0x40, 0x41]
    assert read_port(nes, 0, 1) == [0x40]  # port 0 keeps its own record

    li.cpu(nes).write(0x4016, 1)  # strobe held high: A is returned again and again
    pad.updateInputs([0] * 8)
    assert read_port(nes, 1, 3) == [0x41] * 3


def test_update_inputs_conversion_and_errors():
    nes = lumetra.NES()
    pad = lumetra.Controller()
    nes.setController(pad, 0)

    def buttons():
        strobe(nes)
        return [value & 1 for value in read_port(nes, 0, 8)]

    pad.updateInputs([2, -1, 0.5, None, True, False, np.bool_(True), 0, 99])
    assert buttons() == [1, 1, 1, 0, 1, 0, 1, 0]
    with pytest.raises(IndexError, match="eight"):
        pad.updateInputs([0] * 7)
    with pytest.raises(TypeError, match="button 7"):
        pad.updateInputs([0] * 7 + ["not a button"])
    with pytest.raises(TypeError):
        pad.updateInputs({i: 0 for i in range(8)})
    assert buttons() == [1, 1, 1, 0, 1, 0, 1, 0]  # the failed calls changed nothing

    pattern = [0, 1, 1, 0, 0, 0, 1, 1]
    for sequence in [tuple(pattern), np.array(pattern, dtype=bool), np.array(pattern + [5], dtype=np.int64),
                     np.array(pattern, dtype=np.uint8), bytes(pattern)]:
        pad.updateInputs([1] * 8)
        pad.updateInputs(sequence)
        assert buttons() == pattern, type(sequence)


def test_set_controller_ports_and_lifetime():
    nes = lumetra.NES()
    pad = lumetra.Controller()
    pad.updateInputs([1] + [0] * 7)
    with pytest.raises(ValueError):
        nes.setController(pad, 2)
    with pytest.raises(TypeError, match="controller must be a lumetra.Controller, not NoneType"):
        nes.setController(None, 0)
    with pytest.raises(TypeError):
        nes.setController("pad", 0)
    strobe(nes)
    assert read_port(nes, 0, 1) == [0x40]  # the refused calls attached nothing
    nes.setController(pad, 0)
    del pad
    gc.collect()
    strobe(nes)
    assert read_port(nes, 0, 1) == [0x41]  # the console keeps its controller alive


DEMO = ROOT / "python" / "lumetra_cli" / "demo.nes"


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("make_name", [
    str, os.fsencode, pathlib.Path, lambda path: PathLike(str(path)), lambda path: PathLike(os.fsencode(path)),
], ids=["str", "bytes", "pathlib", "PathLike str", "PathLike bytes"])
def test_paths_in_every_form(tmp_path, make_name):
    path = tmp_path / "Some Game.nes"
    path.write_bytes(image(program(PARK)))
    nes = lumetra.NES(rom_name=make_name(path), CLOCK_SPEED=1000000)
    assert li.cpu(nes).clockRate == 1000000 and nes.cpuMem()[0x8000] == 0x4C
    assert nes.setSaveDir(make_name(tmp_path)) and nes.getSaveDir() == str(tmp_path)


def test_file_names_that_are_not_utf8(tmp_path):
    raw = os.fsencode(tmp_path) + b"/caf\xe9-\xff.nes"
    with open(raw, "wb") as file:
        file.write(image(program(PARK)))
    for name in (raw, os.fsdecode(raw)):  # bytes, and the str os.fsdecode makes of them
        nes = lumetra.NES(rom_name=name)
        assert nes.cpuMem()[0x8000] == 0x4C
    with pytest.raises(FileNotFoundError) as missing:
        lumetra.NES(rom_name=raw + b"\xfe")
    assert os.fsencode(missing.value.filename) == raw + b"\xfe"
    os.mkfifo(raw + b".fifo")
    with pytest.raises(ValueError, match="not a regular file"):
        lumetra.NES(rom_name=raw + b".fifo")
    folder = os.fsencode(tmp_path) + b"/\xfe-folder"
    os.mkdir(folder)
    assert nes.setSaveDir(folder)
    assert os.fsencode(nes.getSaveDir()) == folder  # a str that os.fsencode turns back into the name
    nes.saveState(1)
    assert os.path.exists(folder + b"/1")


def test_file_objects_without_a_name_are_saved_by_their_bytes():
    first, other = image(program(PARK)), image(program(bytes([0x4C, 0x03, 0x80])))
    folders = [lumetra.NES(io.BytesIO(data)).getSaveDir() for data in (first, first, other)]
    assert folders[0] == folders[1] != folders[2]

    class Reader:  # read() may give any bytes-like object
        def __init__(self, data):
            self.data = data

        def read(self):
            return self.data

    for data in (bytearray(first), memoryview(first)):
        assert lumetra.NES(rom_file=Reader(data)).cpuMem()[0x8000] == 0x4C


def test_run_frame_lets_other_threads_run():
    """With a switch interval far longer than the test, another Python thread gets the
    interpreter only when runFrame lets it go."""
    nes = lumetra.NES(str(DEMO))
    steps = 0
    go = threading.Event()
    done = threading.Event()

    def count():
        nonlocal steps
        go.wait()
        while not done.is_set():
            steps += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(100)
    counter = threading.Thread(target=count)
    counter.start()
    try:
        go.set()
        frames = 0
        while steps == 0 and frames < 600:
            nes.runFrame()
            frames += 1
        seen = steps
    finally:
        done.set()
        sys.setswitchinterval(interval)
        counter.join()
    assert seen > 0


def demo_run(frames, callable_frames=None):
    nes = lumetra.NES(str(DEMO))
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    seen = []
    nes.perFrame(lambda: seen.append(nes.cycleCount()))
    for frame in range(frames):
        pad.updateInputs([frame % 3 == 0, 0, 0, frame % 50 == 1, 0, 0, 0, frame % 5 == 0])
        nes.runFrame()
    return nes.getImg().tobytes(), nes.cpuMem().tobytes(), seen


def test_consoles_in_two_threads_run_as_alone():
    alone = demo_run(120)
    results = [None, None]

    def run(index):
        results[index] = demo_run(120)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [alone, alone]


def test_per_frame_callable_exceptions_reach_run_frame_from_threads():
    errors = []

    def run():
        nes = console(image(program(PARK)))
        nes.perFrame(lambda: 1 / 0)
        try:
            nes.runFrame()
        except ZeroDivisionError as error:
            errors.append(error)

    threads = [threading.Thread(target=run) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(errors) == 2


class Pad(lumetra.Controller):
    """A controller that refers to the console it is attached to: a cycle through a port."""


@pytest.mark.parametrize("make_cycle", [
    lambda nes: nes.perFrame(nes.frameCount),
    lambda nes: nes.perFrame(lambda: nes.cycleCount()),
    lambda nes: (setattr(pad := Pad(), "console", nes), nes.setController(pad, 1)),
], ids=["bound method", "closure", "controller"])
@pytest.mark.parametrize("running", [False, True], ids=["idle", "running"])
def test_reference_cycles_are_collected(make_cycle, running):
    nes = lumetra.NES(str(DEMO), CLOCK_SPEED=0)
    make_cycle(nes)
    if running:
        nes.start()
        while nes.frameCount() < 3:
            time.sleep(0.001)
    alive = weakref.ref(nes)
    del nes
    gc.collect()
    assert alive() is None  # and so stopped: a console is stopped before it is freed


def test_a_replaced_controller_is_released():
    nes = lumetra.NES()
    first, second = lumetra.Controller(), lumetra.Controller()
    first_alive = weakref.ref(first)
    nes.setController(first, 0)
    nes.setController(first, 1)
    nes.setController(second, 0)
    del first
    assert first_alive() is not None  # port 1 still holds it
    nes.setController(second, 1)
    assert first_alive() is None
    for _ in range(100):
        nes.setController(second, 0)
    assert sys.getrefcount(second) < 10  # one reference per port, not one per call


def test_diagnostics_go_through_sys_stdout(capfd):
    capfd.readouterr()
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        lumetra.NES()
    assert text.getvalue() == "No rom specified.\nNo Battery\niNES\n0\nrom created.\nCHR-RAM Copied.\n"
    assert capfd.readouterr().out == ""
    lumetra.setVerbose(False)
    try:
        with contextlib.redirect_stdout(text := io.StringIO()):
            lumetra.NES()
        assert text.getvalue() == ""
    finally:
        lumetra.setVerbose(True)


@pytest.mark.parametrize("quiet,printed", [("1", False), ("0", True), ("", True)])
def test_quiet_environment(quiet, printed):
    environment = dict(os.environ, LUMETRA_QUIET=quiet, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", "import lumetra; lumetra.NES()"], env=environment,
                          capture_output=True, text=True, check=True)
    assert ("No rom specified." in done.stdout) == printed


def test_version_is_the_package_version():
    pyproject = (ROOT / "pyproject.toml").read_text()
    assert lumetra.__version__ == re.search(r'^version = "(.*)"$', pyproject, re.M).group(1)


def stub_docs():
    """Every docstring of the stubs, by dotted name, with the parameter names of each."""
    tree = ast.parse((ROOT / "python" / "lumetra-stubs" / "__init__.pyi").read_text())
    docs = {"lumetra": (ast.get_docstring(tree), None)}

    def collect(nodes, prefix):
        for node in nodes:
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                name = prefix + node.name
                parameters = None
                if isinstance(node, ast.FunctionDef):
                    parameters = [arg.arg for arg in node.args.args + node.args.kwonlyargs][1 if prefix else 0:]
                docs.setdefault(name, []).append((ast.get_docstring(node), parameters))
                if isinstance(node, ast.ClassDef):
                    collect(node.body, name + ".")

    collect(tree.body, "")
    return docs


# Names the stubs give for type checkers alone: the module has no such object.
TYPING_ONLY = {"CartridgeInfo"}


def test_help_reads_like_the_stubs():
    """Each method's text and parameter names in help() are those of the stub file, and the stub
    file has every class, method and function of the module."""
    docs = stub_docs()
    public = {f"{prefix}{name}" for prefix, owner in [("", lumetra), ("NES.", lumetra.NES),
                                                       ("Controller.", lumetra.Controller)]
              for name, value in vars(owner).items() if callable(value) and not name.startswith("_")}
    assert public <= set(docs), public - set(docs)
    for name, entries in docs.items():
        if name in TYPING_ONLY or name.split(".")[0].startswith("_"):
            continue
        if name == "lumetra":
            assert inspect.cleandoc(lumetra.__doc__) == entries[0]
            continue
        target = lumetra
        for part in name.split("."):
            target = getattr(target, part)
        runtime = target.__doc__
        assert any(doc for doc, _ in entries), f"{name} has no docstring in the stubs"
        for doc, parameters in entries:
            if doc is None:  # a further overload: the first carries the text
                continue
            if parameters is None:  # a class
                assert inspect.cleandoc(runtime) == doc, name
                continue
            assert doc in runtime, name
            if "*args" in runtime:  # parsed by the method itself, parameters in its text
                continue
            signatures = re.findall(r"^(?:\d+\. )?\w+\((?:self: [\w.]+)?(.*)\) ->", runtime, re.M)
            named = [re.findall(r"(\w+): ", signature) for signature in signatures]
            assert parameters in named, (name, parameters, named)
