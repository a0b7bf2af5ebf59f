"""Byte look-ups in a table of 64: the vector and the wide way (where this processor has them) give
the same bytes and the same report of indexes out of the table as the plain way, at every length
and wherever an index of 64 or more sits."""

import numpy as np
import pytest

import _lumetra_internals as internals

LENGTHS = [0, 1, 31, 32, 33, 63, 64, 65, 95, 256, 1000]


def cases():
    rng = np.random.default_rng(7)
    for length in LENGTHS:
        table = rng.integers(0, 256, 64, dtype=np.uint8)
        a = rng.integers(0, 64, length, dtype=np.uint8)
        yield table, a, None
        for where in {0, length // 2, length - 1} if length else ():
            for value in (64, 0x80, 0xFF):  # the shuffle reads a set top bit unlike any other
                bad = a.copy()
                bad[where] = value
                yield table, bad, where


@pytest.mark.parametrize("way", ["plain", "vector", "wide"])
def test_look_ups_give_the_table_bytes_and_report_indexes_out_of_it(way):
    for table, a, bad in cases():
        known, out = internals.lookUpBytes(table.tolist(), a.tobytes(), way)
        assert known == (bad is None)
        if bad is None:
            assert out == table[a].tobytes()
