"""Game data: where a game keeps its numbers in work RAM, what an agent is rewarded for, when an
episode ends, where it starts and which buttons it may press.

Two forms are read. A lumetra game file (`<name>.toml`, format in the README's "Game data"), and
the integration folders agent builders already keep for other tools (`<Game>-Nes/` holding
`data.json`, `scenario.json`, `metadata.json` and `rom.sha`), read as they are. Everything is
evaluated on the (consoles, 2048) work-RAM arrays the batch writes, for all consoles at once."""

from __future__ import annotations

import hashlib
import json
import os
import re
import tomllib
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Optional, Sequence, Union

import numpy as np

from lumetra import RAM_BYTES
from lumetra_gym.actions import BUTTONS, Combination, action_table

RAM_END = 0x2000  # the 2 KiB of work RAM appear four times in $0000-$1FFF

KINDS = ("unsigned", "signed", "bcd", "digits")
ORDERS = ("little", "big", "<>", "><")
# Each test gives 1 or 0 (sign: -1, 0 or 1) for every console's value.
OPS: dict[str, Callable[[np.ndarray, int], np.ndarray]] = {
    "nonzero": lambda v, r: v != 0,
    "zero": lambda v, r: v == 0,
    "positive": lambda v, r: v > 0,
    "negative": lambda v, r: v < 0,
    "sign": lambda v, r: np.sign(v),
    "equal": lambda v, r: v == r,
    "not-equal": lambda v, r: v != r,
    "less-than": lambda v, r: v < r,
    "greater-than": lambda v, r: v > r,
    "less-or-equal": lambda v, r: v <= r,
    "greater-or-equal": lambda v, r: v >= r,
}
MEASUREMENTS = ("delta", "absolute")
PathLike = Union[str, "os.PathLike[str]"]
# How the integration folders name a type: byte order, format, byte count ("<u2", ">n6", "|i1").
INTEGRATION_TYPE = re.compile(r"^(<>|><|[<>|=])([uidn])(\d+)$")
INTEGRATION_ORDERS = {"<": "little", "=": "little", "|": "little", ">": "big", "<>": "<>", "><": "><"}
INTEGRATION_KINDS = {"u": "unsigned", "i": "signed", "d": "bcd", "n": "digits"}


class GameDataError(ValueError):
    """Game data that cannot be used: the message names the file and the entry."""


def _fail(where: str, message: str) -> GameDataError:
    return GameDataError(f"{where}: {message}")


@dataclass(frozen=True)
class Variable:
    """A number the game keeps in work RAM: `size` bytes from CPU address `address` in byte
    `order` ("little", "big", or for four bytes "<>": 16-bit halves low half first, each stored
    high byte first, "><": high half first, each low byte first), read as `kind`: "unsigned",
    "signed" (two's complement), "bcd" (two decimal digits a byte) or "digits" (one decimal
    digit a byte, in the low four bits)."""

    address: int
    size: int = 1
    order: str = "little"
    kind: str = "unsigned"

    def check(self, where: str) -> None:
        if isinstance(self.size, bool) or not isinstance(self.size, int) or not 1 <= self.size <= 8:
            raise _fail(where, f"size is 1-8 bytes, not {self.size!r}")
        if isinstance(self.address, bool) or not isinstance(self.address, int) or \
                not 0 <= self.address <= RAM_END - self.size:
            raise _fail(where, f"address {self.address!r} is not in work RAM ($0000-$07FF, seen again up "
                               f"to $1FFF) with its {self.size} byte(s)")
        if self.kind == "unsigned" and self.size == 8:
            raise _fail(where, "an unsigned variable has at most 7 bytes (values are 64-bit signed)")
        if self.order not in ORDERS:
            raise _fail(where, f"order is one of {', '.join(map(repr, ORDERS))}, not {self.order!r}")
        if self.order in ("<>", "><") and self.size != 4:
            raise _fail(where, f"order {self.order!r} is for four bytes, not {self.size}")
        if self.kind not in KINDS:
            raise _fail(where, f"kind is one of {', '.join(map(repr, KINDS))}, not {self.kind!r}")

    def significance(self) -> list[int]:
        """The work-RAM offsets of the bytes, most significant first."""
        offsets = [(self.address + i) % RAM_BYTES for i in range(self.size)]
        if self.order == "little":
            return offsets[::-1]
        if self.order == "<>":
            return [offsets[2], offsets[3], offsets[0], offsets[1]]
        if self.order == "><":
            return [offsets[1], offsets[0], offsets[3], offsets[2]]
        return offsets

    def read(self, rams: np.ndarray) -> np.ndarray:
        """The value in each console's work RAM: rams (..., 2048) gives int64 values (...)."""
        data = rams[..., self.significance()].astype(np.int64)
        if self.kind == "bcd":
            data, base = (data >> 4) * 10 + (data & 0x0F), 100
        elif self.kind == "digits":
            data, base = data & 0x0F, 10
        else:
            base = 256
        weights = base ** np.arange(self.size - 1, -1, -1, dtype=np.int64)
        values = data @ weights  # eight signed bytes wrap into int64 as two's complement
        if self.kind == "signed" and self.size < 8:
            values = np.where(values >= 1 << (8 * self.size - 1), values - (1 << (8 * self.size)), values)
        return values


