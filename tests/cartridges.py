"""Tiny cartridge images built in the tests: an iNES header plus machine code."""

from __future__ import annotations

import io

PRG_UNIT = 16384
CHR_UNIT = 8192


def header(prg_units: int = 1, chr_units: int = 0, *, mapper: int = 0, vertical: bool = False,
           battery: bool = False, trainer: bool = False, four_screen: bool = False,
           byte7: int | None = None, byte9: int = 0) -> bytes:
    """A 16-byte iNES header."""
    flags6 = (mapper & 0x0F) << 4 | vertical | battery << 1 | trainer << 2 | four_screen << 3
    flags7 = (mapper & 0xF0) if byte7 is None else byte7
    return bytes([0x4E, 0x45, 0x53, 0x1A, prg_units & 0xFF, chr_units & 0xFF, flags6, flags7, 0, byte9,
                  0, 0, 0, 0, 0, 0])


def program(code: bytes | dict[int, bytes], *, size: int = PRG_UNIT, reset: int = 0x8000,
            nmi: int | None = None, irq: int | None = None, fill: int = 0) -> bytearray:
    """PRG data whose last bytes hold the vectors.

    `code` is placed at $8000, or a dict maps CPU addresses to byte strings. The data is
    mapped from $8000 (16 KiB programs are seen again at $C000, so vectors still land)."""
    prg = bytearray([fill]) * size
    placements = code if isinstance(code, dict) else {0x8000: code}
    for address, chunk in placements.items():
        offset = (address - 0x8000) % size
        prg[offset:offset + len(chunk)] = chunk
    vectors = [nmi if nmi is not None else reset, reset, irq if irq is not None else reset]
    for i, vector in enumerate(vectors):
        prg[size - 6 + 2 * i] = vector & 0xFF
        prg[size - 5 + 2 * i] = vector >> 8
    return prg


def image(prg: bytes, chr_data: bytes = b"", **header_options) -> bytes:
    """A whole iNES image; the header counts follow the data sizes unless given."""
    header_options.setdefault("prg_units", max(1, len(prg) // PRG_UNIT))
    header_options.setdefault("chr_units", len(chr_data) // CHR_UNIT)
    return header(**header_options) + bytes(prg) + bytes(chr_data)


def numbered_banks(size: int, bank_size: int = 1024) -> bytearray:
    """Data whose every `bank_size` bytes hold the bank's own number (mod 256)."""
    return bytearray(b"".join(bytes([n & 0xFF]) * bank_size for n in range(size // bank_size)))


class ImageFile(io.BytesIO):
    """An in-memory file object with a `name`, as the NES constructor accepts."""

    def __init__(self, data: bytes, name: str = "fixture.nes"):
        super().__init__(data)
        self.name = name


def console(data: bytes, name: str = "fixture.nes", **kwargs):
    """An NES built from an in-memory image."""
    import lumetra

    return lumetra.NES(ImageFile(data, name), **kwargs)


# A program that parks: JMP to itself.
PARK = bytes([0x4C, 0x00, 0x80])
