"""Grayscale observations shrunk in one pass over the picture (where the processor has AVX-512's
byte permutes and dot products) are the bytes of the conversion, pooling and resize done one after
another: for sizes the pass takes and sizes it leaves to the others, pooled or not, with pictures
whose rows hold colours it cannot look up."""

import numpy as np
import pytest

import _lumetra_internals as internals

# (84, 84): the usual; (120, 128) and (239, 256): weights across that fit once divided by their
# common divisor; (64, 64) and (200, 96): whole chunks of sixteen columns; the rest do not fit.
SIZES = [(84, 84), (120, 128), (239, 256), (64, 64), (200, 96), (1, 1), (100, 37), (240, 255)]
UNKNOWN = 0xFF  # a pixel restored from a snapshot and not drawn since: its RGB bytes count


def picture(rng, unknown_row=None):
    rgb = rng.integers(0, 256, (240, 256, 3), dtype=np.uint8)
    colours = rng.integers(0, 64, (240, 256), dtype=np.uint8)
    if unknown_row is not None:
        colours[unknown_row, 17] = UNKNOWN
    return rgb.tobytes(), colours.tobytes()


@pytest.mark.parametrize("max_pool", [True, False])
@pytest.mark.parametrize("size", SIZES)
def test_one_pass_gives_the_bytes_of_the_passes_in_turn(size, max_pool):
    rng = np.random.default_rng(size[0] * 1000 + size[1])
    passes = internals.Observation("grayscale", *size, max_pool=max_pool, wide=False)
    one_pass = internals.Observation("grayscale", *size, max_pool=max_pool, wide=True)
    assert not passes.wide
    if size == (84, 84):
        assert one_pass.wide == internals.wideShrinkAvailable()
    # Remembered, then written: all colours known; an unknown one in the remembered picture, in
    # the first, a middle and the last row of the written one; no colours at all.
    sequences = [(picture(rng), picture(rng)), (picture(rng, 100), picture(rng))]
    sequences += [(picture(rng), picture(rng, row)) for row in (0, 131, 239)]
    sequences += [(picture(rng), (picture(rng)[0], None))]
    for before, now in sequences:
        for observation in (passes, one_pass):
            observation.remember(*before)
        assert one_pass.write(*now) == passes.write(*now)
