"""Save folders, battery RAM and save states.

conftest.py points XDG_DATA_HOME at the test's own temporary folder, so every cartridge built
from a path or a file object saves below <tmp>/data/lumetra/<save name>."""

from __future__ import annotations

import os
import pathlib
import re
import struct
import subprocess
import sys
import time

import numpy as np
import pytest

import _lumetra_internals as li
import lumetra
from cartridges import PARK, console, image, numbered_banks, program

STATE_BYTES = 82189
MAPPER_BLOCK = 81933
NO_FOLDER = "OS not detected. No save folder created.\n"


def cartridge(*, battery: bool = False) -> bytes:
    return image(program(PARK), battery=battery)


def data_home() -> pathlib.Path:
    return pathlib.Path(os.environ["XDG_DATA_HOME"])


# ---------------------------------------------------------------------------------- save folder


DIGEST = "[0-9a-f]{8}"


# A save name that is the file name itself is the folder's name; one that lost or changed
# characters, or is no name at all, is followed by a digest of the file name.
@pytest.mark.parametrize("name, folder", [
    ("Super Game.nes", "Super_Game"),
    ("roms/Super Game.nes", "Super_Game"),
    ("my.game.rev.nes", "my.game.rev"),
    ("game", "game"),
    ("old.dir/game", "game"),             # dots before the separator are never reached
    ("old.dir\\game.nes", "game-" + DIGEST),   # a backslash ends the scan, and cuts the name
    ("C:\\roms\\a b/c d.nes", "c_d"),
    ("roms/.nes", "_-" + DIGEST),          # empty name
    (".", "_-" + DIGEST),                  # empty name: the dot is the extension
    ("..", "_-" + DIGEST),                 # the name "."
    ("roms/...", "_-" + DIGEST),           # the name ".."
    ("", "_-" + DIGEST),
    ("nul\0.nes", "nul_-" + DIGEST),
    ("é" * 200 + ".nes", "é" * 64 + "-" + DIGEST),  # too long for some file systems, cut between characters
])
def test_each_cartridge_saves_in_its_own_folder_named_after_its_file(name, folder, capfd):
    nes = console(cartridge(), name=name)
    made = pathlib.Path(nes.getSaveDir())
    assert not made.exists()  # made by the first write
    nes.saveState(0)
    assert made.parent == data_home() / "lumetra" and made.is_dir()
    assert re.fullmatch(folder, made.name)
    assert li.batteryDir(nes) == str(made)
    assert NO_FOLDER not in capfd.readouterr().out


def test_file_names_that_once_shared_a_folder_get_their_own():
    names = [".nes", "..nes", "..", "...", "", "_", "back\\slash.nes", "slash.nes", "a\\slash.nes",
             "x\0", "x_"]
    folders = {console(cartridge(), name=name).getSaveDir() for name in names}
    assert len(folders) == len(names)


def test_file_names_that_are_not_utf8_keep_their_bytes(tmp_path):
    path = os.fsencode(tmp_path) + b"/caf\xe9 \xff.nes"
    with open(path, "wb") as file:
        file.write(cartridge(battery=True))
    nes = lumetra.NES(rom_name=path)
    nes.cpuMem()[0x6000] = 7
    with pytest.raises(RuntimeError):
        nes.stop()
    assert os.listdir(os.fsencode(data_home() / "lumetra")) == [b"caf\xe9_\xff"]
    with open(os.fsencode(data_home() / "lumetra") + b"/caf\xe9_\xff/ram", "rb") as file:
        assert file.read()[0] == 7


def test_a_cartridge_path_saves_like_a_file_object(tmp_path):
    path = tmp_path / "Super Game.nes"
    path.write_bytes(cartridge())
    nes = lumetra.NES(str(path))
    assert nes.getSaveDir() == str(data_home() / "lumetra" / "Super_Game")


SETTINGS = ["no data home", "data home is a file", "relative data home", "a file at the folder",
            "path too long"]


