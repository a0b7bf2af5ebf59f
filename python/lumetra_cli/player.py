"""A window that plays a cartridge at the console's own speed, with sound (pygame).

The console runs on its own real-time thread (`start`), so its pace does not depend on how fast
the window is drawn, and `stop` on the way out writes battery RAM however the player ends."""

from __future__ import annotations

import contextlib
import os
import sys
import time

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")

import numpy as np  # noqa: E402
import pygame  # noqa: E402

import lumetra  # noqa: E402
from lumetra_cli import viewers  # noqa: E402
from lumetra_cli.player_keys import PAD_KEYS  # noqa: E402

TITLE = "lumetra"
MESSAGE_SECONDS = 2.0
REDRAWS_PER_SECOND = 120  # twice the console's rate: no audio block waits long enough to be replaced
HEADLESS_DRIVERS = ("offscreen", "dummy")


class PlayerError(Exception):
    """The player cannot start; the text is one line for the user."""


@contextlib.contextmanager
def quiet_stderr():
    """Holds back what SDL and the sound libraries print straight to file 2 while they probe."""
    sys.stderr.flush()
    saved = os.dup(2)
    try:
        with open(os.devnull, "wb") as null:
            os.dup2(null.fileno(), 2)
            yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def open_window(scale: int) -> pygame.Surface:
    with quiet_stderr():
        pygame.display.init()
    # Without a window system SDL quietly picks an invisible driver; only an explicit
    # SDL_VIDEODRIVER (as tests set) may choose one.
    if pygame.display.get_driver() in HEADLESS_DRIVERS and "SDL_VIDEODRIVER" not in os.environ:
        raise PlayerError("no display to open a window on (is DISPLAY or WAYLAND_DISPLAY set?)")
    try:
        screen = pygame.display.set_mode((256 * scale, 240 * scale))
    except pygame.error as error:
        raise PlayerError(f"cannot open a window: {error}") from None
    pygame.display.set_caption(TITLE)
    return screen


def open_audio() -> pygame.mixer.Channel | None:
    """The channel sound goes to, or None (said once, on one line) when no device can be opened."""
    try:
        with quiet_stderr():
            pygame.mixer.init(lumetra.SAMPLE_RATE, -16, 1, lumetra.BLOCK_SAMPLES)
    except pygame.error as error:
        print(f"lumetra: playing without sound: {error}", file=sys.stderr)
        return None
    return pygame.mixer.Channel(0)


class Title:
    """The window title: the state (paused or not, the viewer shown) and, for a moment, what a key
    just did."""

    def __init__(self):
        self.paused, self.message, self.until, self.shown = False, "", 0.0, None
        self.view: str | None = None  # a viewer's name, or None for the picture
        self.recording = False

    def say(self, message: str) -> None:
        self.message, self.until = message, time.monotonic() + MESSAGE_SECONDS

    def show(self) -> None:
        parts = [TITLE, self.view or "", "recording" if self.recording else "", "paused" if self.paused else "",
                 self.message if time.monotonic() < self.until else ""]
        text = " - ".join(part for part in parts if part)
        if text != self.shown:
            pygame.display.set_caption(text)
            self.shown = text


def save(nes, title: Title) -> None:
    try:
        nes.saveState(0)
        title.say("saved")
    except OSError as error:
        title.say(f"cannot save: {error.strerror or error}")


def load(nes, title: Title) -> None:
    try:
        title.say("loaded" if nes.loadState(0) else "empty slot")
    except (OSError, ValueError) as error:
        title.say(f"cannot load: {error}")


def record(nes, title: Title) -> None:
    """Starts an input movie, or ends the one recording and writes it to the current folder."""
    if not nes.movieStatus()["recording"]:
        nes.recordMovie()
        title.recording = True
        return
    title.recording = False
    path = time.strftime("lumetra-%Y%m%d-%H%M%S.movie")
    try:
        nes.stopMovie(path)
        title.say(f"movie saved to {path}")
    except OSError as error:
        title.say(f"cannot save the movie: {error.strerror or error}")


def handle(event, nes, pad, pressed: list[int], keys: dict[int, int], title: Title) -> bool:
    """Acts on one event; False when it asks the player to quit."""
    if event.type == pygame.QUIT or (event.type == pygame.KEYDOWN and event.key == pygame.K_ESCAPE):
        return False
    if event.type == pygame.KEYDOWN and event.key == pygame.K_p:
        title.paused = not title.paused
        nes.setPaused(title.paused)
    elif event.type == pygame.KEYDOWN and event.key == pygame.K_v:
        views = [None, *viewers.VIEWS]
        title.view = views[(views.index(title.view) + 1) % len(views)]
    elif event.type == pygame.KEYDOWN and event.key == pygame.K_m:
        record(nes, title)
    elif event.type == pygame.KEYDOWN and event.key == pygame.K_F5:
        save(nes, title)
    elif event.type == pygame.KEYDOWN and event.key == pygame.K_F9:
        load(nes, title)
    elif event.type in (pygame.KEYDOWN, pygame.KEYUP) and event.key in keys:
        pressed[keys[event.key]] = int(event.type == pygame.KEYDOWN)
        pad.updateInputs(pressed)
    return True


def play(nes, scale: int = 3, save_dir: str | None = None) -> None:
    """Runs until the window is closed, Esc is pressed or the process is interrupted."""
    if save_dir is not None and not (os.path.isdir(save_dir) and nes.setSaveDir(save_dir)):
        raise PlayerError(f"--save-dir {save_dir} is not a folder")
    try:
        screen = open_window(scale)
        audio = open_audio()
        pad = lumetra.Controller()
        nes.setController(pad, 0)
        keys = {pygame.key.key_code(name): button for name, button in PAD_KEYS.items()}
        pressed, title, clock = [0] * 8, Title(), pygame.time.Clock()
        nes.start()
        try:
            while all(handle(event, nes, pad, pressed, keys, title) for event in pygame.event.get()):
                block = nes.getAudio()
                if block and audio is not None and audio.get_queue() is None:
                    sound = pygame.mixer.Sound(buffer=block)
                    audio.queue(sound) if audio.get_busy() else audio.play(sound)
                shown = nes.getImgCopy() if title.view is None else viewers.VIEWS[title.view](nes)
                height, width = shown.shape[:2]
                picture = pygame.image.frombuffer(np.ascontiguousarray(shown).tobytes(), (width, height), "RGB")
                screen.blit(pygame.transform.scale(picture, screen.get_size()), (0, 0))
                pygame.display.flip()
                title.show()
                clock.tick(REDRAWS_PER_SECOND)
        finally:
            nes.stop()  # writes battery RAM
    finally:
        pygame.quit()
