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
        "picture": "8f934bfbf81e00a90943691820dc32c1",
        "cpu": "54adeead6b69e6cc94d049d1a8ed55dc",
        "ppu": "b100d98ffc17ec9696ff253a48b92e27",
        "audio": "8b333efdce70db93204dd3530881e251",
        "timing": "34a2b149539638102e86bb51512a7ee8",
    },
    "demo": {
        "picture": "5b4d66ef658c658db555fac58245e213",
        "cpu": "7f6d3e9e1132eb8fcf1d48abe4bc6cfd",
        "ppu": "c1990ee2249f54662493987b5f7657d9",
        "audio": "d7943af9e62acceb9303715932c65ff0",
        "timing": "a23f2f5705fd302360609d385ce77f2c",
    },
    "nes15": {
        "picture": "44cb8c1687701543ac4f0d7dfc67a727",
        "cpu": "1dd5b80a61298ab1fc6dfe28005e5173",
        "ppu": "3e4669c0d246635ebe2b9384b04be615",
        "audio": "e6085eb65a6a10368b38e713e000366b",
        "timing": "8406f5a97c18bceeea812db91a0e122e",
    },
    "spritecans": {
        "picture": "a051f359648a9508cb331b46632921f8",
        "cpu": "0342e54b0d4cbae2527c39b6ce6785d5",
        "ppu": "a8021b177da601b8864073ab3ba4be28",
        "audio": "46c4bf12a11049bcf5617e34f8e556ed",
        "timing": "0ceeb27c64f2db2b811d5d8689eb405f",
    },
    "mmc3": {
        "picture": "7e6e574908865befde0b419dde397f71",
        "cpu": "ff4d375ed24a1c76c05944f57285c14c",
        "ppu": "0e15ec202807b5630b153c521cb2bf74",
        "audio": "0a9469ebc0eed27563440197e711564b",
        "timing": "0fabe890ea4c6b200fe947de81493867",
    },
    "mmc1": {
        "picture": "0943099cc891124784bd2d3a554d3253",
        "cpu": "cc5e082cf80f4519458307ed05c3426a",
        "ppu": "c2020090e9beab47a41a99b35f2ad070",
        "audio": "9b732fa7361523d898c9f0ad03de882f",
        "timing": "d039d4ce99ac2aafc735661699915a43",
    },
}


def pad_state(buttons: str) -> list[int]:
    held = set(buttons.split("+")) - {""}
    assert held <= set(BUTTONS), held
    return [int(name in held) for name in BUTTONS]


# The pictures of every fourth frame (frames 3, 7, 11, ...), as a frame skip of 4 observes them.
OBSERVED = {
    "workout": "ccbcb400af2bd6421cef82b9955bd5ab",
    "demo": "f6bf119970beb5f5f183147f6ff3dac6",
    "nes15": "29241e2d267397653dfe207c8c099e3a",
    "spritecans": "4cb1a6a7ec99000b821cb87a6454eb1f",
    "mmc3": "65d302651d86fc7f6ad9b72779aa783f",
    "mmc1": "18c8fe2d0b4789d0e93d0b0e11326d49",
}
OBSERVED_EVERY = 4


def golden_run(path: pathlib.Path, frames: int, script: dict[int, str], unseen: bool = False) -> dict[str, str]:
    """The digests of a run; `unseen` runs the frames between observed ones with skipFrame, which
    leaves the "picture" stream out."""
    nes = lumetra.NES(str(path))
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    streams = {name: hashlib.sha256() for name in ("picture", "cpu", "ppu", "audio", "timing", "observed")}
    nes.perFrame(lambda: streams["timing"].update(nes.cycleCount().to_bytes(8, "little")))
    for frame in range(frames):
        if frame in script:
            pad.updateInputs(pad_state(script[frame]))
        observed = frame % OBSERVED_EVERY == OBSERVED_EVERY - 1
        nes.runFrame() if observed or not unseen else nes.skipFrame()
        streams["timing"].update(nes.cycleCount().to_bytes(8, "little"))
        streams["picture"].update(nes.getImg().tobytes())
        if observed:
            streams["observed"].update(nes.getImg().tobytes())
        streams["cpu"].update(nes.cpuMem().tobytes())
        streams["ppu"].update(nes.ppuMem().tobytes() + nes.OAM().tobytes())
        streams["audio"].update(nes.getAudio())
    digests = {name: digest.hexdigest()[:32] for name, digest in streams.items()}
    if unseen:
        del digests["picture"]
    return digests


@pytest.mark.parametrize("name", RUNS)
def test_golden_run_is_unchanged(name):
    path, frames, script = RUNS[name]
    if not path.exists():
        pytest.skip(f"{path} not found")
    digests = golden_run(path, frames, script)
    assert digests.pop("observed") == OBSERVED[name]
    assert digests == RECORDED[name]


@pytest.mark.parametrize("name", RUNS)
def test_frames_nobody_sees_change_nothing_else(name):
    """Three frames of four skip composing their pictures: memories, OAM, sound and timing (where
    the sprite 0 hit and overflow show) stay as recorded, and the observed pictures are those of
    the full run."""
    path, frames, script = RUNS[name]
    if not path.exists():
        pytest.skip(f"{path} not found")
    expected = {stream: digest for stream, digest in RECORDED[name].items() if stream != "picture"}
    assert golden_run(path, frames, script, unseen=True) == {**expected, "observed": OBSERVED[name]}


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
    observed = {}
    for name, (path, frames, script) in RUNS.items():
        if path.exists():
            streams = golden_run(path, frames, script)
            observed[name] = streams.pop("observed")
            print(f'    "{name}": {{')
            for stream, digest in streams.items():
                print(f'        "{stream}": "{digest}",')
            print("    },")
    print("OBSERVED = {")
    for name, digest in observed.items():
        print(f'    "{name}": "{digest}",')
    print("}")
