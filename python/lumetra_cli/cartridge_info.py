"""The facts of an iNES / NES 2.0 header, for `lumetra info`."""

from __future__ import annotations

BOARDS = {0: "NROM", 1: "MMC1", 2: "UxROM", 3: "CNROM", 4: "MMC3", 40: "NTDEC 2722"}
MIRRORING = {0: "horizontal", 1: "vertical", 2: "four-screen"}


def _nes2_size(low: int, high_nibble: int, unit: int) -> int:
    if high_nibble == 0xF:
        return (1 << (low >> 2)) * ((low & 3) * 2 + 1)
    return ((high_nibble << 8) | low) * unit


def describe(data: bytes) -> list[tuple[str, str]]:
    """(label, value) pairs; raises ValueError for data that is not an iNES image."""
    if len(data) < 16 or data[:4] != b"NES\x1a":
        raise ValueError("not an iNES cartridge image (no 'NES' header)")
    nes2 = (data[7] & 0x0C) == 0x08
    mapper = (data[7] & 0xF0) | (data[6] >> 4)
    if nes2:
        prg = _nes2_size(data[4], data[9] & 0x0F, 16384)
        chr_size = _nes2_size(data[5], data[9] >> 4, 8192)
    else:
        prg, chr_size = data[4] * 16384, data[5] * 8192
    mirroring = 2 if data[6] & 0x08 else data[6] & 1

    def kib(size: int) -> str:
        return f"{size // 1024} KiB" if size % 1024 == 0 else f"{size} bytes"

    return [
        ("mapper", f"{mapper} ({BOARDS.get(mapper, 'not supported: nothing is mapped')})"),
        ("PRG ROM", kib(prg)),
        ("CHR", kib(chr_size) + " ROM" if chr_size else "8 KiB RAM"),
        ("mirroring", MIRRORING[mirroring]),
        ("battery", "yes" if data[6] & 0x02 else "no"),
        ("trainer", "yes" if data[6] & 0x04 else "no"),
        ("NES 2.0", "yes" if nes2 else "no"),
    ]
