"""Game data: variables of every kind read from work RAM, rewards and episode ends from a game
file and from an integration folder in the other tools' format (both written here, for a tiny
built cartridge), and the work RAM reward functions see."""

from __future__ import annotations

import gzip
import hashlib
import json

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
import lumetra  # noqa: E402
import lumetra_gym  # noqa: E402
from cartridges import image, program  # noqa: E402
from lumetra_gym.game import GameDataError, Variable  # noqa: E402

X, TIMER, SCORE = 0x10, 0x11, 0x12


def walker(port: int = 0) -> bytes:
    """A one-screen game: each frame's NMI reads the pad in `port`, steps $10 right (+1) or
    left (-1), counts $11 up; $12-$14 hold the score 123456 in BCD, high digits first."""
    start = bytes([0x78, 0xD8, 0xA2, 0xFF, 0x9A,
                   0x2C, 0x02, 0x20, 0x10, 0xFB,  # two vertical blanks: the picture unit warms up
                   0x2C, 0x02, 0x20, 0x10, 0xFB,
                   0xA9, 0x00, 0x85, X, 0x85, TIMER,
                   0xA9, 0x12, 0x85, SCORE, 0xA9, 0x34, 0x85, SCORE + 1, 0xA9, 0x56, 0x85, SCORE + 2,
                   0xA9, 0x80, 0x8D, 0x00, 0x20])  # NMI at each vertical blank
    park = 0x8000 + len(start)
    start += bytes([0x4C, park & 0xFF, park >> 8])
    nmi = bytes([0xA9, 0x01, 0x8D, 0x16, 0x40, 0xA9, 0x00, 0x8D, 0x16, 0x40, 0xA2, 0x08,
                 0xAD, 0x16 + port, 0x40, 0x4A, 0x26, 0x00, 0xCA, 0xD0, 0xF7,  # $00: A in bit 7 ... Right in bit 0
                 0xA5, 0x00, 0x29, 0x01, 0xF0, 0x02, 0xE6, X,
                 0xA5, 0x00, 0x29, 0x02, 0xF0, 0x02, 0xC6, X,
                 0xE6, TIMER, 0x40])
    return image(program({0x8000: start, 0x8100: nmi}, nmi=0x8100))


ROM = walker()
ACTIONS = ["", "Right", "Left"]
NOOP, RIGHT, LEFT = range(3)

GAME_FILE = f"""
name = "Walker"
rom_sha1 = "{hashlib.sha1(ROM).hexdigest()}"
actions = {json.dumps(ACTIONS)}
title_frames = 10

[variables]
x = {{ address = {X}, kind = "signed" }}
timer = {{ address = {TIMER} }}
score = {{ address = {SCORE}, size = 3, order = "big", kind = "bcd" }}

[reward]
per_step = -0.25
changes = {{ x = 0.5 }}

[done]
conditions = [{{ variable = "x", op = "less-or-equal", reference = -8 }}]
"""


@pytest.mark.parametrize("variable, data, value", [
    (Variable(0x10), [0xFE], 254),
    (Variable(0x10, kind="signed"), [0xFE], -2),
    (Variable(0x10, 2), [0x34, 0x12], 0x1234),
    (Variable(0x10, 2, "big"), [0x12, 0x34], 0x1234),
    (Variable(0x10, 2, "big", "signed"), [0x80, 0x00], -32768),
    (Variable(0x10, 3, "little", "signed"), [0xFF, 0xFF, 0xFF], -1),
    (Variable(0x10, 8, "little", "signed"), [0xFE] + [0xFF] * 7, -2),
    (Variable(0x10, 3, "big", "bcd"), [0x12, 0x34, 0x56], 123456),
    (Variable(0x10, 2, "little", "bcd"), [0x99, 0x01], 199),
    (Variable(0x10, 6, "big", "digits"), [0x01, 0x02, 0x03, 0x04, 0x05, 0xF6], 123456),
    (Variable(0x10, 4, "<>"), [0x12, 0x34, 0x56, 0x78], 0x56781234),
    (Variable(0x10, 4, "><"), [0x12, 0x34, 0x56, 0x78], 0x34127856),
    (Variable(0x0810, 2), [0x01, 0x02], 0x0201),  # work RAM seen again above $07FF
    (Variable(0x07FF, 2), [0x01], None),  # the last byte and the first: the mirror's wrap
])
def test_variables_of_each_kind(variable, data, value):
    rams = np.zeros((2, 2048), np.uint8)
    start = variable.address % 2048
    for i, byte in enumerate(data):
        rams[1, (start + i) % 2048] = byte
    if value is None:  # $07FF then $0800, which is $0000
        rams[1, 0] = 0x02
        value = 0x0201
    assert variable.read(rams).tolist() == [0, value]
    assert variable.read(rams[1]) == value


def game_folder(tmp_path):
    (tmp_path / "walker.toml").write_text(GAME_FILE)
    return tmp_path / "walker.toml"


