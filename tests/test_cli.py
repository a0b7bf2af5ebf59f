"""The `lumetra` command, the demo cartridge and the example scripts."""

from __future__ import annotations

import os
import pathlib
import shutil
import struct
import subprocess
import sys
import wave
import zlib

import numpy as np
import pytest

import lumetra
from lumetra_cli import cli, demo_cartridge

ROOT = pathlib.Path(__file__).resolve().parents[1]


def run_cli(*arguments: str) -> tuple[int, str, str]:
    completed = subprocess.run([sys.executable, "-m", "lumetra_cli", *arguments], capture_output=True, text=True,
                               timeout=300)
    return completed.returncode, completed.stdout, completed.stderr


def read_png(path) -> np.ndarray:
    data = pathlib.Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    position, chunks = 8, {}
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        assert struct.unpack(">I", data[position + 8 + length:position + 12 + length])[0] == zlib.crc32(kind + body)
        chunks.setdefault(kind, b"")
        chunks[kind] += body
        position += 12 + length
    width, height = struct.unpack(">II", chunks[b"IHDR"][:8])
    rows = np.frombuffer(zlib.decompress(chunks[b"IDAT"]), np.uint8).reshape(height, 1 + width * 3)
    assert not rows[:, 0].any()  # no row filters
    return rows[:, 1:].reshape(height, width, 3)