@dataclass(frozen=True)
class Term:
    """One part of the reward: a variable's change since the previous step (`measurement`
    "delta") or its value ("absolute"), passed through `op` with `reference` where given, times
    `reward` where positive and `penalty` where negative (so a positive penalty subtracts)."""

    variable: str
    measurement: str = "delta"
    op: Optional[str] = None
    reference: int = 0
    reward: float = 1.0
    penalty: float = 1.0


@dataclass(frozen=True)
class Condition:
    """An episode ends where `op` of the variable (its value, or its change with "delta") with
    `reference` holds."""

    variable: str
    op: str
    reference: int = 0
    measurement: str = "absolute"


@dataclass
class Game:
    """Everything the environments take from game data (see the module's docstring)."""

    name: str
    variables: dict[str, Variable] = field(default_factory=dict)
    reward_terms: list[Term] = field(default_factory=list)
    step_reward: float = 0.0
    done: list[Condition] = field(default_factory=list)
    done_when: str = "any"
    actions: Optional[Union[str, list[Combination]]] = None
    start_states: dict[str, Path] = field(default_factory=dict)
    default_state: Optional[str] = None
    title_frames: int = 0
    title_press: Optional[Combination] = None
    rom_sha1: tuple[str, ...] = ()
    foreign_states: tuple[str, ...] = ()  # start states of another tool found in an integration folder
    source: str = ""

    # What the environments call, on the batch's (consoles, 2048) work RAM.
    def values(self, rams: np.ndarray) -> dict[str, np.ndarray]:
        return {name: variable.read(rams) for name, variable in self.variables.items()}

    def _measure(self, name: str, measurement: str, rams: np.ndarray, previous: np.ndarray) -> np.ndarray:
        value = self.variables[name].read(rams)
        return value - self.variables[name].read(previous) if measurement == "delta" else value

    def rewards(self, rams: np.ndarray, previous: np.ndarray) -> np.ndarray:
        total = np.full(rams.shape[:-1], self.step_reward, np.float64)
        for term in self.reward_terms:
            value = self._measure(term.variable, term.measurement, rams, previous)
            if term.op is not None:
                value = OPS[term.op](value, term.reference).astype(np.int64)
            total += np.where(value > 0, value * term.reward, value * term.penalty)
        return total

    def terminations(self, rams: np.ndarray, previous: np.ndarray) -> Optional[np.ndarray]:
        if not self.done:
            return None
        tests = [OPS[c.op](self._measure(c.variable, c.measurement, rams, previous), c.reference) != 0
                 for c in self.done]
        return np.all(tests, axis=0) if self.done_when == "all" else np.any(tests, axis=0)

    def start_state(self, name: Optional[str] = None) -> Optional[bytes]:
        """The snapshot the named start state (by default the game's default) holds, or None
        when the game starts from power-on (with its title frames and press)."""
        name = self.default_state if name is None else name
        if name is None:
            return None
        if name in self.start_states:
            return self.start_states[name].read_bytes()
        if name in self.foreign_states:
            raise GameDataError(
                f"{self.source}: the start state {name!r} is a saved state of another emulator, which lumetra "
                f"cannot load; save a lumetra snapshot (NES.getState()) beside it as {name}.lumetra, or give "
                f"the environment start_state=, or title_frames= and title_press=")
        known = sorted(set(self.start_states) | set(self.foreign_states))
        raise GameDataError(f"{self.source}: no start state {name!r}; the game has "
                            + (", ".join(map(repr, known)) if known else "none"))

    def check_rom(self, image: bytes) -> None:
        """Refuses a cartridge image whose SHA-1 (of the whole file, or without its 16-byte
        header) is not the game's."""
        if not self.rom_sha1:
            return
        digests = {hashlib.sha1(image).hexdigest(), hashlib.sha1(image[16:]).hexdigest()}
        if not digests & set(self.rom_sha1):
            raise GameDataError(f"{self.source}: the cartridge is not this game's (its SHA-1 is "
                                f"{hashlib.sha1(image).hexdigest()}, the game's {', '.join(self.rom_sha1)})")

    def check(self) -> None:
        for name, variable in self.variables.items():
            variable.check(f"{self.source}: variable {name!r}")
        for what, entries in (("reward", self.reward_terms), ("done", self.done)):
            for entry in entries:
                where = f"{self.source}: {what} of {entry.variable!r}"
                if entry.variable not in self.variables:
                    raise _fail(where, "no such variable")
                if entry.measurement not in MEASUREMENTS:
                    raise _fail(where, f"measurement is 'delta' or 'absolute', not {entry.measurement!r}")
                if (entry.op is not None or what == "done") and entry.op not in OPS:
                    raise _fail(where, f"op is one of {', '.join(OPS)}, not {entry.op!r}")
                _number(where + " reference", entry.reference, int)
        if self.done_when not in ("any", "all"):
            raise _fail(self.source, f"done's condition is 'any' or 'all', not {self.done_when!r}")
        if self.default_state is not None and self.default_state not in self.start_states \
                and self.default_state not in self.foreign_states:
            raise _fail(self.source, f"no start state {self.default_state!r}")
        try:
            action_table(self.actions)
        except (TypeError, ValueError) as error:
            raise _fail(self.source, f"actions: {error}") from None