def test_game_file_drives_reward_done_and_info(tmp_path):
    env = lumetra_gym.NESEnv(ROM, game=game_folder(tmp_path), repeat_action_probability=0.0)
    assert env.get_wrapper_attr("action_space").n == 3
    observation, info = env.reset(seed=0)
    assert info["score"] == 123456 and info["x"] == 0
    timer = info["timer"]
    _, reward, terminated, _, info = env.step(RIGHT)
    assert (reward, terminated, info["x"], info["timer"]) == (0.5 * 4 - 0.25, False, 4, timer + 4)
    rewards = []
    for _ in range(3):
        _, reward, terminated, _, info = env.step(LEFT)
        rewards.append(reward)
    # Below zero the signed variable goes on down (an unsigned byte would jump to 252).
    assert rewards == [-2.25, -2.25, -2.25] and info["x"] == -8 and terminated


def test_vector_env_gives_each_console_the_game_and_its_variables(tmp_path):
    env = lumetra_gym.NESVectorEnv(ROM, 3, num_threads=2, game=game_folder(tmp_path), repeat_action_probability=0.0)
    _, info = env.reset(seed=0)
    assert info["score"].tolist() == [123456] * 3 and info["_score"].all()
    for _ in range(2):
        _, rewards, terminations, _, info = env.step(np.array([RIGHT, NOOP, LEFT]))
    assert rewards.tolist() == [1.75, -0.25, -2.25] and info["x"].tolist() == [8, 0, -8]
    assert terminations.tolist() == [False, False, True]
    # The finished console starts again on the next step.
    _, rewards, terminations, _, info = env.step(np.array([RIGHT, NOOP, LEFT]))
    assert info["x"].tolist() == [12, 0, 0] and rewards[2] == 0.0


def test_reward_functions_see_signed_work_ram_of_the_same_shape_in_both_envs():
    seen = []

    def progress(ram, previous):
        seen.append((str(ram.dtype), ram.shape, previous.shape))
        return ram[..., X] - previous[..., X]

    options = dict(actions=ACTIONS, reward_fn=progress, terminated_fn=lambda ram: ram[..., X] >= 8,
                   title_frames=10, repeat_action_probability=0.0)
    single = lumetra_gym.NESEnv(ROM, **options)
    vector = lumetra_gym.NESVectorEnv(ROM, 2, **options)
    single.reset(seed=0)
    vector.reset(seed=0)
    # Right and back: as bytes, 0 - 4 would come out 252.
    assert [single.step(action)[1:3] for action in (RIGHT, LEFT)] == [(4.0, False), (-4.0, False)]
    assert vector.step(np.array([RIGHT, RIGHT]))[1].tolist() == [4.0, 4.0]
    _, rewards, terminations, *_ = vector.step(np.array([LEFT, RIGHT]))
    assert rewards.tolist() == [-4.0, 4.0] and terminations.tolist() == [False, True]
    assert set(seen) == {("int32", (1, 2048), (1, 2048)), ("int32", (2, 2048), (2, 2048))}


def integration_folder(tmp_path, **extra):
    folder = tmp_path / "Walker-Nes"
    folder.mkdir()
    (folder / "data.json").write_text(json.dumps({"info": {
        "x": {"address": X, "type": "|i1"}, "timer": {"address": TIMER, "type": "|u1"},
        "score": {"address": SCORE, "type": ">d3"}}}))
    (folder / "scenario.json").write_text(json.dumps({
        "reward": {"variables": {"x": {"reward": 1.0, "penalty": 2.0}}, "time": {"penalty": 0.5}},
        "done": {"variables": {"x": {"op": "less-than", "reference": -3}}},
        "actions": [[[], ["LEFT"], ["RIGHT"]], [[], ["A"]]]}))
    (folder / "metadata.json").write_text(json.dumps({"default_state": "Level1"}))
    (folder / "rom.sha").write_text(hashlib.sha1(ROM[16:]).hexdigest() + "\n")  # of the image without header
    (folder / "Level1.state").write_bytes(gzip.compress(b"another emulator's state"))
    for name, text in extra.items():
        (folder / name).write_text(text)
    return folder


def test_integration_folder_is_read_as_it_is(tmp_path):
    folder = integration_folder(tmp_path)
    # Only the other emulator's start state: the error says what to do.
    with pytest.raises(GameDataError, match="another emulator.*Level1.lumetra"):
        lumetra_gym.NESEnv(ROM, game=folder)
    # A start given our way: options, or a lumetra snapshot saved beside it.
    env = lumetra_gym.NESEnv(ROM, game=folder, title_frames=10, repeat_action_probability=0.0)
    assert env.action_space.n == 6
    assert lumetra_gym.load_game(folder).actions[:5:2] == [[], ["Left"], ["Right"]]
    env.reset()
    nes = lumetra.NES(rom_file=__import__("io").BytesIO(ROM))
    for _ in range(10):
        nes.runFrame()
    (folder / "Level1.lumetra").write_bytes(nes.getState())
    from_folder = lumetra_gym.NESEnv(ROM, game=folder, repeat_action_probability=0.0)
    _, info = from_folder.reset()
    assert info == env.reset()[1] and info["score"] == 123456
    for candidate in (env, from_folder):
        # Right, then Left twice: +4, then a penalty of 2 per unit of -4; 0.5 a step for the time.
        results = [candidate.step(action)[1:3] for action in (4, 2, 2)]
        assert results == [(3.5, False), (-8.5, False), (-8.5, True)]