def unusable_data_home(setting, monkeypatch, tmp_path):
    """Makes the save folder of a cartridge named game.nes impossible; gives where it would be."""
    (tmp_path / "file").write_bytes(b"")
    if setting == "no data home":
        monkeypatch.delenv("XDG_DATA_HOME")
        monkeypatch.delenv("HOME", raising=False)
        return None
    if setting == "data home is a file":
        monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "file"))
        return tmp_path / "file" / "lumetra" / "game"
    if setting == "relative data home":  # a relative XDG_DATA_HOME is ignored, and HOME leads through a file
        monkeypatch.setenv("XDG_DATA_HOME", "relative")
        monkeypatch.setenv("HOME", str(tmp_path / "file"))
        return tmp_path / "file" / ".local" / "share" / "lumetra" / "game"
    if setting == "a file at the folder":
        (data_home() / "lumetra").mkdir(parents=True)
        (data_home() / "lumetra" / "game").write_bytes(b"")
        return data_home() / "lumetra" / "game"
    long_home = tmp_path / "/".join(["d" * 200] * 25)
    monkeypatch.setenv("XDG_DATA_HOME", str(long_home))
    return long_home / "lumetra" / "game"


@pytest.mark.parametrize("setting", SETTINGS)
def test_without_a_save_folder_nothing_is_read_or_written_anywhere_else(setting, monkeypatch, tmp_path, capfd):
    folder = unusable_data_home(setting, monkeypatch, tmp_path)
    # Files of the working folder that a fallback there would load or overwrite.
    for name in ("ram", "1", "game"):
        (tmp_path / name).write_bytes(b"the user's own file")
    before = sorted(os.listdir(tmp_path))
    nes = console(cartridge(battery=True), name="game.nes")
    # Without a data home that is known at once; any other problem when the folder is made.
    assert (NO_FOLDER in capfd.readouterr().out) == (folder is None)
    assert not nes.cpuMem()[0x6000:0x8000].any()  # battery RAM starts empty
    assert nes.getSaveDir() == ("" if folder is None else str(folder))
    nes.cpuMem()[0x6000] = 1
    if folder is not None:
        assert nes.loadState(1) is False  # nothing to load where no folder can be
    for call in (lambda: nes.saveState(1), nes.stop) + ((lambda: nes.loadState(1),) if folder is None else ()):
        with pytest.raises(OSError) as raised:
            call()
        if folder is None:
            assert "XDG_DATA_HOME" in str(raised.value) and "HOME" in str(raised.value)
        else:
            assert raised.value.filename == str(folder) and raised.value.strerror
    nes.runFrame()  # the console itself runs on
    assert sorted(os.listdir(tmp_path)) == before
    for name in ("ram", "1", "game"):
        assert (tmp_path / name).read_bytes() == b"the user's own file"


def test_running_without_a_save_folder_still_stops(monkeypatch, tmp_path):
    unusable_data_home("data home is a file", monkeypatch, tmp_path)
    nes = console(cartridge(battery=True), name="game.nes")
    nes.start()
    with pytest.raises(OSError):
        nes.stop()
    count = nes.cycleCount()
    time.sleep(0.05)
    assert nes.cycleCount() == count
    nes.runFrame()


def test_the_empty_cartridge_has_no_save_folder_until_one_is_chosen(tmp_path):
    (tmp_path / "states").mkdir()
    nes = lumetra.NES()
    assert nes.getSaveDir() == ""
    with pytest.raises(OSError, match="without a cartridge"):
        nes.saveState(4)
    with pytest.raises(OSError, match="without a cartridge"):
        nes.loadState(4)
    assert os.listdir(tmp_path) == ["states"]
    assert nes.setSaveDir(str(tmp_path / "states"))
    nes.saveState(4)
    assert os.listdir(tmp_path / "states") == ["4"]


@pytest.mark.parametrize("make, accepted", [
    (lambda tmp: tmp / "folder", True),
    (lambda tmp: tmp / "regular", False),           # only a folder holds saves
    (lambda tmp: tmp / "missing", False),
    (lambda tmp: tmp / "regular" / "below", False),  # leads through a file: cannot exist
    (lambda tmp: tmp / ("x" * 300), False),          # too long: cannot exist
    (lambda tmp: "", False),
])
def test_set_save_dir_takes_only_an_existing_folder(make, accepted, tmp_path):
    (tmp_path / "folder").mkdir()
    (tmp_path / "regular").write_bytes(b"")
    nes = console(cartridge())
    before = nes.getSaveDir()
    folder = str(make(tmp_path))
    assert nes.setSaveDir(folder) is accepted
    assert nes.getSaveDir() == (folder if accepted else before)


