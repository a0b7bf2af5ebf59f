"""Writers for the files `lumetra run` produces: PNG pictures, animated GIFs and WAV audio.

Pure Python and NumPy, so the command needs nothing beyond the emulator's own dependencies."""

from __future__ import annotations

import struct
import wave
import zlib

import numpy as np


def write_png(path: str, picture: np.ndarray) -> None:
    """Writes an RGB picture of shape (height, width, 3)."""
    height, width, _ = picture.shape
    rows = np.concatenate([np.zeros((height, 1), np.uint8), picture.reshape(height, width * 3)], axis=1)

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n")
        file.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        file.write(chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)))
        file.write(chunk(b"IEND", b""))


def write_wav(path: str, samples: bytes, rate: int = 44100) -> None:
    """Writes mono signed 16-bit little-endian samples."""
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(rate)
        file.writeframes(samples)


def _lzw(indices: bytes, code_size: int) -> bytes:
    """GIF's variable-width LZW over palette indices, packed into bytes."""
    clear, end = 1 << code_size, (1 << code_size) + 1
    width = code_size + 1
    table = {bytes([i]): i for i in range(clear)}
    next_code = end + 1
    out = bytearray()
    bits = bit_count = 0

    def emit(code: int) -> None:
        nonlocal bits, bit_count
        bits |= code << bit_count
        bit_count += width
        while bit_count >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            bit_count -= 8

    emit(clear)
    current = b""
    for value in indices:
        candidate = current + bytes((value,))
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:  # the table is full: start afresh
            emit(clear)
            table = {bytes([i]): i for i in range(clear)}
            next_code, width = end + 1, code_size + 1
        current = bytes((value,))
    if current:
        emit(table[current])
    emit(end)
    if bit_count:
        out.append(bits & 0xFF)
    return bytes(out)


class GifWriter:
    """An animated GIF built frame by frame; every frame must use colours of `palette`."""

    def __init__(self, path: str, palette: np.ndarray, delay_cs: int):
        self.path = path
        self.delay = delay_cs
        colours = np.unique(palette.reshape(-1, 3), axis=0)
        self.size_bits = max(1, int(np.ceil(np.log2(len(colours)))))
        padded = np.zeros((1 << self.size_bits, 3), np.uint8)
        padded[: len(colours)] = colours
        self.palette = padded
        keys = colours.astype(np.uint32) @ np.array([65536, 256, 1], np.uint32)
        self.lookup = dict(zip(keys.tolist(), range(len(colours))))
        self.frames: list[bytes] = []
        self.shape: tuple[int, int] | None = None

    def add(self, picture: np.ndarray) -> None:
        self.shape = picture.shape[:2]
        keys = picture.reshape(-1, 3).astype(np.uint32) @ np.array([65536, 256, 1], np.uint32)
        unique, inverse = np.unique(keys, return_inverse=True)
        mapping = np.array([self.lookup.get(key, 0) for key in unique.tolist()], np.uint8)
        self.frames.append(mapping[inverse].tobytes())

    def close(self) -> None:
        height, width = self.shape or (1, 1)
        code_size = max(2, self.size_bits)
        with open(self.path, "wb") as file:
            file.write(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF0 | (self.size_bits - 1), 0, 0))
            file.write(self.palette.tobytes())
            file.write(b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00")  # loop forever
            for indices in self.frames:
                file.write(b"\x21\xF9\x04\x00" + struct.pack("<H", self.delay) + b"\x00\x00")
                file.write(b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0))
                data = _lzw(indices, code_size)
                file.write(bytes([code_size]))
                for start in range(0, len(data), 255):
                    block = data[start:start + 255]
                    file.write(bytes([len(block)]) + block)
                file.write(b"\x00")
            file.write(b"\x3B")
