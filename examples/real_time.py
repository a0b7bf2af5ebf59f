"""Lets the console run in real time on its own thread while the script watches it.

Usage: python examples/real_time.py [CARTRIDGE] [--seconds S]"""

import argparse
import time

import lumetra
from lumetra_cli import demo_cartridge


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cartridge", nargs="?", default=demo_cartridge())
    parser.add_argument("--seconds", type=float, default=2.0)
    arguments = parser.parse_args()

    nes = lumetra.NES(arguments.cartridge)
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    audio = bytearray()
    nes.start()  # runs at the console's own speed until stop()
    started = time.monotonic()
    while time.monotonic() - started < arguments.seconds:
        pad.updateInputs([0, 0, 0, 0, 0, 0, 0, 1])  # hold Right
        audio += nes.getAudio()
        picture = nes.getImgCopy()  # a consistent copy, even while the thread draws
        time.sleep(0.01)
    nes.setPaused(True)
    time.sleep(0.2)  # paused time is left out of the pacing
    nes.setPaused(False)
    nes.stop()
    print(f"{nes.frameCount()} frames in about {arguments.seconds:.1f} s of running, "
          f"{len(audio) // 2} audio samples, last picture {picture.shape}")


if __name__ == "__main__":
    main()