def test_set_save_dir_reports_a_failed_existence_test(tmp_path):
    os.symlink("loop", tmp_path / "loop")  # stat fails with "too many levels of symbolic links"
    nes = console(cartridge())
    before = nes.getSaveDir()
    with pytest.raises(RuntimeError, match="loop"):
        nes.setSaveDir(str(tmp_path / "loop"))
    assert nes.getSaveDir() == before


# ----------------------------------------------------------------------------------- battery RAM


def test_battery_ram_written_by_stop_is_found_by_the_next_console(capfd):
    nes = console(cartridge(battery=True))
    folder = pathlib.Path(nes.getSaveDir())
    ram = np.arange(8192, dtype=np.uint32).astype(np.uint8) ^ 0x5A
    nes.cpuMem()[0x6000:0x8000] = ram
    with pytest.raises(RuntimeError):  # no run thread to end, but the RAM is written
        nes.stop()
    assert os.listdir(folder) == ["ram"]  # no temporary file left behind
    assert (folder / "ram").read_bytes() == ram.tobytes()

    capfd.readouterr()
    again = console(cartridge(battery=True))
    out = capfd.readouterr().out
    assert f"load RAM file: {folder / 'ram'}\nRAM file exists: 1\n" in out
    assert bytes(again.cpuMem()[0x6000:0x8000]) == ram.tobytes()


@pytest.mark.parametrize("size", [0, 100, 8191, 8193, 9000])
def test_a_battery_file_of_another_size_is_refused_and_left_as_it_is(size):
    folder = data_home() / "lumetra" / "fixture"
    folder.mkdir(parents=True)
    saved = bytes([0x77]) * size
    (folder / "ram").write_bytes(saved)
    with pytest.raises(OSError, match="8192") as raised:
        console(cartridge(battery=True))
    assert raised.value.filename == str(folder / "ram")
    assert (folder / "ram").read_bytes() == saved


def test_a_cartridge_without_battery_never_touches_the_battery_file(capfd):
    nes = console(cartridge())
    assert "RAM file" not in capfd.readouterr().out
    ram = pathlib.Path(nes.getSaveDir()) / "ram"
    with pytest.raises(RuntimeError):
        nes.stop()
    assert not ram.exists()
    ram.parent.mkdir(parents=True)
    ram.write_bytes(b"kept")
    nes.cpuMem()[0x6000] = 1
    with pytest.raises(RuntimeError):
        nes.stop()
    assert ram.read_bytes() == b"kept"


def test_an_unreadable_battery_file_fails_construction():
    folder = data_home() / "lumetra" / "fixture"
    (folder / "ram").mkdir(parents=True)  # exists, but cannot be read as a file
    with pytest.raises(IsADirectoryError):
        console(cartridge(battery=True))


# ----------------------------------------------------------------------------------- save states


def fill_console(nes, seed: int):
    cpu = li.cpu(nes)
    cpu.P, cpu.A, cpu.X, cpu.Y, cpu.SP, cpu.PC = 0xE5 ^ seed, 0x11 + seed, 0x22 + seed, 0x33 + seed, 0xF0 - seed, 0xBEEF - seed
    generator = np.random.default_rng(seed)
    nes.cpuMem()[:] = generator.integers(0, 256, 0x10000, dtype=np.uint8)
    nes.ppuMem()[:] = generator.integers(0, 256, 0x4000, dtype=np.uint8)


def snapshot(nes):
    cpu = li.cpu(nes)
    return (cpu.P, cpu.A, cpu.X, cpu.Y, cpu.SP, cpu.PC, bytes(nes.cpuMem()), bytes(nes.ppuMem()))


