"""The options both environments take, checked once and turned into what they build from."""

from __future__ import annotations

import numbers
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence, Union

import numpy as np
from gymnasium import spaces

import lumetra
from lumetra_gym.actions import Combination, action_table
from lumetra_gym.start import Cartridge, title_start_state

OBSERVATION_TYPES = ("rgb", "grayscale", "ram")
RAM_BYTES = 2048


def _whole(name: str, value: Any, lowest: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < lowest:
        raise ValueError(f"{name} must be a whole number, {lowest} or more, not {value!r}")
    return int(value)


def chosen_cartridge(rom: Optional[Cartridge], rom_image: Any) -> Cartridge:
    """The cartridge given by position (a path, or the image's bytes) or by the keyword `rom_image`
    (the image's bytes: bytes, bytearray, memoryview or a NumPy array), as lumetra.NES takes it."""
    if rom_image is None:
        if rom is None:
            raise TypeError("an environment needs a cartridge: rom (a path or the image's bytes) or rom_image=")
        return rom
    if rom is not None:
        raise TypeError("an environment takes one cartridge: rom or rom_image=, not both")
    if isinstance(rom_image, str):
        raise TypeError("rom_image must be the bytes of an image, not str (a path goes as rom)")
    try:
        return bytes(memoryview(rom_image))
    except TypeError:
        raise TypeError(f"rom_image must be the bytes of an image, not {type(rom_image).__name__}") from None


@dataclass
class EnvOptions:
    """Everything an environment is built from; see NESEnv for what each option means."""

    rom: Cartridge
    frame_skip: int = 4
    max_pool: bool = True
    obs_type: str = "rgb"
    resize: Optional[tuple[int, int]] = None
    repeat_action_probability: float = 0.25
    actions: Union[None, str, Sequence[Combination]] = None
    reward_fn: Optional[Callable[[np.ndarray, np.ndarray], Any]] = None
    terminated_fn: Optional[Callable[[np.ndarray], Any]] = None
    start_state: Optional[bytes] = None
    title_frames: int = 0
    title_press: Optional[Combination] = None
    noop_max: int = 0
    max_episode_steps: Optional[int] = None

    def __post_init__(self) -> None:
        self.frame_skip = _whole("frame_skip", self.frame_skip, 1)
        if self.obs_type not in OBSERVATION_TYPES:
            raise ValueError(f"obs_type must be one of {', '.join(map(repr, OBSERVATION_TYPES))}, "
                             f"not {self.obs_type!r}")
        if self.resize is not None:
            if len(tuple(self.resize)) != 2:
                raise ValueError(f"resize is (height, width), not {self.resize!r}")
            height, width = (_whole("resize", size, 1) for size in self.resize)
            if height > 240 or width > 256:
                raise ValueError(f"resize only shrinks the 240 x 256 picture, not to {height} x {width}")
            self.resize = (height, width)
        probability = self.repeat_action_probability
        if not isinstance(probability, numbers.Real) or not 0.0 <= probability <= 1.0:
            raise ValueError(f"repeat_action_probability must be between 0 and 1, not {probability!r}")
        self.table: Optional[np.ndarray] = action_table(self.actions)
        for name in ("reward_fn", "terminated_fn"):
            if getattr(self, name) is not None and not callable(getattr(self, name)):
                raise TypeError(f"{name} must be callable or None")
        self.noop_max = _whole("noop_max", self.noop_max, 0)
        if self.max_episode_steps is not None:
            self.max_episode_steps = _whole("max_episode_steps", self.max_episode_steps, 1)
        self.title_frames = _whole("title_frames", self.title_frames, 0)
        if self.start_state is not None:
            if self.title_frames or self.title_press is not None:
                raise ValueError("give either start_state or title_frames/title_press, not both")
            if not isinstance(self.start_state, (bytes, bytearray)):
                raise TypeError("start_state must be the bytes of a snapshot (NES.getState())")

    def batch(self, count: int, threads: Optional[int], audio: bool = False,
              pictures: bool = False) -> lumetra.NESBatch:
        """The consoles, restarting from the start state; with sound only if `audio`, with RGB
        pictures only if `pictures` or the observation is RGB."""
        batch = lumetra.NESBatch(self.rom, count, threads=threads, frame_skip=self.frame_skip,
                                 observation=self.obs_type, size=self.resize, max_pool=self.max_pool,
                                 repeat_probability=self.repeat_action_probability, audio=audio,
                                 pictures=pictures)
        if self.start_state is not None:
            batch.setStartState(bytes(self.start_state))
        elif self.title_frames or self.title_press is not None:
            batch.setStartState(title_start_state(self.rom, self.title_frames, self.title_press))
        return batch

    def observation_space(self, batch: lumetra.NESBatch) -> spaces.Box:
        return spaces.Box(0, 255, shape=batch.observation_shape, dtype=np.uint8)

    def action_space(self) -> spaces.Space:
        return spaces.MultiBinary(8) if self.table is None else spaces.Discrete(len(self.table))

    def restart_draws(self, generator: np.random.Generator) -> tuple[int, int]:
        """What an episode's start draws from the environment's generator: its no-op frames, then
        the seed of the stream its sticky actions are drawn from."""
        noops = int(generator.integers(0, self.noop_max + 1)) if self.noop_max else 0
        return noops, int(generator.integers(0, 2**64, dtype=np.uint64))
