"""A window that plays a cartridge at the console's own speed, with sound (pygame)."""

from __future__ import annotations

import os
import time

import numpy as np
import pygame

import lumetra
from lumetra_cli.cli import FRAMES_PER_SECOND
from lumetra_cli.player_keys import PAD_KEYS


def play(nes, scale: int = 3, save_dir: str | None = None, max_frames: int | None = None) -> None:
    """Runs until the window closes (or `max_frames` frames, for tests)."""
    if save_dir:
        nes.setSaveDir(save_dir)
    pygame.mixer.pre_init(44100, -16, 1, 1024)
    pygame.init()
    screen = pygame.display.set_mode((256 * scale, 240 * scale))
    pygame.display.set_caption("lumetra")
    audio = pygame.mixer.Channel(0) if pygame.mixer.get_init() else None
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    keys = {pygame.key.key_code(name): button for name, button in PAD_KEYS.items()}
    pressed = [0] * 8
    paused = False
    frame_time = 1 / FRAMES_PER_SECOND
    next_frame = time.perf_counter()
    frames = 0
    try:
        while max_frames is None or frames < max_frames:
            for event in pygame.event.get():
                if event.type == pygame.QUIT or (event.type == pygame.KEYDOWN and event.key == pygame.K_ESCAPE):
                    return
                if event.type == pygame.KEYDOWN and event.key == pygame.K_p:
                    paused = not paused
                    pygame.display.set_caption("lumetra (paused)" if paused else "lumetra")
                elif event.type == pygame.KEYDOWN and event.key == pygame.K_F5:
                    nes.saveState(0)
                elif event.type == pygame.KEYDOWN and event.key == pygame.K_F9:
                    nes.loadState(0)
                elif event.type in (pygame.KEYDOWN, pygame.KEYUP) and event.key in keys:
                    pressed[keys[event.key]] = int(event.type == pygame.KEYDOWN)
                    pad.updateInputs(pressed)
            if not paused:
                nes.runFrame()
                frames += 1
                block = nes.getAudio()
                if block and audio is not None:
                    sound = pygame.mixer.Sound(buffer=block)
                    if audio.get_queue() is None:
                        audio.queue(sound) if audio.get_busy() else audio.play(sound)
                surface = pygame.surfarray.make_surface(np.ascontiguousarray(nes.getImg().swapaxes(0, 1)))
                screen.blit(pygame.transform.scale(surface, screen.get_size()), (0, 0))
                pygame.display.flip()
            next_frame += frame_time
            delay = next_frame - time.perf_counter()
            if delay > 0:
                time.sleep(delay)
            else:
                next_frame = time.perf_counter()  # fell behind: do not rush to catch up
    finally:
        pygame.quit()


