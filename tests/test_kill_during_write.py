"""Persistence under faults: a process killed at a random moment while it rewrites a save state or
the battery file never leaves a torn file: the file always holds one whole write, the old one or
the new one, and what it leaves unfinished is cleared by the next write. LUMETRA_KILL_TRIALS sets the number of kills per file (default 10)."""

from __future__ import annotations

import os
import pathlib
import random
import re
import subprocess
import sys
import time

import pytest

TRIALS = int(os.environ.get("LUMETRA_KILL_TRIALS", "10"))
STATE_BYTES = 82189
MEMORY = slice(13, 81933)  # the two memory images in a state file

# Rewrites the file over and over, each time from memory filled with the other of two bytes, so
# that a file mixing two writes, or cut short, shows at once.
WRITER = r"""
import itertools, sys
sys.path.insert(0, sys.argv[2])
from cartridges import PARK, console, image, program
nes = console(image(program(PARK), battery=True))
for count in itertools.count():
    value = 0x55 if count % 2 else 0xAA
    nes.cpuMem()[:] = value
    nes.ppuMem()[:] = value
    if sys.argv[1] == "state":
        nes.saveState(1)
    else:
        try:
            nes.stop()  # writes battery RAM; there is no run thread to end
        except RuntimeError:
            pass
    if count == 1:
        print("writing", flush=True)
"""


@pytest.mark.parametrize("kind, file, whole", [
    ("state", "1", lambda data: len(data) == STATE_BYTES and len(set(data[MEMORY])) == 1),
    ("battery", "ram", lambda data: len(data) == 8192 and len(set(data)) == 1),
])
def test_a_writer_killed_at_any_moment_leaves_a_whole_file(kind, file, whole, tmp_path):
    tests = pathlib.Path(__file__).parent
    environment = dict(os.environ, XDG_DATA_HOME=str(tmp_path / "data"))
    target = tmp_path / "data" / "lumetra" / "fixture" / file
    generator = random.Random(kind)
    interrupted = 0
    for _ in range(TRIALS):
        writer = subprocess.Popen([sys.executable, "-c", WRITER, kind, str(tests)], env=environment,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        for line in writer.stdout:  # past the console's own lines
            if line == "writing\n":
                break
        else:
            pytest.fail("the writer ended before writing")
        # A kill lands anywhere in the loop; most of its time goes to writing the file.
        time.sleep(generator.uniform(0, 0.02))
        writer.kill()
        writer.wait()
        writer.stdout.close()
        assert whole(target.read_bytes()), f"torn {file} after a kill"
        # A killed writer may leave its unfinished copy beside the file, under a name nobody could
        # guess; the next writer's first write removed those of the writers killed before.
        leftovers = [path.name for path in target.parent.iterdir() if path.name != file]
        assert all(re.fullmatch(rf"{file}\.tmp-{writer.pid}-[0-9a-f]{{16}}", name) for name in leftovers), leftovers
        interrupted += len(leftovers)
    print(f"\n{kind}: {TRIALS} kills, {interrupted} of them in the middle of a write")
