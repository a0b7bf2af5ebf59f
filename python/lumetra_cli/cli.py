"""The `lumetra` command line: `run` headless, `play` in a window, `info` about a cartridge."""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
import time

from lumetra_cli import demo_cartridge

BUTTONS = ["A", "B", "Select", "Start", "Up", "Down", "Left", "Right"]
FRAMES_PER_SECOND = 1789773 / (89342 / 3)  # the console's own frame rate, about 60.1
GIF_FRAME_STEP = 3  # every third frame: 20 pictures per second, 5 hundredths each


class UsageError(Exception):
    """A mistake of the user's: reported on one line, exit status 2."""


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


@contextlib.contextmanager
def quiet_console_output():
    """Silences the emulator's diagnostic lines (printed by C code straight to file 1)."""
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        with open(os.devnull, "wb") as null:
            os.dup2(null.fileno(), 1)
            yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def load(path: str | None):
    import lumetra

    path = path or demo_cartridge()
    try:
        with quiet_console_output():
            return lumetra.NES(path)
    except (OSError, ValueError) as error:
        raise UsageError(f"cannot load {path}: {error}") from None


def parse_press(text: str) -> tuple[int, list[int]]:
    """FRAME:BUTTONS, for example 120:A+Right; 'none' releases every button."""
    frame, _, names = text.partition(":")
    if not frame.isdigit() or not names:
        raise argparse.ArgumentTypeError(f"expected FRAME:BUTTONS, got {text!r}")
    states = [0] * 8
    if names.lower() != "none":
        for name in names.split("+"):
            matches = [i for i, button in enumerate(BUTTONS) if button.lower() == name.strip().lower()]
            if not matches:
                raise argparse.ArgumentTypeError(f"unknown button {name!r} (buttons: {', '.join(BUTTONS)}, none)")
            states[matches[0]] = 1
    return int(frame), states


class Progress:
    """A one-line progress bar on standard error, shown once a run takes more than a moment."""

    def __init__(self, total: int):
        self.total, self.started, self.shown = total, time.perf_counter(), False

    def update(self, done: int) -> None:
        if not sys.stderr.isatty() or time.perf_counter() - self.started < 0.5:
            return
        if done % 10 and done != self.total:
            return
        filled = 30 * done // self.total
        sys.stderr.write(f"\r[{'#' * filled}{'.' * (30 - filled)}] {done}/{self.total} frames")
        sys.stderr.flush()
        self.shown = True

    def close(self) -> None:
        if self.shown:
            sys.stderr.write("\n")


def run(arguments) -> None:
    import lumetra

    from lumetra_cli.media import GifWriter, write_png, write_wav

    if arguments.frames < 1:
        raise UsageError("--frames must be at least 1")
    nes = load(arguments.cartridge)
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    presses = dict(sorted(arguments.press))
    gif = GifWriter(arguments.gif, nes.colorLookup(), 100 * GIF_FRAME_STEP // 60) if arguments.gif else None
    audio = bytearray()
    progress = Progress(arguments.frames)
    started = time.perf_counter()
    for frame in range(arguments.frames):
        if frame in presses:
            pad.updateInputs(presses[frame])
        nes.runFrame()
        audio += nes.getAudio()
        if gif and frame % GIF_FRAME_STEP == 0:
            gif.add(nes.getImg())
        progress.update(frame + 1)
    elapsed = time.perf_counter() - started
    progress.close()
    try:
        if arguments.png:
            write_png(arguments.png, nes.getImg())
        if gif:
            gif.close()
        if arguments.wav:
            write_wav(arguments.wav, bytes(audio))
    except OSError as error:
        raise UsageError(f"cannot write {error.filename}: {error.strerror}") from None
    print(f"{arguments.frames} frames in {elapsed:.2f} s: {arguments.frames / elapsed:.0f} frames per second")
    for label, path in (("picture", arguments.png), ("animation", arguments.gif), ("audio", arguments.wav)):
        if path:
            print(f"{label}: {path}")


def info(arguments) -> None:
    from lumetra_cli.cartridge_info import describe

    try:
        facts = describe(arguments.cartridge)
    except OSError as error:
        raise UsageError(f"cannot read {arguments.cartridge}: {error.strerror}") from None
    except ValueError as error:
        raise UsageError(f"{arguments.cartridge}: {error}") from None
    for label, value in facts:
        print(f"{label + ':':<11}{value}")


def play(arguments) -> None:
    try:
        from lumetra_cli import player
    except ImportError:
        raise UsageError("lumetra play needs pygame: pip install 'lumetra[play]'") from None
    player.play(load(arguments.cartridge), arguments.scale, arguments.save_dir)


def build_parser() -> Parser:
    from lumetra_cli.player_keys import KEY_HELP

    parser = Parser(prog="lumetra", description="Run NES cartridges with the lumetra emulator.")
    commands = parser.add_subparsers(dest="command", required=True, parser_class=Parser)

    run_parser = commands.add_parser("run", help="run a cartridge headless and save what it showed and played")
    run_parser.add_argument("cartridge", nargs="?", help="iNES file (default: the demo cartridge)")
    run_parser.add_argument("--frames", type=int, default=600, help="frames to run (default 600: ten seconds)")
    run_parser.add_argument("--png", metavar="FILE", help="write the last picture as PNG")
    run_parser.add_argument("--gif", metavar="FILE", help="write the run as an animated GIF (20 pictures a second)")
    run_parser.add_argument("--wav", metavar="FILE", help="write the audio as a WAV file")
    run_parser.add_argument("--press", metavar="FRAME:BUTTONS", type=parse_press, action="append", default=[],
                            help="from FRAME on hold BUTTONS (e.g. 120:A+Right, 200:none); buttons: "
                                 + ", ".join(BUTTONS))
    run_parser.set_defaults(action=run)

    play_parser = commands.add_parser("play", help="play a cartridge in a window (needs pygame)",
                                      formatter_class=argparse.RawDescriptionHelpFormatter, epilog=KEY_HELP)
    play_parser.add_argument("cartridge", nargs="?", help="iNES file (default: the demo cartridge)")
    play_parser.add_argument("--scale", type=int, default=3, help="window size as a multiple of 256 x 240")
    play_parser.add_argument("--save-dir", help="folder for save states (default: the cartridge's save folder)")
    play_parser.set_defaults(action=play)

    info_parser = commands.add_parser("info", help="print what a cartridge's header says")
    info_parser.add_argument("cartridge", help="iNES file")
    info_parser.set_defaults(action=info)
    return parser


def main(argv: list[str] | None = None) -> None:
    try:
        arguments = build_parser().parse_args(argv)
        arguments.action(arguments)
    except UsageError as error:
        print(f"lumetra: error: {error}", file=sys.stderr)
        sys.exit(2)
    except KeyboardInterrupt:
        sys.exit(130)


if __name__ == "__main__":
    main()
