"""The type stubs against what the module takes: a script of valid calls passes mypy and pyright,
each line of a script of invalid calls is an error to both; the Python packages and the examples
type-check clean; the stub's docstrings are the module's."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
STUBS = ROOT / "python" / "lumetra-stubs"

VALID = '''
import io
import numpy as np
import lumetra

image = b"NES\\x1a"
nes = lumetra.NES("game.nes")
nes = lumetra.NES(0)
nes = lumetra.NES()
nes = lumetra.NES("game.nes", 1000000)
nes = lumetra.NES(image, CLOCK_SPEED=0)
nes = lumetra.NES(rom_name=b"game.nes")
nes = lumetra.NES(rom_file=io.BytesIO(image))
nes = lumetra.NES(rom_image=np.zeros(16, np.uint8), write_battery=False)
nes.runFrame()
nes.runFrame(frames=3)
pad = lumetra.Controller()
pad.updateInputs(np.zeros(8, bool))
pad.updateInputs([1, 0, None, True, 0.5, 0, 0, 0])
pad.press("A", "Right")
pad.release()
names: tuple[str, ...] = pad.buttons
pad.buttonByte = 3
nes.setController(pad, 1)
nes.setState(np.frombuffer(nes.getState(), np.uint8))
nes.perFrame(None)
jammed: bool = nes.jammed()
with lumetra.NES() as other:
    other.saveBattery()
info = lumetra.cartridgeInfo(rom_image=image)
board: str | None = info["board"]
size: int = lumetra.cartridgeInfo("game.nes")["prgSize"]
batch = lumetra.NESBatch(image, 2)
batch = lumetra.NESBatch(rom_image=image, count=2)
observations = np.zeros((2, 240, 256, 3), np.uint8)
rams = np.zeros((2, 2048), np.uint8)
batch.step(np.zeros((2, 8), np.int64), observations, rams)
batch.step(np.zeros(2, np.uint8), observations, rams)
'''

INVALID = [
    'lumetra.NES(1.5)',
    'lumetra.NES(rom_image="game.nes")',
    'lumetra.NES("game.nes", CLOCK_SPEED="fast")',
    'lumetra.NES().saveState("a")',
    'lumetra.NES().setController(None, 0)',
    'lumetra.NES().runFrame(1.5)',
    'lumetra.Controller().press(1)',
    'lumetra.cartridgeInfo(5)',
    'lumetra.cartridgeInfo("game.nes")["nothing"]',
    'lumetra.NESBatch(rom_image="game.nes", count=2)',
]


def checkers():
    found = []
    try:
        import mypy  # noqa: F401
        found.append([sys.executable, "-m", "mypy", "--no-incremental", "--python-version", "3.11"])
    except ImportError:
        pass
    pyright = shutil.which("basedpyright") or shutil.which("pyright")
    if pyright:
        found.append([pyright])
    return found


def run(checker: list[str], folder: pathlib.Path, files: list[str]) -> subprocess.CompletedProcess:
    """The checker on `files`, with the stub as the module's (as installed: a stub package)."""
    stubs = folder / "stubs"
    shutil.copytree(STUBS, stubs / "lumetra")
    env = dict(os.environ, MYPYPATH=str(stubs))
    (folder / "pyrightconfig.json").write_text(
        '{"stubPath": "stubs", "typeCheckingMode": "standard", "reportMissingModuleSource": false}')
    return subprocess.run(checker + files, cwd=folder, env=env, capture_output=True, text=True, timeout=600)


@pytest.mark.parametrize("checker", checkers(), ids=lambda command: pathlib.Path(command[-1]).name)
def test_the_stub_accepts_valid_calls_and_refuses_invalid_ones(checker, tmp_path):
    (tmp_path / "valid.py").write_text(VALID)
    valid = run(checker, tmp_path, ["valid.py"])
    assert valid.returncode == 0, valid.stdout + valid.stderr
    files = [f"invalid_{i}.py" for i in range(len(INVALID))]
    for file, call in zip(files, INVALID):
        (tmp_path / file).write_text(f"import lumetra\n{call}\n")
    shutil.rmtree(tmp_path / "stubs")
    invalid = run(checker, tmp_path, files)
    for file, call in zip(files, INVALID):
        assert f"{file}:2" in invalid.stdout, (call, invalid.stdout)


@pytest.mark.skipif(not any("mypy" in c for command in checkers() for c in command), reason="needs mypy")
def test_the_packages_and_examples_type_check_clean(tmp_path):
    shutil.copytree(STUBS, tmp_path / "lumetra")
    env = dict(os.environ, MYPYPATH=f"{tmp_path}{os.pathsep}{ROOT / 'python'}")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--ignore-missing-imports",
                              str(ROOT / "python" / "lumetra_gym"), str(ROOT / "python" / "lumetra_cli"),
                              str(ROOT / "examples")],
                             cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_stub_docstrings_are_the_modules():
    checked = subprocess.run([sys.executable, str(ROOT / "tools" / "stub_docstrings.py"), "--check"],
                             capture_output=True, text=True)
    assert checked.returncode == 0, checked.stderr
