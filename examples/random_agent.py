"""A random agent: presses random buttons every few frames and watches a byte of RAM.

Usage: python examples/random_agent.py [CARTRIDGE] [--frames N] [--address HEX]"""

import argparse
import random

import lumetra
from lumetra_cli import demo_cartridge


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cartridge", nargs="?", default=demo_cartridge())
    parser.add_argument("--frames", type=int, default=300)
    parser.add_argument("--address", default="0x15", help="RAM address to watch (default: the demo's ship X)")
    arguments = parser.parse_args()

    nes = lumetra.NES(arguments.cartridge)
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    ram = nes.cpuMem()  # a live view: no copying, always current
    address = int(arguments.address, 0)
    rng = random.Random(1)
    seen = set()
    for frame in range(arguments.frames):
        if frame % 8 == 0:
            pad.updateInputs([rng.random() < 0.3 for _ in range(8)])
        nes.runFrame()
        seen.add(int(ram[address]))
    print(f"after {nes.frameCount()} frames RAM[${address:04X}] = {ram[address]}, "
          f"{len(seen)} different values seen")


if __name__ == "__main__":
    main()
