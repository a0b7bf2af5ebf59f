"""The window of render mode "human": the picture scaled up, and the sound where there is a device."""

from __future__ import annotations

import numpy as np

import lumetra


class Window:
    SCALE = 3

    def __init__(self, steps_per_second: float) -> None:
        try:
            import pygame
        except ImportError as error:
            from gymnasium.error import DependencyNotInstalled

            raise DependencyNotInstalled('render mode "human" needs pygame: pip install "lumetra[gym]"') from error

        self.pygame = pygame
        pygame.display.init()
        self.surface = pygame.display.set_mode((256 * self.SCALE, 240 * self.SCALE))
        pygame.display.set_caption("lumetra")
        self.clock = pygame.time.Clock()
        self.rate = steps_per_second
        self.channel = None
        try:  # no sound device: a silent window
            pygame.mixer.init(frequency=lumetra.SAMPLE_RATE, size=-16, channels=1)
            self.channel = pygame.mixer.Channel(0)
        except pygame.error:
            pass

    def show(self, picture: np.ndarray, audio: bytes) -> None:
        pygame = self.pygame
        pygame.event.pump()
        frame = pygame.surfarray.make_surface(picture.swapaxes(0, 1))
        pygame.transform.scale(frame, self.surface.get_size(), self.surface)
        pygame.display.flip()
        if self.channel is not None and audio:
            sound = pygame.mixer.Sound(buffer=audio)
            if self.channel.get_busy():
                self.channel.queue(sound)
            else:
                self.channel.play(sound)
        self.clock.tick(self.rate)

    def close(self) -> None:
        if self.channel is not None:
            self.pygame.mixer.quit()
        self.pygame.display.quit()