def lzw_decode(data: bytes, code_size: int) -> list[int]:
    clear, end = 1 << code_size, (1 << code_size) + 1
    width, position, table, previous, out = code_size + 1, 0, None, None, []
    while True:
        code = 0
        for bit in range(width):
            code |= ((data[(position + bit) // 8] >> ((position + bit) % 8)) & 1) << bit
        position += width
        if code == clear:
            table, width, previous = [[i] for i in range(clear)] + [[], []], code_size + 1, None
            continue
        if code == end:
            return out
        entry = table[code] if code < len(table) else table[previous] + table[previous][:1]
        out += entry
        if previous is not None and len(table) < 4096:
            table.append(table[previous] + entry[:1])
        previous = code
        if len(table) == (1 << width) and width < 12:
            width += 1


def read_gif(path) -> list[np.ndarray]:
    data = pathlib.Path(path).read_bytes()
    assert data[:6] == b"GIF89a"
    width, height, flags = struct.unpack("<HHB", data[6:11])
    palette = np.frombuffer(data[13:13 + 3 * (2 << (flags & 7))], np.uint8).reshape(-1, 3)
    position, frames = 13 + 3 * (2 << (flags & 7)), []
    while data[position] != 0x3B:
        if data[position] == 0x21:  # extension: skip its blocks
            position += 2
            while data[position]:
                position += 1 + data[position]
            position += 1
            continue
        assert data[position] == 0x2C
        position += 10
        code_size, position, body = data[position], position + 1, b""
        while data[position]:
            body += data[position + 1:position + 1 + data[position]]
            position += 1 + data[position]
        position += 1
        frames.append(palette[np.array(lzw_decode(body, code_size), np.uint8)].reshape(height, width, 3))
    return frames


def test_run_writes_picture_animation_and_audio(tmp_path):
    png, gif, wav = tmp_path / "last.png", tmp_path / "run.gif", tmp_path / "run.wav"
    status, out, err = run_cli("run", "--frames", "61", "--png", str(png), "--gif", str(gif), "--wav", str(wav),
                               "--press", "30:Right+A")
    assert status == 0, err
    assert "61 frames in" in out and "frames per second" in out

    # The same run in this process shows the same pictures.
    nes = lumetra.NES(demo_cartridge())
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    pictures = []
    for frame in range(61):
        if frame == 30:
            pad.updateInputs([1, 0, 0, 0, 0, 0, 0, 1])
        nes.runFrame()
        pictures.append(nes.getImg().copy())
    assert (read_png(png) == pictures[-1]).all()
    frames = read_gif(gif)
    assert len(frames) == 21 and all((frames[i] == pictures[3 * i]).all() for i in (0, 10, 20))
    with wave.open(str(wav)) as audio:
        assert (audio.getnchannels(), audio.getsampwidth(), audio.getframerate()) == (1, 2, 44100)
        assert audio.getnframes() % 1024 == 0 and audio.getnframes() >= 1024 * 40


@pytest.mark.parametrize("arguments, message", [
    (["run", "missing.nes"], "cannot load missing.nes"),
    (["run", "--press", "soon:A"], "expected FRAME:BUTTONS"),
    (["run", "--press", "5:Jump"], "unknown button"),
    (["run", "--frames", "0"], "--frames must be at least 1"),
    (["run", "--frames", "1", "--png", "no/such/folder/x.png"], "cannot write"),
    (["info", "missing.nes"], "cannot read missing.nes"),
    (["bogus"], "invalid choice"),
])
def test_mistakes_give_one_line_and_status_2(arguments, message, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "notes.txt").write_text("not a cartridge")
    status, out, err = run_cli(*arguments)
    assert status == 2 and message in err and len(err.strip().splitlines()) == 1, err
    assert "Traceback" not in err


def test_a_file_that_is_not_a_cartridge(tmp_path):
    bad = tmp_path / "notes.nes"
    bad.write_text("hello")
    for command in ("run", "info"):
        status, _, err = run_cli(command, str(bad))
        assert status == 2 and len(err.strip().splitlines()) == 1


def test_info_reports_the_header(capsys):
    cli.main(["info", demo_cartridge()])
    out = capsys.readouterr().out
    assert "0 (NROM)" in out and "16 KiB" in out and "vertical" in out and "NES 2.0:   no" in out


def test_play_runs_headless_with_dummy_drivers(monkeypatch):
    pygame = pytest.importorskip("pygame")
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")
    monkeypatch.setenv("SDL_AUDIODRIVER", "dummy")
    from lumetra_cli import player

    nes = lumetra.NES(demo_cartridge())
    player.play(nes, scale=1, max_frames=5)
    assert nes.frameCount() == 5
    del pygame


def test_help_lists_the_play_keys():
    status, out, _ = run_cli("play", "--help")
    assert status == 0 and "F5 / F9" in out and "arrows" in out


@pytest.mark.parametrize("script, arguments", [
    ("random_agent.py", ["--frames", "30"]),
    ("record_gif.py", ["--seconds", "0.2", "--out", "clip.gif"]),
    ("real_time.py", ["--seconds", "0.3"]),
])
def test_examples_run(script, arguments, tmp_path):
    completed = subprocess.run([sys.executable, str(ROOT / "examples" / script), *arguments], cwd=tmp_path,
                               capture_output=True, text=True, timeout=120)
    assert completed.returncode == 0, completed.stderr


@pytest.mark.skipif(shutil.which("ca65") is None or shutil.which("ld65") is None, reason="ca65/ld65 not installed")
def test_committed_demo_matches_a_fresh_build(tmp_path):
    subprocess.run([sys.executable, str(ROOT / "tools" / "chr_from_text.py"), str(ROOT / "demo" / "graphics.txt"),
                    str(tmp_path / "graphics.chr"), str(tmp_path / "graphics.inc")], check=True)
    subprocess.run(["ca65", "-I", str(tmp_path), "--bin-include-dir", str(tmp_path), "-o", str(tmp_path / "demo.o"),
                    str(ROOT / "demo" / "demo.s")], check=True)
    subprocess.run(["ld65", "-C", str(ROOT / "demo" / "nrom.cfg"), "-o", str(tmp_path / "demo.nes"),
                    str(tmp_path / "demo.o")], check=True)
    assert (tmp_path / "demo.nes").read_bytes() == pathlib.Path(demo_cartridge()).read_bytes()
