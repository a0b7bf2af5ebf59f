"""Rollouts on a Ray cluster: each actor owns an NESVectorEnv (a batch of consoles stepped in C++
across its cores), collects rollouts with a given policy and returns them. The start state
travels as snapshot bytes, so every worker starts from the same point of the game.

Usage: python examples/ray_rollouts.py [--workers N] [--envs N] [--steps N] [--address ADDRESS]
Without --address a local Ray instance is started; on a cluster (`ray start --head` on one
machine, `ray start --address HEAD:6379` on the others) pass --address auto, or the head's."""

from __future__ import annotations

import argparse
import hashlib

import numpy as np
import ray

import lumetra_gym
from lumetra_cli import demo_cartridge

SHIP_X = 0x15  # the demo's zero-page byte of the ship's column


def progress(rams: np.ndarray, previous: np.ndarray) -> np.ndarray:
    return rams[..., SHIP_X].astype(np.int64) - previous[..., SHIP_X]


def right_mostly(observations: np.ndarray, generator: np.random.Generator) -> np.ndarray:
    """The policy: "Right" (action 1 of the "simple" set) mostly, anything else now and then."""
    random_actions = generator.integers(0, 7, size=len(observations))
    return np.where(generator.random(len(observations)) < 0.7, 1, random_actions)


@ray.remote
class RolloutWorker:
    def __init__(self, rom_image: bytes, start_state: bytes, num_envs: int, num_threads: int | None) -> None:
        self.env = lumetra_gym.NESVectorEnv(rom_image, num_envs, num_threads=num_threads, start_state=start_state,
                                            actions="simple", obs_type="grayscale", resize=(84, 84),
                                            reward_fn=progress, max_episode_steps=100)

    def rollout(self, seed: int, steps: int, policy=right_mostly) -> dict:
        generator = np.random.default_rng(seed)
        observations, _ = self.env.reset(seed=seed)
        rewards, dones, digest = [], [], hashlib.sha256()
        for _ in range(steps):
            observations, reward, terminated, truncated, _ = self.env.step(policy(observations, generator))
            digest.update(observations.tobytes())
            rewards.append(reward)
            dones.append(terminated | truncated)
        return {"seed": seed, "rewards": np.array(rewards), "dones": np.array(dones),
                "observations_sha256": digest.hexdigest()}


def collect(workers: int, envs: int, steps: int, threads: int | None = None) -> list[dict]:
    """Rollouts of `workers` actors (seeds 0, 1000, 2000, ...), in parallel."""
    with open(demo_cartridge(), "rb") as cartridge:
        rom_image = cartridge.read()
    start_state = lumetra_gym.title_start_state(rom_image, 30)
    actors = [RolloutWorker.remote(rom_image, start_state, envs, threads)  # type: ignore[attr-defined]
              for _ in range(workers)]
    return ray.get([actor.rollout.remote(1000 * i, steps) for i, actor in enumerate(actors)])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--envs", type=int, default=4)
    parser.add_argument("--steps", type=int, default=50)
    parser.add_argument("--threads", type=int, default=None, help="threads per worker (default: one per core)")
    parser.add_argument("--address", default=None, help="a running cluster's address, or 'auto'")
    arguments = parser.parse_args()
    ray.init(address=arguments.address, include_dashboard=False, log_to_driver=False)
    for result in collect(arguments.workers, arguments.envs, arguments.steps, arguments.threads):
        print(f"seed {result['seed']}: reward {result['rewards'].sum():.0f}, "
              f"{int(result['dones'].sum())} episodes ended, observations {result['observations_sha256'][:16]}")
    ray.shutdown()


if __name__ == "__main__":
    main()
