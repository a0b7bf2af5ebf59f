"""What a script meets first: battery saves that are never lost, the cartridge argument's one rule,
the save folder made only when written, and the conveniences of NES and Controller."""

from __future__ import annotations

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import lumetra
from cartridges import PARK, ImageFile, console, image, program

# Writes $2A to battery RAM at $6000, then parks.
SAVES = bytes([0xA9, 0x2A, 0x8D, 0x00, 0x60, 0x4C, 0x05, 0x80])
# A jam opcode ($02) after one instruction.
JAMS = bytes([0xEA, 0x02])


def saving_cartridge() -> bytes:
    return image(program(SAVES), battery=True)


def save_folder(name: str = "game") -> pathlib.Path:
    return pathlib.Path(os.environ["XDG_DATA_HOME"]) / "lumetra" / name


def battery_byte(name: str = "game") -> int | None:
    ram = save_folder(name) / "ram"
    return ram.read_bytes()[0] if ram.exists() else None


# ------------------------------------------------------------------------------- battery saves

SCRIPT = """
import sys
sys.path.insert(0, {tests!r})
from cartridges import console
nes = console(open({cartridge!r}, "rb").read(), "game.nes")
nes.runFrame()
{ending}
"""


@pytest.mark.parametrize("ending", ["", "del nes", "import gc; nes.perFrame(nes.frameCount); del nes; gc.collect()",
                                    "with nes: pass"])
def test_battery_ram_is_written_when_a_script_ends_without_stop(ending, tmp_path):
    cartridge = tmp_path / "game.nes"
    cartridge.write_bytes(saving_cartridge())
    script = SCRIPT.format(tests=str(pathlib.Path(__file__).parent), cartridge=str(cartridge), ending=ending)
    subprocess.run([sys.executable, "-c", script], check=True, env=os.environ, timeout=120)
    assert battery_byte() == 0x2A


def test_battery_ram_is_written_only_when_it_changed():
    nes = console(image(program(PARK), battery=True), "game.nes")
    nes.runFrame()
    del nes  # RAM as loaded: nothing to write, no folder made
    assert not save_folder().exists()
    nes = console(saving_cartridge(), "game.nes")
    nes.runFrame()
    del nes
    assert battery_byte() == 0x2A


def test_save_battery_writes_on_demand_and_only_for_battery_cartridges():
    nes = console(saving_cartridge(), "game.nes")
    assert nes.saveBattery() is True and battery_byte() == 0  # before the program ran
    nes.runFrame()
    assert nes.saveBattery() is True and battery_byte() == 0x2A
    assert console(image(program(SAVES)), "plain.nes").saveBattery() is False
    assert not save_folder("plain").exists()


def test_write_battery_false_reads_battery_ram_but_never_writes_it(tmp_path):
    folder = save_folder()
    folder.mkdir(parents=True)
    (folder / "ram").write_bytes(bytes([7]) + bytes(8191))
    path = tmp_path / "game.nes"
    path.write_bytes(saving_cartridge())
    nes = lumetra.NES(path, write_battery=False)
    assert nes.cpuMem()[0x6000] == 7
    nes.runFrame()
    assert nes.saveBattery() is False
    del nes
    assert battery_byte() == 7


@pytest.mark.parametrize("options, written", [((), 0x2A), (("--no-battery",), None)])
def test_lumetra_run_writes_battery_ram_at_the_end(options, written, tmp_path):
    cartridge = tmp_path / "game.nes"
    cartridge.write_bytes(saving_cartridge())
    subprocess.run([sys.executable, "-m", "lumetra_cli", "run", str(cartridge), "--frames", "2", *options],
                   check=True, env=os.environ, capture_output=True, timeout=120)
    assert battery_byte() == written


def test_a_with_block_stops_a_running_console():
    with console(saving_cartridge(), "game.nes", CLOCK_SPEED=0) as nes:
        nes.start()
        while not nes.frameCount():
            pass
    assert battery_byte() == 0x2A
    with pytest.raises(RuntimeError, match="not running"):
        nes.stop()


# ---------------------------------------------------------------------------------- save folder

def test_loading_cartridges_makes_no_folder_until_something_is_written(tmp_path):
    for i in range(3):
        path = tmp_path / f"game{i}.nes"
        path.write_bytes(image(program(PARK), battery=True))
        nes = lumetra.NES(path)
        nes.runFrame()
        assert nes.loadState(1) is False
    assert not save_folder("game0").parent.exists()
    nes.saveState(1)
    assert sorted(os.listdir(save_folder("game0").parent)) == ["game2"]


# ------------------------------------------------------------------------- the cartridge's rule

GOOD = image(program(PARK))


@pytest.mark.parametrize("give", [
    lambda path: lumetra.NES(path),
    lambda path: lumetra.NES(str(path), 1000000),
    lambda path: lumetra.NES(rom_name=os.fsencode(path)),
    lambda path: lumetra.NES(rom_file=ImageFile(GOOD)),
    lambda path: lumetra.NES(GOOD),
    lambda path: lumetra.NES(bytearray(GOOD), CLOCK_SPEED=0),
    lambda path: lumetra.NES(memoryview(GOOD)),
    lambda path: lumetra.NES(rom_image=np.frombuffer(GOOD, np.uint8)),
], ids=["path", "path and clock", "rom_name bytes", "rom_file", "bytes", "bytearray", "memoryview",
        "rom_image array"])
def test_nes_takes_a_path_by_position_and_an_image_by_position_or_rom_image(give, tmp_path):
    path = tmp_path / "good.nes"
    path.write_bytes(GOOD)
    nes = give(path)
    nes.runFrame()
    assert nes.cpuMem()[0x8000:0x8003].tobytes() == PARK


