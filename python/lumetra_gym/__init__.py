"""Gymnasium environments on lumetra: NESEnv (one console, "lumetra/NES-v0") and NESVectorEnv
(a batch of consoles stepped in C++ across cores, for gymnasium.make_vec with
vectorization_mode="vector_entry_point")."""

from __future__ import annotations

try:
    import gymnasium
except ImportError as error:
    raise ImportError('lumetra_gym needs Gymnasium: pip install "lumetra[gym]"') from error

from lumetra_gym.actions import BUTTONS, PRESETS, button_byte
from lumetra_gym.env import NESEnv
from lumetra_gym.game import Game, GameDataError, Variable, list_games, load_game
from lumetra_gym.start import title_start_state
from lumetra_gym.vector_env import NESVectorEnv

ENV_ID = "lumetra/NES-v0"

__all__ = ["BUTTONS", "ENV_ID", "Game", "GameDataError", "NESEnv", "NESVectorEnv", "PRESETS", "Variable",
           "button_byte", "list_games", "load_game", "register_envs", "title_start_state"]


def register_envs() -> None:
    """Registers "lumetra/NES-v0" with Gymnasium (done on import: `import lumetra_gym`, or the
    id "lumetra_gym:lumetra/NES-v0", which makes Gymnasium import it)."""
    if ENV_ID not in gymnasium.registry:
        gymnasium.register(id=ENV_ID, entry_point="lumetra_gym.env:NESEnv",
                           vector_entry_point="lumetra_gym.vector_env:NESVectorEnv")


register_envs()
