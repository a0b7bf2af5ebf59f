"""Runs a cartridge frame by frame and prints the frames per second reached.

Usage: python tools/fps.py [CARTRIDGE] [--frames N]
Without a cartridge the console runs its built-in empty cartridge."""

import argparse
import time

import lumetra


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cartridge", nargs="?", help="an iNES file (default: the built-in empty cartridge)")
    parser.add_argument("--frames", type=int, default=600, help="frames to run (default 600)")
    arguments = parser.parse_args()

    nes = lumetra.NES(arguments.cartridge) if arguments.cartridge else lumetra.NES()
    started = time.perf_counter()
    for _ in range(arguments.frames):
        nes.runFrame()
        nes.getImg()
    elapsed = time.perf_counter() - started
    print(f"{arguments.frames} frames in {elapsed:.3f} s: {arguments.frames / elapsed:.0f} frames per second")


if __name__ == "__main__":
    main()
