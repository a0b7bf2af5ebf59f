"""The benchmark's game-like cartridges (bench/games): the committed images are what their sources
build, and they play as games in play do (the measurements are only worth something if so)."""

import pathlib
import shutil
import subprocess

import numpy as np
import pytest

import lumetra

ROOT = pathlib.Path(__file__).resolve().parents[1]
GAMES = ROOT / "bench" / "games"
# name: (linker configuration, CPU address of the scroll position, lines the scroll may move per frame)
BUILDS = {"climb": ("mmc3.cfg", 0x21, (1, 2, 3)), "runner": ("mmc1.cfg", 0x21, (1, 2))}


@pytest.mark.skipif(shutil.which("ca65") is None or shutil.which("ld65") is None, reason="ca65/ld65 not installed")
@pytest.mark.parametrize("name", BUILDS)
def test_committed_game_matches_a_fresh_build(tmp_path, name):
    config = BUILDS[name][0]
    subprocess.run(["ca65", "-I", str(GAMES), "-o", str(tmp_path / "game.o"), str(GAMES / f"{name}.s")], check=True)
    subprocess.run(["ld65", "-C", str(GAMES / config), "-o", str(tmp_path / "game.nes"), str(tmp_path / "game.o")],
                   check=True)
    assert (tmp_path / "game.nes").read_bytes() == (GAMES / f"{name}.nes").read_bytes()


@pytest.mark.parametrize("name", BUILDS)
def test_game_scrolls_every_frame_with_moving_sprites_and_drums(name):
    _, scroll_address, steps = BUILDS[name]
    nes = lumetra.NES(str(GAMES / f"{name}.nes"))
    for _ in range(30):
        nes.runFrame()
    memory = nes.cpuMem()
    moved = set()
    sprites = nes.OAM().copy()
    dmc_heard = False
    for _ in range(120):
        before = int(memory[scroll_address])
        nes.runFrame()
        moved.add((before - int(memory[scroll_address])) % 240 if name == "climb"
                  else (int(memory[scroll_address]) - before) % 256)
        dmc_heard |= bool(memory[0x4015] & 0x10) or bool(nes.cpuMem()[0x4013])
    assert moved <= set(steps) and len(moved) > 1
    assert np.count_nonzero(nes.OAM() != sprites) > 32  # positions of dozens of sprites
    assert dmc_heard
