"""A Gymnasium vector environment over a batch of consoles stepped in C++ across cores."""

from __future__ import annotations

from typing import Any, Optional, Sequence, Union

import numpy as np
from gymnasium.utils import seeding
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from lumetra_gym.options import EnvOptions, chosen_cartridge


def vector_buttons(actions: Any, table: Optional[np.ndarray], count: int) -> np.ndarray:
    """The buttons of a batch of actions for the batch's step: button bytes from indices into
    the action set, or rows of eight 0/1 states, which the batch packs (and refuses where a
    value is neither 0 nor 1) itself."""
    actions = np.asarray(actions)
    if table is None:
        if actions.shape != (count, 8):
            raise ValueError(f"the actions of MultiBinary(8) are a ({count}, 8) array of 0/1 values, "
                             f"not {actions!r}")
        if actions.dtype.kind in "biu":
            return actions
        if not ((actions == 0) | (actions == 1)).all():
            raise ValueError(f"the actions of MultiBinary(8) are 0/1 values, not {actions!r}")
        return actions.astype(np.uint8)
    if actions.shape != (count,) or not np.issubdtype(actions.dtype, np.integer) or \
            not ((actions >= 0) & (actions < len(table))).all():
        raise ValueError(f"the actions are {count} indices 0-{len(table) - 1} of the action set, not {actions!r}")
    return table[actions]