def test_save_state_file_layout():
    nes = console(cartridge())
    fill_console(nes, 1)
    nes.saveState(0)
    data = (pathlib.Path(nes.getSaveDir()) / "0").read_bytes()
    cpu = li.cpu(nes)
    assert len(data) == STATE_BYTES
    assert data[:5] == bytes([cpu.P, cpu.A, cpu.X, cpu.Y, cpu.SP])
    assert data[5:13] == struct.pack("<q", cpu.PC)
    assert data[13:65549] == bytes(nes.cpuMem())
    assert data[65549:MAPPER_BLOCK] == bytes(nes.ppuMem())
    assert data[MAPPER_BLOCK:] == bytes(256)  # NROM stores nothing
    assert os.listdir(nes.getSaveDir()) == ["0"]  # no temporary file left behind


def test_load_state_restores_registers_and_images_but_not_counts():
    nes = console(cartridge())
    nes.runFrame()
    fill_console(nes, 1)
    saved = snapshot(nes)
    nes.saveState(7)
    fill_console(nes, 2)
    nes.runFrame()
    counts = nes.frameCount(), nes.cycleCount()
    assert nes.loadState(7) is True
    assert snapshot(nes) == saved
    assert (nes.frameCount(), nes.cycleCount()) == counts


def test_the_mapper_block_follows_the_memory_images():
    nes = console(cartridge())
    li.installProbeMapper(nes)
    nes.saveState(1)
    path = pathlib.Path(nes.getSaveDir()) / "1"
    data = bytearray(path.read_bytes())
    assert data[MAPPER_BLOCK:] == bytes(i ^ 0xA5 for i in range(256))
    data[MAPPER_BLOCK:] = bytes(range(255, -1, -1))
    path.write_bytes(data)
    assert nes.loadState(1)
    assert li.probeReceived(nes) == bytes(range(255, -1, -1))


@pytest.mark.parametrize("slot, file", [(0, "0"), (-1, "-1"), (2147483647, "2147483647")])
def test_slots_are_files_named_by_their_number(slot, file):
    nes = console(cartridge())
    nes.saveState(slot)
    assert os.listdir(nes.getSaveDir()) == [file]
    assert nes.loadState(slot)


def test_states_follow_set_save_dir(tmp_path):
    (tmp_path / "states").mkdir()
    nes = console(cartridge())
    assert nes.setSaveDir(str(tmp_path / "states"))
    nes.saveState(3)
    assert os.listdir(tmp_path / "states") == ["3"]
    assert (tmp_path / "states" / "3").stat().st_size == STATE_BYTES


def test_loading_a_missing_slot_changes_nothing():
    nes = console(cartridge())
    fill_console(nes, 3)
    before = snapshot(nes)
    assert nes.loadState(5) is False
    assert snapshot(nes) == before


def valid_state(nes) -> bytearray:
    nes.saveState(9)
    return bytearray((pathlib.Path(nes.getSaveDir()) / "9").read_bytes())


@pytest.mark.parametrize("damage, message", [
    (lambda d: d[:-1], "not a save state"),
    (lambda d: d + b"\0", "not a save state"),
    (lambda d: b"", "not a save state"),
    (lambda d: d[:5] + struct.pack("<q", 65536) + d[13:], "program counter"),
    (lambda d: d[:5] + struct.pack("<q", -1) + d[13:], "program counter"),
])
def test_a_damaged_state_file_is_refused_and_changes_nothing(damage, message):
    nes = console(cartridge())
    state = valid_state(nes)
    fill_console(nes, 4)
    before = snapshot(nes)
    (pathlib.Path(nes.getSaveDir()) / "9").write_bytes(bytes(damage(state)))
    with pytest.raises(ValueError, match=message):
        nes.loadState(9)
    assert snapshot(nes) == before


@pytest.mark.parametrize("operation, file", [("saveState", "2"), ("stop", "ram")])
@pytest.mark.parametrize("obstacle, error", [("a file for the folder", NotADirectoryError),
                                             ("a folder in the way", IsADirectoryError)])
