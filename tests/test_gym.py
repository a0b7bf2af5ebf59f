"""The Gymnasium environment of one console: Gymnasium's own checker, determinism per seed,
frame skip and max pooling against single frames, grayscale and resize against NumPy, sticky
actions against their seeded stream, start states, time limit, rendering and bad options."""

from __future__ import annotations

import subprocess
import sys
import warnings

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium.utils import seeding  # noqa: E402
from gymnasium.utils.env_checker import check_env  # noqa: E402

import lumetra  # noqa: E402
import lumetra_gym  # noqa: E402
from conftest import ROOT  # noqa: E402
from lumetra_cli import demo_cartridge  # noqa: E402

DEMO = demo_cartridge()
SHIP_X = 0x15
BALLS_X = 0x17  # six balls: the demo's sprites that move every frame


@pytest.fixture(autouse=True)
def headless(monkeypatch):
    """Windows and sound of render mode "human" go nowhere."""
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")
    monkeypatch.setenv("SDL_AUDIODRIVER", "dummy")


def make(**options):
    return gymnasium.make(lumetra_gym.ENV_ID, rom=DEMO, **options).unwrapped


def gray(rgb: np.ndarray) -> np.ndarray:
    wide = rgb.astype(np.int64)
    weighted = 299 * wide[..., 0] + 587 * wide[..., 1] + 114 * wide[..., 2]
    return ((weighted + 500) // 1000).astype(np.uint8)


def area_weights(source: int, target: int) -> np.ndarray:
    """weights[o, s]: overlap of output cell o with source cell s, in 1/target of a source cell."""
    o = np.arange(target)[:, None]
    s = np.arange(source)[None, :]
    return np.clip(np.minimum((o + 1) * source, (s + 1) * target) - np.maximum(o * source, s * target), 0, None)


def area_resize(picture: np.ndarray, height: int, width: int) -> np.ndarray:
    rows, columns = area_weights(240, height), area_weights(256, width)
    planes = picture[..., None] if picture.ndim == 2 else picture
    summed = np.stack([rows @ planes[..., c].astype(np.int64) @ columns.T for c in range(planes.shape[2])], -1)
    result = ((summed + 240 * 256 // 2) // (240 * 256)).astype(np.uint8)
    return result[..., 0] if picture.ndim == 2 else result


@pytest.mark.parametrize("options", [
    {},
    {"obs_type": "grayscale", "resize": (84, 84), "actions": "simple"},
    {"obs_type": "ram", "noop_max": 7, "title_frames": 20, "title_press": "Start", "max_episode_steps": 50},
    {"actions": ["", "Right+A", ("Left", "B")], "max_pool": False, "frame_skip": 1},
], ids=["defaults", "grayscale84", "ram", "own-actions"])
def test_gymnasium_checker_passes_without_warnings(options):
    for mode in (None, "rgb_array"):
        env = make(render_mode=mode, **options)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            check_env(env)
        env.close()


def run_episode(env, seed, actions):
    observations, rewards = [env.reset(seed=seed)[0]], []
    for action in actions:
        observation, reward, *_ = env.step(action)
        observations.append(observation)
        rewards.append(reward)
    return np.array(observations), rewards


def test_same_seed_and_actions_give_the_same_episode():
    options = dict(actions="complex", noop_max=30, repeat_action_probability=0.5,
                   reward_fn=lambda ram, previous: ram[..., SHIP_X] - previous[..., SHIP_X])
    actions = seeding.np_random(3)[0].integers(0, 12, size=40)
    first, second = make(**options), make(**options)
    observations, rewards = run_episode(first, 11, actions)
    again, rewards_again = run_episode(second, 11, actions)
    assert np.array_equal(observations, again) and rewards == rewards_again
    # The same environment once more, after other episodes, and another seed for contrast.
    run_episode(first, 12, actions[:5])
    assert np.array_equal(run_episode(first, 11, actions)[0], observations)
    assert not np.array_equal(run_episode(first, 99, actions)[0], observations)
    assert any(rewards)


def frames_by_hand(start: bytes, buttons: list[int], count: int) -> list[np.ndarray]:
    """The pictures of `count` frames from `start`, one runFrame each, with `buttons` held."""
    nes = lumetra.NES(DEMO)
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    nes.setState(start)
    pad.updateInputs(buttons)
    pictures = []
    for _ in range(count):
        nes.runFrame()
        pictures.append(nes.getImg().copy())
    return pictures


@pytest.mark.parametrize("frame_skip", [1, 2, 4, 7])
@pytest.mark.parametrize("max_pool", [True, False])
@pytest.mark.parametrize("obs_type", ["rgb", "grayscale"])
def test_frame_skip_and_max_pool_match_single_frames(frame_skip, max_pool, obs_type):
    """Grayscale pools the luminances, not the colours."""
    start = lumetra_gym.title_start_state(DEMO, 40)
    env = make(frame_skip=frame_skip, max_pool=max_pool, repeat_action_probability=0.0, start_state=start,
               actions=["", "Right"], obs_type=obs_type)
    first, _ = env.reset(seed=0)
    observation = env.step(1)[0]
    look = gray if obs_type == "grayscale" else (lambda picture: picture)
    pictures = [first] + [look(picture) for picture in frames_by_hand(start, [0, 0, 0, 0, 0, 0, 0, 1], frame_skip)]
    expected = np.maximum(pictures[-2], pictures[-1]) if max_pool else pictures[-1]
    assert np.array_equal(observation, expected)
    # The fixture shows the fault: the balls move, so the two frames differ.
    assert not np.array_equal(pictures[-2], pictures[-1])


@pytest.mark.parametrize("size", [None, (84, 84), (120, 128), (100, 37), (1, 1), (240, 255), (239, 256)])
def test_grayscale_and_resize_match_a_numpy_reference(size):
    options = dict(repeat_action_probability=0.0, title_frames=45, actions="simple", max_pool=False)
    rgb_env, gray_env = make(**options), make(obs_type="grayscale", resize=size, **options)
    small_rgb_env = make(resize=size, **options)
    height, width = size or (240, 256)
    # The first observation is of the picture a snapshot put back, the others of drawn ones.
    observations = [[env.reset(seed=1)[0] for env in (rgb_env, gray_env, small_rgb_env)]]
    observations += [[env.step(action)[0] for env in (rgb_env, gray_env, small_rgb_env)] for action in (1, 2, 5)]
    for picture, grayscale, small in observations:
        assert np.array_equal(grayscale, area_resize(gray(picture), height, width))
        assert np.array_equal(small, area_resize(picture, height, width))


class StickyStream:
    """The sticky actions' stream (SplitMix64): a frame repeats where the top 53 bits of a draw,
    as a fraction of 2^53, are below the probability."""

    def __init__(self, seed: int):
        self.state = seed

    def repeats(self, probability: float) -> bool:
        mask = (1 << 64) - 1
        self.state = (self.state + 0x9E3779B97F4A7C15) & mask
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & mask
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & mask
        return ((z ^ (z >> 31)) >> 11) / 2.0**53 < probability


@pytest.mark.parametrize("probability", [0.5, 0.0, 1.0])
def test_sticky_actions_follow_the_seeded_generator(probability):
    """Each frame keeps the buttons of the frame before with the given probability, drawn from a
    stream seeded from the environment's generator at each reset: replayed by hand."""
    frame_skip, seed = 4, 21
    start = lumetra_gym.title_start_state(DEMO, 40)
    env = make(obs_type="ram", actions=["Left", "Right"], repeat_action_probability=probability,
               frame_skip=frame_skip, start_state=start)
    generator, _ = seeding.np_random(seed)
    nes = lumetra.NES(DEMO)
    pad = lumetra.Controller()
    nes.setController(pad, 0)
    actions = seeding.np_random(5)[0].integers(0, 2, size=30)
    kept = 0
    for episode in range(2):  # the second episode draws a new seed from the same generator
        env.reset(seed=seed if episode == 0 else None)
        nes.setState(start)
        stream = StickyStream(int(generator.integers(0, 2**64, dtype=np.uint64)))
        held = None  # an episode starts with no button held
        for action in actions:
            ram = env.step(action)[0]
            for _ in range(frame_skip):
                if stream.repeats(probability):
                    kept += 1
                else:
                    held = int(action)
                pad.updateInputs([0] * 6 + [held == 0, held == 1])
                nes.runFrame()
            assert np.array_equal(ram, nes.cpuMem()[:2048])
    assert kept == {0.0: 0, 1.0: 2 * 30 * frame_skip}.get(probability, kept)
    if probability == 0.5:
        assert 0.3 < kept / (2 * 30 * frame_skip) < 0.7


def test_start_state_noop_starts_and_time_limit():
    start = lumetra_gym.title_start_state(DEMO, 30, "Start")
    nes = lumetra.NES(DEMO)
    nes.setState(start)
    # The limit as Gymnasium's make applies it (a wrapper) and as the environment's own option.
    for env in (gymnasium.make(lumetra_gym.ENV_ID, rom=DEMO, start_state=start, max_pool=False, max_episode_steps=3),
                lumetra_gym.NESEnv(DEMO, start_state=start, max_pool=False, max_episode_steps=3)):
        assert np.array_equal(env.reset(seed=0)[0], nes.getImg())
        for _ in range(2):
            results = [env.step(env.action_space.sample())[2:4] for _ in range(3)]
            assert results == [(False, False), (False, False), (False, True)]
            env.reset()
    # No-op starts: the reset picture is a later frame for most seeds.
    titled = make(obs_type="ram", noop_max=20, title_frames=30, title_press="Start")
    frames = {titled.reset(seed=seed)[0].tobytes() for seed in range(8)}
    assert len(frames) > 1


@pytest.mark.parametrize("action_space, actions", [
    ("simple", [np.int64(1), np.array(2), np.uint8(3), 4]),
    (None, [np.array([1, 0, 0, 0, 0, 0, 0, 1], np.int8), [0] * 8, np.ones(8, bool), (1, 0, 1, 0, 1, 0, 1, 0)]),
], ids=["discrete", "multibinary"])
def test_numpy_actions_are_accepted(action_space, actions):
    env = make(actions=action_space, obs_type="ram")
    env.reset(seed=0)
    for action in actions:
        env.step(action)


@pytest.mark.parametrize("action_space, action", [
    ("simple", 7), ("simple", -1), ("simple", 1.5), ("simple", np.array([1, 2])),
    (None, [1, 0, 0]), (None, [2, 0, 0, 0, 0, 0, 0, 0]), (None, 3),
])
def test_bad_actions_raise_and_change_nothing(action_space, action):
    env, twin = make(actions=action_space, obs_type="ram"), make(actions=action_space, obs_type="ram")
    env.reset(seed=0)
    twin.reset(seed=0)
    with pytest.raises(ValueError, match="action"):
        env.step(action)
    good = env.action_space.sample()
    assert np.array_equal(env.step(good)[0], twin.step(good)[0])


@pytest.mark.filterwarnings("ignore:.*render_mode")
@pytest.mark.parametrize("options, error, text", [
    ({"obs_type": "rgba"}, ValueError, "obs_type"),
    ({"frame_skip": 0}, ValueError, "frame_skip"),
    ({"frame_skip": 2.5}, ValueError, "frame_skip"),
    ({"resize": (300, 84)}, ValueError, "shrinks"),
    ({"resize": (84,)}, ValueError, "height, width"),
    ({"repeat_action_probability": 1.5}, ValueError, "repeat_action_probability"),
    ({"actions": "jump"}, ValueError, "preset"),
    ({"actions": ["Right+Jump"]}, ValueError, "unknown button 'Jump'"),
    ({"actions": []}, ValueError, "at least one"),
    ({"reward_fn": 3}, TypeError, "reward_fn"),
    ({"noop_max": -1}, ValueError, "noop_max"),
    # bounded where they are checked: a reset or a step runs without the interpreter lock
    ({"noop_max": 2**31}, ValueError, "noop_max must be a whole number from 0 to 100000"),
    ({"noop_max": 2**40}, ValueError, "noop_max must be a whole number from 0 to 100000"),
    ({"frame_skip": 2**31 - 1}, ValueError, "frame_skip must be a whole number from 1 to 3600"),
    ({"title_frames": 2**31}, ValueError, "title_frames must be a whole number from 0 to 100000"),
    ({"max_pool": None}, TypeError, "max_pool must be True or False"),
    ({"max_episode_steps": 0}, ValueError, "max_episode_steps"),
    ({"start_state": b"not a snapshot"}, ValueError, "not a lumetra snapshot"),
    ({"start_state": b"x", "title_frames": 3}, ValueError, "either"),
    ({"render_mode": "ansi"}, ValueError, "render_mode"),
    ({"rom": 42}, TypeError, "rom must be a path .* or the bytes of an image"),
    ({"rom": "missing.nes"}, OSError, "missing.nes"),
    ({"bogus": 1}, TypeError, "bogus"),
])
def test_bad_options_give_a_clear_error(options, error, text):
    options = {"rom": DEMO, **options}
    with pytest.raises(error, match=text):
        gymnasium.make(lumetra_gym.ENV_ID, **options)


def test_human_rendering_opens_and_closes_a_window():
    env = make(render_mode="human", frame_skip=15)
    env.reset(seed=0)
    for _ in range(3):
        env.step(env.action_space.sample())
    assert env.render() is None
    env.close()


def test_rgb_array_rendering_shows_the_last_frame():
    env = make(render_mode="rgb_array", max_pool=False)
    env.reset(seed=0)
    observation = env.step(env.action_space.sample())[0]
    assert np.array_equal(env.render(), observation)


def test_agent_example_runs():
    result = subprocess.run([sys.executable, str(ROOT / "examples" / "gym_agent.py"), "--episodes", "2"],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.startswith("episode")]
    assert len(lines) == 2 and all("reached the edge" in line for line in lines)
