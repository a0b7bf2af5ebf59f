"""An agent loop on the demo cartridge: the reward is the ship's progress to the right, read
from the cartridge's RAM, and an episode ends when the ship reaches the right edge.

Usage: python examples/gym_agent.py [--episodes N] [--steps N] [--render]"""

import argparse

import gymnasium
import numpy as np

import lumetra_gym  # registers "lumetra/NES-v0"
from lumetra_cli import demo_cartridge

SHIP_X = 0x15  # the demo's zero-page byte of the ship's column


def progress(ram: np.ndarray, previous_ram: np.ndarray) -> np.ndarray:
    # The work RAM comes as int32 (consoles, 2048): a step left comes out negative.
    return ram[..., SHIP_X] - previous_ram[..., SHIP_X]


def at_right_edge(ram: np.ndarray) -> bool:
    return bool(ram[..., SHIP_X] >= 240)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--episodes", type=int, default=2)
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--render", action="store_true", help="show a window at 60 frames per second")
    arguments = parser.parse_args()

    env = gymnasium.make(lumetra_gym.ENV_ID, rom=demo_cartridge(), actions="simple", obs_type="grayscale",
                         resize=(84, 84), title_frames=30, reward_fn=progress, terminated_fn=at_right_edge,
                         max_episode_steps=arguments.steps, render_mode="human" if arguments.render else None)
    actions = env.action_space
    assert isinstance(actions, gymnasium.spaces.Discrete)
    for episode in range(arguments.episodes):
        observation, _ = env.reset(seed=episode)
        total, steps, done = 0.0, 0, False
        while not done:
            # Mostly "Right", sometimes something else: a policy that learns nothing but moves.
            rng = env.unwrapped.np_random
            action = 1 if rng.random() < 0.8 else int(rng.integers(actions.n))
            observation, reward, terminated, truncated, _ = env.step(action)
            total += float(reward)
            steps += 1
            done = terminated or truncated
        print(f"episode {episode}: {steps} steps, reward {total:.0f}, "
              f"{'reached the edge' if terminated else 'time limit'}, observation {observation.shape}")
    env.close()


if __name__ == "__main__":
    main()
