"""Buttons and action sets: an action set is a list of button combinations, each held for a step."""

from __future__ import annotations

from typing import Iterable, Sequence, Union

import numpy as np

import lumetra

# The order of the controller's bits: bit i of a button byte is BUTTONS[i].
BUTTONS: tuple[str, ...] = lumetra.BUTTONS

# Ready action sets for games that run and jump: "right_only" moves right, with and without the
# A and B buttons; "simple" adds jumping on the spot and walking left; "complex" adds the other
# directions and running left.
PRESETS: dict[str, tuple[str, ...]] = {
    "right_only": ("", "Right", "Right+A", "Right+B", "Right+A+B"),
    "simple": ("", "Right", "Right+A", "Right+B", "Right+A+B", "A", "Left"),
    "complex": ("", "Right", "Right+A", "Right+B", "Right+A+B", "A", "Left", "Left+A", "Left+B", "Left+A+B",
                "Down", "Up"),
}

Combination = Union[str, Sequence[str]]


def button_byte(combination: Combination) -> int:
    """The button byte of a combination: "Right+A" (any case, as the command line takes it),
    ("Right", "A"), or "" / "NOOP" for none."""
    if isinstance(combination, str):
        return lumetra.buttonByte(combination)
    if not isinstance(combination, Iterable):
        raise TypeError(f"a button combination is a string like 'Right+A' or a list of button names, "
                        f"not {type(combination).__name__}")
    byte = 0
    for name in combination:
        if not isinstance(name, str) or not name.strip() or "+" in name:
            raise ValueError(f"unknown button {name!r}: the buttons are {', '.join(BUTTONS)}")
        byte |= lumetra.buttonByte(name)
    return byte


def combination_name(byte: int) -> str:
    """The name of a button byte's combination: "NOOP", or its buttons joined by "+" with the
    direction first ("Right+A")."""
    names = [name for bit, name in enumerate(BUTTONS) if byte >> bit & 1]
    return "+".join(sorted(names, key=lambda name: name in ("A", "B"))) or "NOOP"


def action_table(actions: Union[None, str, Sequence[Combination]]) -> np.ndarray | None:
    """The button byte of each action of a Discrete action set, or None for MultiBinary(8)."""
    if actions is None or (isinstance(actions, str) and actions == "all"):
        return None
    if isinstance(actions, str):
        if actions not in PRESETS:
            raise ValueError(f"unknown action preset {actions!r}: the presets are 'all', "
                             + ", ".join(repr(name) for name in PRESETS))
        actions = PRESETS[actions]
    combinations = list(actions)
    if not combinations:
        raise ValueError("an action set needs at least one button combination")
    return np.array([button_byte(combination) for combination in combinations], dtype=np.uint8)
