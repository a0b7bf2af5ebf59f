"""Trains PPO (stable-baselines3) on the demo cartridge: eight consoles stepped together in C++,
84 x 84 grayscale pictures, four of them stacked, rewarded for moving the ship right.

Usage: python examples/train_ppo.py [--timesteps N] [--game GAME] [--rom ROM] [--save FILE]
(`pip install "lumetra[sb3]"` after a CPU build of torch; see the README.)"""

import argparse
from typing import Any

import numpy as np
from stable_baselines3 import PPO

import lumetra_gym
from lumetra_cli import demo_cartridge
from lumetra_gym.sb3 import SB3VecEnv

SHIP_X = 0x15  # the demo's zero-page byte of the ship's column


def progress(ram: np.ndarray, previous_ram: np.ndarray) -> np.ndarray:
    return ram[..., SHIP_X] - previous_ram[..., SHIP_X]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timesteps", type=int, default=100_000)
    parser.add_argument("--rom", default=demo_cartridge())
    parser.add_argument("--game", help="game data (a game file or integration folder) for another cartridge")
    parser.add_argument("--save", help="where to save the trained model")
    arguments = parser.parse_args()

    task = dict(game=arguments.game) if arguments.game else \
        dict(actions="simple", reward_fn=progress, title_frames=30, max_episode_steps=500)
    env = SB3VecEnv(lumetra_gym.NESVectorEnv(arguments.rom, 8, obs_type="grayscale", resize=(84, 84),
                                             frame_stack=4, **task))
    model = PPO("CnnPolicy", env, n_steps=128, batch_size=256, n_epochs=4, learning_rate=2.5e-4,
                device="cpu", verbose=1)
    model.learn(total_timesteps=arguments.timesteps)
    if arguments.save:
        model.save(arguments.save)
    observations: Any = env.reset()
    total = np.zeros(env.num_envs)
    for _ in range(100):
        actions, _ = model.predict(observations, deterministic=True)
        observations, rewards, _, _ = env.step(actions)
        total += rewards
    print(f"reward over 100 steps after training: {total.mean():.1f} a console")


if __name__ == "__main__":
    main()