def _number(where: str, value: Any, kind: type = float) -> Any:
    if isinstance(value, bool) or not isinstance(value, (int, float) if kind is float else int):
        raise _fail(where, f"must be a {'number' if kind is float else 'whole number'}, not {value!r}")
    return value


def _table(where: str, value: Any) -> dict:
    if not isinstance(value, dict):
        raise _fail(where, f"must be a table of names, not {value!r}")
    return value


# The lumetra game file.

def read_game_file(path: PathLike) -> Game:
    """A game file (TOML); relative start-state paths are relative to its folder."""
    path = Path(path)
    try:
        data = tomllib.loads(path.read_text(encoding="utf-8"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as error:
        raise GameDataError(f"{path}: not a game file ({error})") from None
    where = str(path)
    game = Game(name=str(data.get("name", path.stem)), source=where)
    for name, raw in _table(f"{where}: variables", data.get("variables", {})).items():
        entry: Any = _table(f"{where}: variable {name!r}", raw)  # each field checked by Variable
        game.variables[name] = Variable(address=entry.get("address"), size=entry.get("size", 1),
                                        order=entry.get("order", "little"), kind=entry.get("kind", "unsigned"))
    reward = _table(f"{where}: reward", data.get("reward", {}))
    game.step_reward = float(_number(f"{where}: reward.per_step", reward.get("per_step", 0.0)))
    for name, weight in _table(f"{where}: reward.changes", reward.get("changes", {})).items():
        weight = _number(f"{where}: reward.changes.{name}", weight)
        game.reward_terms.append(Term(name, reward=weight, penalty=weight))
    done = _table(f"{where}: done", data.get("done", {}))
    game.done_when = done.get("when", "any")
    for raw in done.get("conditions", []):
        condition: Any = _table(f"{where}: done.conditions", raw)  # each field checked by Condition
        game.done.append(Condition(condition.get("variable"), condition.get("op"), condition.get("reference", 0),
                                   condition.get("measurement", "absolute")))
    game.actions = data.get("actions")
    for name, file in _table(f"{where}: start_states", data.get("start_states", {})).items():
        game.start_states[name] = path.parent / str(file)
    game.default_state = data.get("default_state", next(iter(game.start_states), None))
    game.title_frames = data.get("title_frames", 0)
    game.title_press = data.get("title_press")
    sha1 = data.get("rom_sha1", [])
    game.rom_sha1 = tuple(s.lower() for s in ([sha1] if isinstance(sha1, str) else sha1))
    game.check()
    return game


# The integration folders of other tools.

def _json(path: Path) -> dict:
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except (json.JSONDecodeError, UnicodeDecodeError) as error:
        raise GameDataError(f"{path}: not JSON ({error})") from None
    return _table(str(path), data)


def _integration_variable(where: str, entry: Any) -> Variable:
    entry = _table(where, entry)
    match = INTEGRATION_TYPE.match(str(entry.get("type", "")))
    if match is None:
        raise _fail(where, f"type is byte order, format and size such as '<u2' or '>d3', not {entry.get('type')!r}")
    order, kind, size = match.groups()
    return Variable(address=entry.get("address"), size=int(size), order=INTEGRATION_ORDERS[order],
                    kind=INTEGRATION_KINDS[kind])


def _integration_actions(where: str, actions: Any) -> list[Combination]:
    """Button combinations as lists of names, or the nested lists some folders keep (one list
    of alternatives for each group of buttons, combined every way)."""
    if not isinstance(actions, list) or not actions:
        raise _fail(where, f"actions must be a list of button combinations, not {actions!r}")
    if all(isinstance(group, list) and all(isinstance(c, list) for c in group) for group in actions):
        combinations: list[list[str]] = [[]]
        for group in actions:
            combinations = [chosen + option for chosen in combinations for option in group]
        return [[name.capitalize() if name.capitalize() in BUTTONS else name for name in c] for c in combinations]
    return [[name.capitalize() if name.capitalize() in BUTTONS else name for name in c]
            if isinstance(c, list) else c for c in actions]


def read_integration_folder(folder: PathLike, scenario: str = "scenario") -> Game:
    """A folder of another tool's game integration: `data.json` (variables), `<scenario>.json`
    (reward, done, actions), `metadata.json` (the default start state) and `rom.sha`.
    Start states saved by lumetra beside the others as `<name>.lumetra` are used; the `.state`
    files there are another emulator's and are only named in the error that asks for ours."""
    folder = Path(folder)
    where = str(folder)
    game = Game(name=folder.name.removesuffix("-Nes"), source=where)
    data = _json(folder / "data.json") if (folder / "data.json").exists() else {}
    for name, entry in _table(f"{where}/data.json: info", data.get("info", {})).items():
        game.variables[name] = _integration_variable(f"{where}/data.json: {name!r}", entry)
    scenario_path = folder / f"{scenario}.json"
    rules = _json(scenario_path) if scenario_path.exists() else {}
    reward = _table(f"{scenario_path}: reward", rules.get("reward", {}))
    for name, entry in _table(f"{scenario_path}: reward.variables", reward.get("variables", {})).items():
        entry = _table(f"{scenario_path}: reward of {name!r}", entry)
        game.reward_terms.append(Term(name, entry.get("measurement", "delta"), entry.get("op"),
                                      entry.get("reference", 0),
                                      float(_number(f"{scenario_path}: reward", entry.get("reward", 0.0))),
                                      float(_number(f"{scenario_path}: penalty", entry.get("penalty", 0.0)))))
    time = _table(f"{scenario_path}: reward.time", reward.get("time", {}))
    game.step_reward = float(time.get("reward", 0.0)) - float(time.get("penalty", 0.0))
    done = _table(f"{scenario_path}: done", rules.get("done", {}))
    game.done_when = done.get("condition", "any")
    for name, raw in _table(f"{scenario_path}: done.variables", done.get("variables", {})).items():
        rule: Any = _table(f"{scenario_path}: done of {name!r}", raw)  # checked by Condition
        game.done.append(Condition(name, rule.get("op"), rule.get("reference", 0),
                                   rule.get("measurement", "absolute")))
    if "actions" in rules:
        game.actions = _integration_actions(f"{scenario_path}: actions", rules["actions"])
    else:  # every combination but those holding Start
        game.actions = [[BUTTONS[bit] for bit in range(8) if byte >> bit & 1]
                        for byte in range(256) if not byte & 0x08]
    for state in sorted(folder.glob("*.lumetra")):
        game.start_states[state.stem] = state
    game.foreign_states = tuple(sorted(state.stem for state in folder.glob("*.state")
                                       if state.stem not in game.start_states and _gzipped(state)))
    metadata = _json(folder / "metadata.json") if (folder / "metadata.json").exists() else {}
    default = metadata.get("default_state")
    game.default_state = default if isinstance(default, str) else \
        next(iter(game.start_states), next(iter(game.foreign_states), None))
    if (folder / "rom.sha").exists():
        game.rom_sha1 = tuple(line.strip().lower() for line in (folder / "rom.sha").read_text().split() if line.strip())
    if (folder / "script.lua").exists():
        warnings.warn(f"{where}: script.lua is not run by lumetra; only the JSON reward and done are used",
                      stacklevel=3)
    game.check()
    return game


def _gzipped(path: Path) -> bool:
    with open(path, "rb") as file:
        return file.read(2) == b"\x1f\x8b"


def games_folders(folder: Optional[PathLike] = None) -> list[Path]:
    """Where games are looked up by name: `folder`, then the folders of $LUMETRA_GAMES
    (separated as PATH is)."""
    folders = [Path(folder)] if folder is not None else []
    folders += [Path(entry) for entry in os.environ.get("LUMETRA_GAMES", "").split(os.pathsep) if entry]
    return folders


def list_games(folder: Optional[PathLike] = None) -> list[str]:
    """The names of the games in the games folders: game files `<name>.toml` and integration
    folders `<name>-Nes/`."""
    names = set()
    for place in games_folders(folder):
        if place.is_dir():
            names |= {entry.stem for entry in place.glob("*.toml")}
            names |= {entry.name.removesuffix("-Nes") for entry in place.glob("*-Nes") if entry.is_dir()}
    return sorted(names)


def load_game(game: Union[PathLike, Game], folder: Optional[PathLike] = None, scenario: str = "scenario") -> Game:
    """Game data by path (a game file, or an integration folder) or by name from the games
    folders (`folder`, then $LUMETRA_GAMES): `<name>.toml`, `<name>/` or `<name>-Nes/`."""
    if isinstance(game, Game):
        return game
    path = Path(game)
    if not path.exists():
        for place in games_folders(folder):
            for candidate in (place / f"{game}.toml", place / str(game), place / f"{game}-Nes"):
                if candidate.exists():
                    path = candidate
                    break
            else:
                continue
            break
        else:
            raise GameDataError(f"no game {str(game)!r}: not a path, nor a game in "
                                + (", ".join(map(str, games_folders(folder))) or
                                   "any games folder (give games_dir= or set LUMETRA_GAMES)"))
    return read_integration_folder(path, scenario) if path.is_dir() else read_game_file(path)
