"""Golden runs: whole cartridges over hundreds of frames with a fixed pad script, compared with
digests recorded from an earlier build.

They guard the changes that must not change behaviour (speed work above all): every picture,
the CPU and PPU memory images and OAM after every frame, every audio block, and the cycle count
at every frame callback must come out exactly as recorded. Re-record them (run this file as a
script with --record) only when a change of behaviour is intended, and say so in the commit."""

from __future__ import annotations

import hashlib
import pathlib
import shutil
import subprocess
import sys

import pytest

import lumetra
from conftest import TESTROMS

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUTTONS = ("A", "B", "Select", "Start", "Up", "Down", "Left", "Right")

# name: (cartridge, frames, pad script {frame: buttons held from that frame on})
RUNS = {
    "workout": (ROOT / "tests" / "golden" / "workout.nes", 600,
                {100: "Start", 110: "", 150: "A+Up", 200: "Right", 260: "A+Down+Left", 300: "",
                 400: "Start+Right", 420: "A", 430: ""}),
    "demo": (ROOT / "python" / "lumetra_cli" / "demo.nes", 600,
             {60: "Right", 120: "A+Up", 200: "Left+Down", 300: "A", 310: "", 400: "Up+Right", 500: ""}),
    "nes15": (TESTROMS / "nes15-1.0.0" / "nes15-NTSC.nes", 600,
              {90: "Start", 100: "", 160: "Left", 170: "", 200: "Up", 210: "", 260: "Right", 270: "",
               320: "Down", 330: "", 400: "Left", 410: "", 460: "Up", 470: ""}),
    "spritecans": (TESTROMS / "spritecans-2011" / "spritecans.nes", 600, {}),
    "mmc3": (TESTROMS / "mmc3_test_2" / "rom_singles" / "4-scanline_timing.nes", 300, {}),
    "mmc1": (TESTROMS / "instr_test-v5" / "official_only.nes", 600, {}),
}

# Digests of each stream: picture, cpu (memory image), ppu (memory image and OAM), audio, timing
# (cycle count at every frame callback and after every runFrame).
RECORDED = {
    "workout": {
        "picture": "5161e1063d667868d0126e71ed6859cb",
        "cpu": "b1f79059d5a1b24e6d7b109175c73ff4",
        "ppu": "656fc74269be0276f37dcddf3907341b",
        "audio": "8347cbcb9aec93d41656ac1c0be41125",
        "timing": "6d78ac599346bd381b60bd1ade634216",
    },
    "demo": {
        "picture": "5b4d66ef658c658db555fac58245e213",
        "cpu": "12ffdf87d8bb6b0682748ad2a29a42b2",
        "ppu": "c1990ee2249f54662493987b5f7657d9",
        "audio": "c9f923e4006ff411645d2aab0031dd4a",
        "timing": "e4294b4772b602f935c2bab1af57a43d",
    },
    "nes15": {
        "picture": "44cb8c1687701543ac4f0d7dfc67a727",
        "cpu": "d539dfb06211ff1063e07071333eb001",
        "ppu": "d574fd4b1bbe95bef9b6c6d44a387634",
        "audio": "4c68d9c15dde25d57e41010c8335283f",
        "timing": "fbc030de1535e6d65d7585c5ed90173d",
    },
    "spritecans": {
        "picture": "a051f359648a9508cb331b46632921f8",
        "cpu": "c4da1010a3ab6ea6955f95d4d71ba591",
        "ppu": "a8021b177da601b8864073ab3ba4be28",
        "audio": "f9b0143d9cc9581acad62d2e0ee96237",
        "timing": "2b0745d2d4206cb8ff56dbedeee84d86",
    },
    "mmc3": {
        "picture": "4c9b2ac987eac0d9adb76576d41b1a1e",
        "cpu": "a8bfa41cb600a3ea0128ba535bf5597f",
        "ppu": "d21c1ed314a924a0a7490287effb798f",
        "audio": "cebe836045a2c3f0f18fe4194b1ba4c6",
        "timing": "46db0fc7f47f3a63819e43734566f551",
    },
    "mmc1": {
        "picture": "ad1a757ee1b0499b7d25d9d6f3b7c651",
        "cpu": "cc58f66d57bb2229ed0dedc443e66b8c",
        "ppu": "d921a0f1f80415061db584feb338e4f2",
        "audio": "9b732fa7361523d898c9f0ad03de882f",
        "timing": "8820c0d7dfa8fcf4e88ef0414f8c83ac",
    },
}


def pad_state(buttons: str) -> list[int]:
    held = set(buttons.split("+")) - {""}
    assert held <= set(BUTTONS), held
    return [int(name in held) for name in BUTTONS]


def golden_run(path: pathlib.Path, frames: int, script: dict[int, str]) -> dict[str, str]:
    nes = lumetra.NES(str(path))
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    streams = {name: hashlib.sha256() for name in ("picture", "cpu", "ppu", "audio", "timing")}
    nes.perFrame(lambda: streams["timing"].update(nes.cycleCount().to_bytes(8, "little")))
    for frame in range(frames):
        if frame in script:
            pad.updateInputs(pad_state(script[frame]))
        nes.runFrame()
        streams["timing"].update(nes.cycleCount().to_bytes(8, "little"))
        streams["picture"].update(nes.getImg().tobytes())
        streams["cpu"].update(nes.cpuMem().tobytes())
        streams["ppu"].update(nes.ppuMem().tobytes() + nes.OAM().tobytes())
        streams["audio"].update(nes.getAudio())
    return {name: digest.hexdigest()[:32] for name, digest in streams.items()}


@pytest.mark.parametrize("name", RUNS)
def test_golden_run_is_unchanged(name):
    path, frames, script = RUNS[name]
    if not path.exists():
        pytest.skip(f"{path} not found")
    assert golden_run(path, frames, script) == RECORDED[name]


@pytest.mark.skipif(shutil.which("ca65") is None or shutil.which("ld65") is None, reason="ca65/ld65 not installed")
def test_committed_workout_matches_a_fresh_build(tmp_path):
    golden = ROOT / "tests" / "golden"
    subprocess.run(["ca65", "-o", str(tmp_path / "workout.o"), str(golden / "workout.s")], check=True)
    subprocess.run(["ld65", "-C", str(golden / "workout.cfg"), "-o", str(tmp_path / "workout.nes"),
                    str(tmp_path / "workout.o")], check=True)
    assert (tmp_path / "workout.nes").read_bytes() == (golden / "workout.nes").read_bytes()


if __name__ == "__main__":
    if sys.argv[1:] != ["--record"]:
        sys.exit("usage: python tests/test_golden_runs.py --record")
    for name, (path, frames, script) in RUNS.items():
        if path.exists():
            streams = golden_run(path, frames, script)
            print(f'    "{name}": {{')
            for stream, digest in streams.items():
                print(f'        "{stream}": "{digest}",')
            print("    },")
