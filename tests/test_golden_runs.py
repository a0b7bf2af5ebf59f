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

import _lumetra_internals as li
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
    # The benchmark's games in play: a scrolling playfield every frame, splits, many sprites.
    "climb": (ROOT / "bench" / "games" / "climb.nes", 600, {100: "Right", 250: "Left", 400: "Right+A", 500: ""}),
    "runner": (ROOT / "bench" / "games" / "runner.nes", 600, {100: "Left", 250: "Right", 400: ""}),
}

# Digests of each stream: picture, cpu (memory image), ppu (memory image and OAM), audio, timing
# (cycle count at every frame callback and after every runFrame).
RECORDED = {
    "workout": {
        "picture": "ffcbedd148856fe7fd05f89ccab481d8",
        "cpu": "a0e7648ed41bc7723d6eaf88a2b7e311",
        "ppu": "b9a95255d08577549012099e04183c2c",
        "audio": "bf5cd8cadd71a126e0cb05e431159355",
        "timing": "7a8bce1480d2f7f438fc99c2f2d3b0b0",
    },
    "demo": {
        "picture": "5b4d66ef658c658db555fac58245e213",
        "cpu": "778579633152eee3aa437da74cc61963",
        "ppu": "c1990ee2249f54662493987b5f7657d9",
        "audio": "b9ca0998a83862579280a3f7309c5661",
        "timing": "6c91fb16fe02f43cf13ccb202ebf26a6",
    },
    "nes15": {
        "picture": "23245727627b30f75d898eb52698da39",
        "cpu": "ec9017f3537364a6a0ceee9958778dfa",
        "ppu": "9d5dea821c0be280ebcbaf908c82b833",
        "audio": "a5936f99deab63d3263ccf2b0510dfe9",
        "timing": "9d47b4625e19282ffc4cfab4cd609dea",
    },
    "spritecans": {
        "picture": "a051f359648a9508cb331b46632921f8",
        "cpu": "0342e54b0d4cbae2527c39b6ce6785d5",
        "ppu": "a8021b177da601b8864073ab3ba4be28",
        "audio": "af5cc7afae6aed517b4112ae2a84ff92",
        "timing": "ef45897d99bd220e67b3a1e8fe4b4508",
    },
    "mmc3": {
        "picture": "6631bf74e27466f45a0ddb8e29f2e3ed",
        "cpu": "a8f23e1d32e6cadb3ec971a5570bfc69",
        "ppu": "aeff43f7bf48e2c040b57e5089eeb86a",
        "audio": "72d78b44cb394af6ffc886f25aadc476",
        "timing": "9def2ef1cb65b77dbb0c89d9ab901be4",
    },
    "mmc1": {
        "picture": "e4a70c9954ca61e783fe0573ba79d6e2",
        "cpu": "51eb22e58f9a2f77f86348b80c965097",
        "ppu": "5e2536e506c109ceb6a14f356b29d77e",
        "audio": "9b732fa7361523d898c9f0ad03de882f",
        "timing": "1b9d8a8c1fbf58cfea44ec87cb73ff36",
    },
    "climb": {
        "picture": "452b1ce4f3b94cce04716e5ec2640cfd",
        "cpu": "aec8ca19f6e4585b1535472299082fda",
        "ppu": "043dc3d4b21db40b5828b21e3efeb922",
        "audio": "c433d727a7a2fb677980cb7b6f956b50",
        "timing": "02ed0e7a4874897ac7c3c8cbaa75dafd",
    },
    "runner": {
        "picture": "71a884587dac6bdad2c52447a870dcd7",
        "cpu": "6433a23dc8ddf1192d9efa83c6d76e08",
        "ppu": "3049d00796fc8e954daaa0492635bb28",
        "audio": "0fabf44ff0934004b51d7b72b3e47d89",
        "timing": "fb8c3ec1884d528fd7a3b10e37f564c9",
    },
}


def pad_state(buttons: str) -> list[int]:
    held = set(buttons.split("+")) - {""}
    assert held <= set(BUTTONS), held
    return [int(name in held) for name in BUTTONS]


# The pictures of every fourth frame (frames 3, 7, 11, ...), as a frame skip of 4 observes them.
OBSERVED = {
    "workout": "f2747e5f233158116ba098145c8a1663",
    "demo": "f6bf119970beb5f5f183147f6ff3dac6",
    "nes15": "f6a0e1c92b443dbcaafe5d84465311cd",
    "spritecans": "4cb1a6a7ec99000b821cb87a6454eb1f",
    "mmc3": "28380975da5bff59b155d195da0b1ef2",
    "mmc1": "88859dc8b02ba731948296ca984fa06a",
    "climb": "9694541f6c295275dfb97527af762935",
    "runner": "8a3acd55f87ce38f113ad5fadce8bfc9",
}
OBSERVED_EVERY = 4


# Every shortcut on (as a program runs), or all of them off: the console's plain model, which
# must give the same digests.
WAYS = ("shortcuts", "reference")


def golden_run(path: pathlib.Path, frames: int, script: dict[int, str], unseen: bool = False,
               way: str = "shortcuts") -> dict[str, str]:
    """The digests of a run; `unseen` runs the frames between observed ones with skipFrame, which
    leaves the "picture" stream out."""
    nes = lumetra.NES(str(path))
    li.setReference(nes, way == "reference")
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


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("name", RUNS)
def test_golden_run_is_unchanged(name, way):
    path, frames, script = RUNS[name]
    if not path.exists():
        pytest.skip(f"{path} not found")
    digests = golden_run(path, frames, script, way=way)
    assert digests.pop("observed") == OBSERVED[name]
    assert digests == RECORDED[name]


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("name", RUNS)
def test_frames_nobody_sees_change_nothing_else(name, way):
    """Three frames of four skip composing their pictures: memories, OAM, sound and timing (where
    the sprite 0 hit and overflow show) stay as recorded, and the observed pictures are those of
    the full run."""
    path, frames, script = RUNS[name]
    if not path.exists():
        pytest.skip(f"{path} not found")
    expected = {stream: digest for stream, digest in RECORDED[name].items() if stream != "picture"}
    assert golden_run(path, frames, script, unseen=True, way=way) == {**expected, "observed": OBSERVED[name]}


@pytest.mark.parametrize("name", ["workout", "demo", "nes15"])
def test_unfiltered_audio_is_the_same_without_shortcuts(name):
    """Unfiltered, each sample is the mixer's level at its tick: the timers run lazily with the
    shortcuts and tick by tick without them, and every sample must agree. (Filtered, the
    reference runs keep the lazy timers, whose order the synthesis sums in.)"""
    path, frames, script = RUNS[name]
    if not path.exists():
        pytest.skip(f"{path} not found")

    def blocks(reference: bool) -> list[bytes]:
        nes = lumetra.NES(str(path))
        li.setReference(nes, reference)
        nes.setAudioFiltering(False)
        pad = lumetra.Controller()
        nes.setController(pad, 0)
        taken = []
        for frame in range(frames // 2):
            if frame in script:
                pad.updateInputs(pad_state(script[frame]))
            nes.runFrame()
            taken.append(nes.getAudio())
        return taken

    shortcuts = blocks(False)
    assert sum(map(len, shortcuts)) > 100_000
    assert blocks(True) == shortcuts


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
