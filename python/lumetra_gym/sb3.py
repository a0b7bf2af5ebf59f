"""A stable-baselines3 `VecEnv` over `NESVectorEnv` (the `sb3` extra): the consoles step together
in C++, and a console whose episode ends restarts at once, as that library's vector environments
do (its last observation in its info's "terminal_observation")."""

from __future__ import annotations

from typing import Any, Optional, Sequence

import numpy as np

try:
    from stable_baselines3.common.vec_env import VecEnv
except ImportError as error:  # pragma: no cover - the message is the point
    raise ImportError("lumetra_gym.sb3 needs stable-baselines3: pip install lumetra[sb3] "
                      "(with a CPU build of torch: see the README)") from error

from lumetra_gym.vector_env import NESVectorEnv


class SB3VecEnv(VecEnv):
    """`env` (an NESVectorEnv) as a stable-baselines3 VecEnv, for example
    `PPO("CnnPolicy", SB3VecEnv(NESVectorEnv(rom, 8, obs_type="grayscale", resize=(84, 84),
    obs_channel_axis=True, actions="simple")))`. Each console's info holds the game's variables
    and "TimeLimit.truncated"."""

    def __init__(self, env: NESVectorEnv) -> None:
        if not isinstance(env, NESVectorEnv):
            raise TypeError(f"SB3VecEnv takes an NESVectorEnv, not {type(env).__name__}")
        self.env = env
        super().__init__(env.num_envs, env.single_observation_space, env.single_action_space)
        self._actions: Optional[np.ndarray] = None

    def reset(self) -> np.ndarray:
        seeds = None if all(seed is None for seed in self._seeds) else self._seeds
        options = self._options[0] or None  # options are the same for every console
        observations, info = self.env.reset(seed=seeds, options=options)
        self.reset_infos = self._infos(info)
        self._reset_seeds()
        self._reset_options()
        return observations

    def step_async(self, actions: np.ndarray) -> None:
        self._actions = np.asarray(actions)

    def step_wait(self):
        observations, rewards, terminations, truncations, info = self.env.step(self._actions)
        dones = terminations | truncations
        infos = self._infos(info)
        for i in range(self.num_envs):
            infos[i]["TimeLimit.truncated"] = bool(truncations[i] and not terminations[i])
        if dones.any():
            # The finished consoles start again now; the others stay as they are.
            first, _ = self.env.reset(options={"reset_mask": dones})
            for i in np.flatnonzero(dones):
                infos[i]["terminal_observation"] = observations[i]
            observations = np.where(dones.reshape((-1,) + (1,) * (observations.ndim - 1)), first, observations)
        return observations, rewards.astype(np.float32), dones, infos

    def _infos(self, info: dict[str, Any]) -> list[dict[str, Any]]:
        return [{name: values[i].item() for name, values in info.items() if not name.startswith("_")}
                for i in range(self.num_envs)]

    def close(self) -> None:
        self.env.close()

    def get_images(self) -> Sequence[Optional[np.ndarray]]:
        images = self.env.render()
        return list(images) if images is not None else [None] * self.num_envs

    # One vector environment stands for every console: attributes and methods are its own.
    def get_attr(self, attr_name: str, indices=None) -> list[Any]:
        return [getattr(self.env, attr_name)] * len(list(self._get_indices(indices)))

    def set_attr(self, attr_name: str, value: Any, indices=None) -> None:
        setattr(self.env, attr_name, value)

    def env_method(self, method_name: str, *method_args, indices=None, **method_kwargs) -> list[Any]:
        result = getattr(self.env, method_name)(*method_args, **method_kwargs)
        return [result] * len(list(self._get_indices(indices)))

    def env_is_wrapped(self, wrapper_class, indices=None) -> list[bool]:
        return [False] * len(list(self._get_indices(indices)))