def test_a_failed_write_raises_os_error_naming_the_file(operation, file, obstacle, error):
    nes = console(cartridge(battery=True))
    folder = pathlib.Path(nes.getSaveDir())
    target = folder / file
    if obstacle == "a file for the folder":
        folder.parent.mkdir(parents=True)
        folder.write_bytes(b"")
    else:
        (target / "inside").mkdir(parents=True)
    with pytest.raises(error) as raised:
        getattr(nes, operation)(*([2] if operation == "saveState" else []))
    if obstacle == "a file for the folder":
        assert raised.value.filename == str(folder)
    else:
        assert raised.value.filename == str(target)
        assert os.listdir(folder) == [file]  # the temporary file is gone


def dead_process_id() -> int:
    child = subprocess.Popen([sys.executable, "-c", ""])
    child.wait()
    return child.pid


@pytest.mark.parametrize("operation, file", [("saveState", "1"), ("stop", "ram")])
def test_a_write_removes_what_ended_writers_left_of_the_same_file_only(operation, file, tmp_path):
    nes = console(cartridge(battery=True))
    folder = pathlib.Path(nes.getSaveDir())
    victim = tmp_path / "victim"
    victim.write_bytes(b"not a save")
    dead, alive = dead_process_id(), os.getpid()
    abandoned = [f"{file}.tmp-{dead}-0123456789abcdef", f"{file}.tmp-{dead}-link"]
    kept = [f"{file}.tmp-{alive}-0123456789abcdef",  # a writer of this process may be at work
            f"{file}1.tmp-{dead}-0123456789abcdef", f"x{file}.tmp-{dead}-0", "unrelated"]
    folder.mkdir(parents=True)
    for name in abandoned[:1] + kept:
        (folder / name).write_bytes(b"partial")
    os.symlink(victim, folder / abandoned[1])  # removed as the link it is, never followed
    old = folder / kept[0]
    os.utime(old, (time.time() - 7200, time.time() - 7200))  # ... unless it is hours old
    try:
        getattr(nes, operation)(*([1] if operation == "saveState" else []))
    except RuntimeError:
        pass  # stop: no run thread to end, but battery RAM is written
    assert sorted(os.listdir(folder)) == sorted([file] + kept[1:])
    assert victim.read_bytes() == b"not a save"


def test_a_link_at_the_save_file_is_replaced_not_followed(tmp_path):
    nes = console(cartridge())
    folder = pathlib.Path(nes.getSaveDir())
    victim = tmp_path / "victim"
    victim.write_bytes(b"not a save")
    folder.mkdir(parents=True)
    os.symlink(victim, folder / "2")
    nes.saveState(2)
    assert victim.read_bytes() == b"not a save"
    assert not (folder / "2").is_symlink() and (folder / "2").stat().st_size == STATE_BYTES


# (mapper, writes that set the board's registers, fields checked after the round trip)
BOARD_STATES = [
    (2, [(0x8000, 0x05)], {"bank": 80}),
    (3, [(0x8000, 0x02)], {"bank": 16}),
    (4, [(0x8000, 0x46), (0x8001, 0x05), (0xA001, 0x40), (0xC000, 0x21), (0xC001, 0), (0xE000, 0)],
     {"bankSelect": 0x46, "bankMode": 0x46, "prgRamProtect": 1, "irqEnabled": 0, "irqLatch": 0x21,
      "irqCounter": -1}),
]


@pytest.mark.parametrize("mapper, writes, fields", BOARD_STATES, ids=["UxROM", "CNROM", "MMC3"])
def test_board_registers_and_banks_survive_a_state_round_trip(mapper, writes, fields):
    nes = console(image(numbered_banks(128 * 1024), numbered_banks(32 * 1024), mapper=mapper))
    cpu, board = li.cpu(nes), li.rom(nes).mapper
    for address, value in writes:
        cpu.write(address, value)
    saved = snapshot(nes)
    nes.saveState(3)
    cpu.write(0x8000, 0x00)  # switch elsewhere, then come back through the file
    if mapper == 4:
        for address in (0xA001, 0xC000, 0xC001, 0xE001):
            cpu.write(address, 0x07)
    assert nes.loadState(3)
    assert snapshot(nes) == saved
    for name, value in fields.items():
        assert getattr(board, name) == value, name
