"""The PPU viewers as RGB pictures for files and the player: the name tables with the scroll
window, both pattern tables, the palette and the sprites."""

from __future__ import annotations

import numpy as np

SWATCH = 16  # pixels per side of a palette entry's square


def patterns(nes, palette: int = 0) -> np.ndarray:
    """Both pattern tables side by side, 128 x 256."""
    return np.concatenate([nes.patternTable(0, palette), nes.patternTable(1, palette)], axis=1)


def palette(nes) -> np.ndarray:
    """The 32 entries as squares: the background's 16 above, the sprites' 16 below."""
    swatches = nes.paletteColors().reshape(2, 16, 3)
    return swatches.repeat(SWATCH, axis=0).repeat(SWATCH, axis=1)


def sprites(nes) -> np.ndarray:
    """The 64 sprites of OAM in eight rows of eight, on the backdrop colour."""
    pictures = [sprite["picture"] for sprite in nes.sprites()]
    height = pictures[0].shape[0]
    sheet = np.empty((8 * height, 64, 3), np.uint8)
    sheet[:] = nes.paletteColors()[0]
    for index, picture in enumerate(pictures):
        cell = sheet[index // 8 * height:(index // 8 + 1) * height, index % 8 * 8:(index % 8 + 1) * 8]
        opaque = picture[:, :, 3] == 255
        cell[opaque] = picture[:, :, :3][opaque]
    return sheet


# The player's views (key V), by the name its title shows.
VIEWS = {"name tables": lambda nes: nes.nameTables(markScroll=True), "pattern tables": patterns,
         "palette": palette, "sprites": sprites}


def pictures(nes, pattern_palette: int = 0) -> dict[str, np.ndarray]:
    """Every viewer, by the name its file takes."""
    return {"nametables": nes.nameTables(markScroll=True), "patterns": patterns(nes, pattern_palette),
            "palette": palette(nes), "sprites": sprites(nes)}