class NESVectorEnv(VectorEnv):
    """`num_envs` consoles of one cartridge stepped together on `num_threads` threads (default: one
    per core) without the interpreter lock. The options are those of NESEnv, except that
    `reward_fn(rams, previous_rams)` and `terminated_fn(rams)` get the work RAM of the whole
    batch, an (N, 2048) array, and return N values (a function written with `ram[..., address]`
    serves both). Console i behaves exactly as NESEnv seeded with seed + i given the same
    actions, whatever the thread count. Finished consoles restart on the next step (Gymnasium's
    next-step autoreset): their action is ignored and they return the first observation of
    their new episode, with reward 0."""

    metadata = {"render_modes": ["rgb_array"], "render_fps": 60, "autoreset_mode": AutoresetMode.NEXT_STEP}

    def __init__(self, rom=None, num_envs: Optional[int] = None, num_threads: Optional[int] = None,
                 render_mode: Optional[str] = None, *, rom_image: Any = None, **options: Any) -> None:
        if num_envs is None:
            raise TypeError("NESVectorEnv needs num_envs")
        if render_mode not in (None, "rgb_array"):
            raise ValueError(f"render_mode must be None or 'rgb_array', not {render_mode!r}")
        self.options = EnvOptions(chosen_cartridge(rom, rom_image), **options)
        self.render_mode = render_mode
        self._batch = self.options.batch(num_envs, num_threads, pictures=render_mode is not None)
        self.num_envs = num_envs
        self.single_observation_space = self.options.observation_space(self._batch)
        self.single_action_space = self.options.action_space()
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.action_space = batch_space(self.single_action_space, num_envs)
        self._observation_shape = (num_envs,) + self.single_observation_space.shape
        self._rams = [np.zeros((num_envs, 2048), np.uint8), np.zeros((num_envs, 2048), np.uint8)]
        self._released = np.zeros(num_envs, np.uint8)  # the buttons of a reset
        self._generators: list[Optional[np.random.Generator]] = [None] * num_envs
        self._steps = np.zeros(num_envs, np.int64)
        self._finished = np.zeros(num_envs, bool)
        self._restarting = False  # whether any console finished, to restart on the next step

    @property
    def num_threads(self) -> int:
        return self._batch.threads

    def _seed(self, seed: Union[None, int, Sequence[Optional[int]]]) -> None:
        seeds = [None] * self.num_envs if seed is None else \
            [seed + i for i in range(self.num_envs)] if isinstance(seed, int) else list(seed)
        if len(seeds) != self.num_envs:
            raise ValueError(f"give one seed or {self.num_envs} of them, not {len(seeds)}")
        for i, value in enumerate(seeds):
            if value is not None or self._generators[i] is None:
                self._generators[i], _ = seeding.np_random(value)

    def _run(self, buttons: np.ndarray, restarts: np.ndarray, restarting: bool,
             keeps: Optional[np.ndarray] = None) -> np.ndarray:
        """One step of the batch: consoles in `restarts` restart, those in `keeps` (a reset's
        others) run nothing and show what they showed, the rest step."""
        flags = noops = seeds = None
        if restarting:
            flags = restarts.astype(np.uint8)
            noops = np.zeros(self.num_envs, np.int32)
            seeds = np.zeros(self.num_envs, np.uint64)
            for i in np.flatnonzero(restarts):
                generator = self._generators[i]
                assert generator is not None  # seeded by reset, which comes first
                noops[i], seeds[i] = self.options.restart_draws(generator)
        self._rams.reverse()
        # The consoles write their observations into an array of their own for each step, which
        # the caller may keep; the RAM images are kept for the next step's rewards and copied.
        ram = self.options.obs_type == "ram"
        observations = self._rams[0] if ram else np.empty(self._observation_shape, np.uint8)
        self._batch.step(buttons, observations, self._rams[0], flags, noops, seeds,
                         None if keeps is None else keeps.astype(np.uint8))
        if restarting:
            self._rams[1][restarts] = self._rams[0][restarts]
            self._steps[restarts] = 0
        return observations.copy() if ram else observations

    def reset(self, *, seed: Union[None, int, Sequence[Optional[int]]] = None, options: Optional[dict] = None):
        self._seed(seed)
        mask = np.ones(self.num_envs, bool)
        if options and "reset_mask" in options:
            mask = np.asarray(options["reset_mask"], bool)
            if mask.shape != (self.num_envs,):
                raise ValueError(f"reset_mask must hold {self.num_envs} booleans")
        # The consoles left out of the mask stay as they are (Gymnasium's reset_mask).
        observations = self._run(self._released, mask, bool(mask.any()), None if mask.all() else ~mask)
        self._finished[mask] = False
        self._restarting = bool(self._finished.any())
        return observations, {}

    def step(self, actions):
        buttons = vector_buttons(actions, self.options.table, self.num_envs)
        restarts = self._finished
        restarting = self._restarting
        observations = self._run(buttons, restarts, restarting)
        rams, previous = self._rams
        rewards = np.zeros(self.num_envs, np.float64)
        terminations = np.zeros(self.num_envs, bool)
        if self.options.reward_fn is not None:
            rewards[:] = np.asarray(self.options.reward_fn(rams, previous), np.float64).reshape(self.num_envs)
        limit = self.options.max_episode_steps
        # A jammed CPU never runs the game again: its episode is over.
        jammed = self._batch.jammed()
        if self.options.terminated_fn is None and limit is None and not jammed.any():
            # No console finishes (nor restarts): nothing to count or keep.
            return observations, rewards, terminations, np.zeros(self.num_envs, bool), {}
        if self.options.terminated_fn is not None:
            terminations[:] = np.asarray(self.options.terminated_fn(rams), bool).reshape(self.num_envs)
        terminations |= jammed
        # Restarted consoles begin their episodes: no reward, not finished, no steps yet.
        if restarting:
            rewards[restarts] = 0.0
            terminations[restarts] = False
            self._steps[~restarts] += 1
        else:
            self._steps += 1
        truncations = np.zeros(self.num_envs, bool) if limit is None else (self._steps >= limit) & ~restarts
        self._finished = terminations | truncations
        self._restarting = bool(self._finished.any())
        return observations, rewards, terminations, truncations, {}

    def render(self):
        if self.render_mode == "rgb_array":
            return tuple(self._batch.getImg(i) for i in range(self.num_envs))
        return None