@pytest.mark.parametrize("extra, error", [
    ({"data.json": json.dumps({"info": {"x": {"address": X, "type": "u1"}}})}, "type is byte order"),
    ({"data.json": json.dumps({"info": {"x": {"address": 0x6000, "type": "|u1"}}})}, "not in work RAM"),
    ({"data.json": "{"}, "not JSON"),
    ({"rom.sha": "00" * 20}, "not this game's"),
    ({"scenario.json": json.dumps({"done": {"variables": {"lives": {"op": "zero"}}}})}, "no such variable"),
    ({"scenario.json": json.dumps({"done": {"variables": {"x": {"op": "smaller"}}}})}, "op is one of"),
])
def test_bad_integration_folders_give_a_clear_error(tmp_path, extra, error):
    with pytest.raises(GameDataError, match=error):
        lumetra_gym.NESEnv(ROM, game=integration_folder(tmp_path, **extra), title_frames=1)


def test_script_of_an_integration_folder_is_named_as_not_run(tmp_path):
    with pytest.warns(UserWarning, match="script.lua is not run"):
        lumetra_gym.load_game(integration_folder(tmp_path, **{"script.lua": "-- rewards"}))


@pytest.mark.parametrize("text, error", [
    ("[variables]\nx = { address = 16, kind = 'float' }", "kind is one of"),
    ("[variables]\nx = { address = 16, size = 3, order = '<>' }", "for four bytes"),
    ("[variables]\nx = { address = 16, size = 8 }", "at most 7 bytes"),
    ("[reward]\nchanges = { y = 1 }", "no such variable"),
    ("[reward]\nchanges = { y = 'much' }", "must be a number"),
    ("actions = ['Jump']", "unknown button"),
    ("[done]\nwhen = 'some'", "'any' or 'all'"),
    ("start_states = { a = 'a.snapshot' }\ndefault_state = 'b'", "no start state 'b'"),
    ("name = ", "not a game file"),
])
def test_bad_game_files_give_a_clear_error(tmp_path, text, error):
    (tmp_path / "bad.toml").write_text(text)
    with pytest.raises(GameDataError, match=error):
        lumetra_gym.load_game(tmp_path / "bad.toml")


def test_games_are_found_by_name_in_the_games_folders(tmp_path, monkeypatch):
    games = tmp_path / "games"
    games.mkdir()
    (games / "walker.toml").write_text(GAME_FILE)
    integration_folder(games)
    monkeypatch.setenv("LUMETRA_GAMES", str(tmp_path / "elsewhere") + ":" + str(games))
    assert lumetra_gym.list_games() == ["Walker", "walker"]
    assert lumetra_gym.load_game("walker").variables["score"] == Variable(SCORE, 3, "big", "bcd")
    assert lumetra_gym.load_game("Walker").foreign_states == ("Level1",)
    monkeypatch.delenv("LUMETRA_GAMES")
    assert lumetra_gym.load_game("walker", games).name == "Walker"
    with pytest.raises(GameDataError, match="no game 'walker'"):
        lumetra_gym.load_game("walker")
    with pytest.raises(ValueError, match="give game= as well"):
        lumetra_gym.NESEnv(ROM, state="Level1")


def test_two_players_press_the_controllers_of_both_ports():
    second = walker(port=1)
    options = dict(actions=ACTIONS, players=2, title_frames=10, repeat_action_probability=0.0)
    env = lumetra_gym.NESEnv(second, **options)
    assert env.action_space == gymnasium.spaces.MultiDiscrete([3, 3])
    env.reset(seed=0)
    xs = []
    for pair in ([RIGHT, NOOP], [NOOP, RIGHT], np.array([LEFT, RIGHT])):
        env.step(pair)
        xs.append(int(env._rams[0][0, X]))
    assert xs == [0, 4, 8]  # only port 1 moves this game
    vector = lumetra_gym.NESVectorEnv(second, 2, **options, reward_fn=lambda ram, previous: ram[..., X] - previous[..., X])
    vector.reset(seed=0)
    assert vector.step(np.array([[RIGHT, NOOP], [NOOP, RIGHT]]))[1].tolist() == [0.0, 4.0]
    with pytest.raises(ValueError, match="one for each port"):
        vector.step(np.array([RIGHT, NOOP]))
    binary = lumetra_gym.NESEnv(second, players=2, title_frames=10, repeat_action_probability=0.0)
    binary.reset(seed=0)
    binary.step(np.array([[0] * 8, [0] * 7 + [1]]))  # Right on port 1
    assert int(binary._rams[0][0, X]) == 4