@pytest.mark.parametrize("make", [
    lambda source: lumetra.cartridgeInfo(source)["mapper"],
    lambda source: lumetra.NESBatch(source, 1, threads=1).count,
])
def test_batch_and_cartridge_info_follow_the_same_rule(make, tmp_path):
    path = tmp_path / "good.nes"
    path.write_bytes(GOOD)
    for source in (path, str(path), GOOD, bytearray(GOOD), np.frombuffer(GOOD, np.uint8)):
        make(source)
    assert lumetra.cartridgeInfo(rom_image=memoryview(GOOD))["prgSize"] == 16384
    assert lumetra.NESBatch(rom_image=GOOD, count=2, threads=1).count == 2
    with pytest.raises(ValueError, match="no iNES image.*str or os.PathLike"):
        make(os.fsencode(path))
    with pytest.raises(TypeError, match="not both"):
        lumetra.cartridgeInfo(GOOD, rom_image=GOOD)


def test_the_environments_take_rom_image():
    gymnasium = pytest.importorskip("gymnasium")
    from lumetra_gym import NESEnv, NESVectorEnv

    assert NESEnv(rom_image=np.frombuffer(GOOD, np.uint8), obs_type="ram").reset()[0].shape == (2048,)
    assert NESVectorEnv(rom_image=GOOD, num_envs=2, obs_type="ram").reset()[0].shape == (2, 2048)
    assert gymnasium  # the package is there


def test_a_path_in_bytes_by_position_is_refused_naming_the_keyword(tmp_path):
    path = tmp_path / "good.nes"
    path.write_bytes(GOOD)
    with pytest.raises(ValueError, match="rom_name="):
        lumetra.NES(os.fsencode(path))
    with pytest.raises(TypeError, match="rom_image must be the bytes of an image"):
        lumetra.NES(rom_image=str(path))


@pytest.mark.parametrize("arguments, clock", [((0,), 2 ** 31 - 1), ((), 1789773), ((1000,), 1000)])
def test_an_int_by_position_is_the_clock_rate_of_the_empty_cartridge(arguments, clock):
    nes = lumetra.NES(*arguments)
    assert "the empty cartridge" in repr(nes)
    assert nes.__getstate__()[2] == clock  # the pickled clock rate


# ------------------------------------------------------------------------------ conveniences

def test_jammed_after_a_jam_opcode_and_not_before():
    nes = console(image(program(JAMS)))
    assert not nes.jammed()
    nes.runFrame()
    assert nes.jammed()
    assert nes.cpuMem()[0x8000 + 1] == 0x02
    state = console(image(program(JAMS))).getState()
    nes.setState(state)
    assert not nes.jammed()
    assert not console(image(program(PARK))).runFrame() and not console(image(program(PARK))).jammed()


def test_the_environment_ends_an_episode_when_the_cpu_jams():
    pytest.importorskip("gymnasium")
    from lumetra_gym import NESEnv, NESVectorEnv

    env = NESEnv(image(program(JAMS)), obs_type="ram", repeat_action_probability=0.0)
    env.reset(seed=1)
    assert env.step(np.zeros(8, np.uint8))[2] is True
    vector = NESVectorEnv(image(program(JAMS)), num_envs=2, obs_type="ram")
    vector.reset(seed=1)
    assert vector.step(np.zeros((2, 8), np.uint8))[2].tolist() == [True, True]


def test_run_frame_runs_several_frames_with_the_callable_each_time():
    nes = console(image(program(PARK)))
    seen = []
    nes.perFrame(lambda: seen.append(nes.frameCount()))
    nes.runFrame(3)
    nes.runFrame(frames=0)
    nes.runFrame()
    assert seen == [1, 2, 3, 4]
    with pytest.raises(ValueError, match="0 or more"):
        nes.runFrame(-1)


def test_controller_buttons_by_name_and_as_a_byte():
    pad = lumetra.Controller()
    pad.press("A", "right")
    assert pad.buttons == ("A", "Right") and pad.buttonByte == 0b1000_0001
    pad.press("Start")
    pad.release("a")
    assert pad.buttons == ("Start", "Right")
    pad.buttonByte = 0b0001_0010
    assert pad.buttons == ("B", "Up")
    pad.buttons = ["Select"]
    assert pad.buttonByte == 0b100
    pad.release()
    assert pad.buttons == () and "no button" in repr(pad)
    with pytest.raises(ValueError, match="no button 'Jump'"):
        pad.press("B", "Jump")
    assert pad.buttons == ()  # nothing changed
    with pytest.raises(ValueError):
        pad.buttonByte = 256


def test_a_pressed_name_reaches_the_game():
    # Strobe, then read $4016 eight times into $00-$07.
    code = bytes([0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xA2, 0x00,
                  0xAD, 0x16, 0x40, 0x95, 0x00, 0xE8, 0xE0, 0x08, 0xD0, 0xF6, 0x4C, 0x16, 0x80])
    nes = console(image(program(code)))
    pad = lumetra.Controller()
    pad.press("B", "Left")
    nes.setController(pad, 0)
    nes.runFrame()
    assert (nes.cpuMem()[0:8] & 1).tolist() == [0, 1, 0, 0, 0, 0, 1, 0]


def test_repr_names_cartridge_board_and_frame():
    nes = console(image(program(PARK)), "Super Game.nes")
    nes.runFrame(2)
    assert repr(nes) == "<lumetra.NES 'Super Game.nes' NROM, frame 2>"
