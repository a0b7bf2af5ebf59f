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
        "picture": "749e89c05a1752e3ecb60706056ce412",
        "cpu": "1e5a7813484812cae04056d96e7b0a29",
        "ppu": "656fc74269be0276f37dcddf3907341b",
        "audio": "a5586beddc119296359129e6b0b0d8ca",
        "timing": "b747380427213f3ab381f0ad64999edc",
    },
    "demo": {
        "picture": "2e4b181f237335c80ac85ca4149434e1",
        "cpu": "e673ca296e0ffa070bdc3ceb3c64c596",
        "ppu": "af8a726b9ba3828ac6d597edbef56bdd",
        "audio": "46379af268f7d4f1078e99c8d0837c01",
        "timing": "5051b78a9c36f36ab4e3ecb1da1b8cd3",
    },
    "nes15": {
        "picture": "44cb8c1687701543ac4f0d7dfc67a727",
        "cpu": "e1e266805aaa339fca8618979f3a3525",
        "ppu": "0cffc16a4810ae80114ccc4a6d5a4c0a",
        "audio": "0db30715723b4a7c11f2c021732edc36",
        "timing": "28ca5971cdf991a65c320412be4dbf2a",
    },
    "spritecans": {
        "picture": "a051f359648a9508cb331b46632921f8",
        "cpu": "c317f928d587b6fea5244741454f4816",
        "ppu": "a8021b177da601b8864073ab3ba4be28",
        "audio": "c67a6f2e88340e0973de9fe085a59606",
        "timing": "d2f7573f20c071291d4b8a9a428e8e64",
    },
    "mmc3": {
        "picture": "7e6e574908865befde0b419dde397f71",
        "cpu": "90f82b6a68edb69649d4f92252d5df86",
        "ppu": "0e15ec202807b5630b153c521cb2bf74",
        "audio": "0a9469ebc0eed27563440197e711564b",
        "timing": "c364e4f3d1045152d96eaa70381ef852",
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
