"""The batch of consoles and the vector environment on it: equal to single environments stepped one
by one (observations, rewards, terminations, autoreset), the same whatever the thread count,
refusing bad arrays before anything runs, registered for make_vec; and the Ray example."""

from __future__ import annotations

import subprocess
import sys

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium.utils import seeding  # noqa: E402

import lumetra  # noqa: E402
import lumetra_gym  # noqa: E402
from conftest import ROOT  # noqa: E402
from lumetra_cli import demo_cartridge  # noqa: E402

DEMO = demo_cartridge()
SHIP_X = 0x15


def progress(ram, previous):
    return ram[..., SHIP_X].astype(np.int64) - previous[..., SHIP_X]


def near_right_edge(ram):
    return ram[..., SHIP_X] >= 170


# Episodes end often (the ship reaches x 170 within a dozen steps, or the time limit), so
# autoresets happen inside the compared runs; sticky actions and no-op starts draw from each
# console's own generator.
OPTIONS = dict(actions="simple", obs_type="grayscale", resize=(84, 84), reward_fn=progress,
               terminated_fn=near_right_edge, max_episode_steps=12, noop_max=6, repeat_action_probability=0.3,
               title_frames=30)


def policy_actions(steps, count):
    generator = seeding.np_random(8)[0]
    return np.where(generator.random((steps, count)) < 0.4, 1, generator.integers(0, 7, (steps, count)))


def run_vector(actions, num_threads, seed=5, **options):
    env = lumetra_gym.NESVectorEnv(DEMO, actions.shape[1], num_threads=num_threads, **{**OPTIONS, **options})
    observations, _ = env.reset(seed=seed)
    steps = [(observations, None, None, None)]
    for row in actions:
        observations, rewards, terminations, truncations, _ = env.step(row)
        steps.append((observations, rewards, terminations, truncations))
    return steps


def run_single(actions, index, seed=5, **options):
    """Console `index` as a NESEnv seeded with seed + index, reset by hand where the vector
    environment resets on the next step."""
    env = lumetra_gym.NESEnv(DEMO, **{**OPTIONS, **options})
    observation, _ = env.reset(seed=seed + index)
    steps = [(observation, None, None, None)]
    finished = False
    for row in actions:
        if finished:
            observation, _ = env.reset()
            steps.append((observation, 0.0, False, False))
            finished = False
            continue
        observation, reward, terminated, truncated, _ = env.step(row[index])
        steps.append((observation, reward, terminated, truncated))
        finished = terminated or truncated
    return steps


def test_batch_equals_single_environments_stepped_one_by_one():
    actions = policy_actions(60, 3)
    vector = run_vector(actions, num_threads=2)
    for index in range(3):
        single = run_single(actions, index)
        for step, (batched, alone) in enumerate(zip(vector, single)):
            assert np.array_equal(batched[0][index], alone[0]), (index, step)
            if step:
                assert (batched[1][index], batched[2][index], batched[3][index]) == alone[1:], (index, step)
    terminations = np.array([step[2] for step in vector[1:]])
    truncations = np.array([step[3] for step in vector[1:]])
    assert terminations.any() and truncations.any()  # both kinds of ending were compared


def test_a_masked_reset_leaves_the_other_consoles_as_they_are():
    """Only the consoles in reset_mask restart; the others show what they showed and go on as
    if no reset had come (their frames, their sticky-action draws, their episodes)."""
    env, twin = (lumetra_gym.NESVectorEnv(DEMO, 3, **OPTIONS) for _ in range(2))
    env.reset(seed=3)
    twin.reset(seed=3)
    actions = policy_actions(8, 3)
    for row in actions[:3]:
        shown = env.step(row)[0]
        twin.step(row)
    kept = np.array([True, False, True])
    observations, _ = env.reset(options={"reset_mask": ~kept})
    assert np.array_equal(observations[kept], shown[kept])
    for row in actions[3:]:
        ours, theirs = env.step(row), twin.step(row)
        for a, b in zip(ours[:4], theirs[:4]):
            assert np.array_equal(a[kept], b[kept])


@pytest.mark.parametrize("options", [{}, {"obs_type": "rgb", "resize": None, "max_pool": False},
                                     {"obs_type": "ram", "frame_skip": 3}], ids=["gray84", "rgb", "ram"])
def test_results_are_the_same_for_one_and_two_threads(options):
    actions = policy_actions(40, 5)
    one, two = run_vector(actions, 1, **options), run_vector(actions, 2, **options)
    for a, b in zip(one, two):
        for x, y in zip(a, b):
            assert (x is None and y is None) or np.array_equal(x, y)


@pytest.mark.parametrize("action_space, actions, bad", [
    ("simple", [np.array([1, 6]), [0, 3], np.array([2, 2], np.uint8)],
     [np.array([1, 7]), [-1, 0], [1.5, 0], [1, 2, 3]]),
    (None, [np.array([[1, 0, 0, 0, 0, 0, 0, 1], [0] * 8], np.int8), np.ones((2, 8), bool), np.eye(2, 8),
            [[0, 1] * 4, [1, 0] * 4], np.array([[0, 0, 1, 1] * 4, [1, 0] * 8], np.uint16)[:, ::2]],
     [np.full((2, 8), 2), np.full((2, 8), -1), np.full((2, 8), 0.5), np.ones((2, 7)), np.ones(8)]),
], ids=["discrete", "multibinary"])
def test_actions_press_their_buttons_and_bad_ones_change_nothing(action_space, actions, bad):
    """Every accepted form of an action presses the buttons NESEnv presses for it; a bad action
    raises before any console steps."""
    options = dict(actions=action_space, obs_type="ram", repeat_action_probability=0.0)
    env, twin = lumetra_gym.NESVectorEnv(DEMO, 2, **options), lumetra_gym.NESVectorEnv(DEMO, 2, **options)
    singles = [lumetra_gym.NESEnv(DEMO, **options) for _ in range(2)]
    for environment in (env, twin, *singles):
        environment.reset(seed=0)
    for action in actions:
        for wrong in bad:
            with pytest.raises(ValueError, match="action"):
                env.step(wrong)
        rams = env.step(action)[0]
        assert np.array_equal(rams, twin.step(action)[0])
        for i, single in enumerate(singles):
            assert np.array_equal(rams[i], single.step(np.asarray(action)[i])[0])


@pytest.mark.parametrize("threads, count, slow", [
    (1, 5, []), (2, 8, []), (2, 7, [0]), (3, 8, [1, 4]), (4, 3, [2]), (2, 0, []), (3, 9, [0, 3, 6]),
])
def test_the_thread_pool_runs_every_index_once_a_job(threads, count, slow):
    """Each thread takes its own share first; slow indices make the others take from it."""
    internals = pytest.importorskip("_lumetra_internals")
    assert internals.poolRuns(threads, count, slow, jobs=3) == [3] * count


@pytest.mark.parametrize("observation", ["grayscale", "rgb"])
def test_leaving_out_sound_and_pictures_changes_no_observation(observation):
    """A batch that makes no sound and no RGB pictures (an agent's, without a window) observes
    exactly what one that makes them does: from power-on, and after restarts from a snapshot
    taken mid-game, with no-op frames and without (whose observation is the restored picture)."""
    nes = lumetra.NES(DEMO)
    for _ in range(45):
        nes.runFrame()
    start = nes.getState()
    results = []
    for made in (True, False):
        batch = lumetra.NESBatch(DEMO, 3, threads=2, frame_skip=3, observation=observation, size=(84, 84),
                                 audio=made, pictures=made)
        observations, rams = buffers(batch)
        steps = []
        for step in range(24):
            if step == 6:
                batch.setStartState(start)
            restarts = (np.arange(3) == step % 4).astype(np.uint8) if step >= 6 else None
            batch.step(np.full(3, 1 << (step % 8), np.uint8), observations, rams, restarts=restarts,
                       noops=np.array([0, 2, 1], np.int32) if restarts is not None else None)
            steps.append((observations.copy(), rams.copy()))
        results.append(steps)
    for step, (made, left_out) in enumerate(zip(*results)):
        assert np.array_equal(made[0], left_out[0]) and np.array_equal(made[1], left_out[1]), step


def make_batch(**options):
    return lumetra.NESBatch(DEMO, 3, threads=2, frame_skip=2, observation="grayscale", size=(84, 84), **options)


def buffers(batch):
    return np.zeros((3,) + batch.observation_shape, np.uint8), np.zeros((3, 2048), np.uint8)


GOOD = {"buttons": np.zeros(3, np.uint8)}


@pytest.mark.parametrize("options, error, text", [
    ({"size": (84,)}, ValueError, r"size is \(height, width\), not \(84,\)"),
    ({"size": 84}, ValueError, "size is"),
    ({"frame_skip": 2**31 - 1}, ValueError, "frame skip is 1-3600"),
])
def test_bad_batch_settings_are_refused(options, error, text):
    with pytest.raises(error, match=text):
        lumetra.NESBatch(DEMO, 3, **{"threads": 1, **options})


@pytest.mark.parametrize("arguments, error, text", [
    ({"buttons": np.zeros(3, np.int64)}, TypeError, "buttons must be of dtype uint8"),
    ({"buttons": np.zeros(4, np.uint8)}, ValueError, r"buttons must have shape \(3,\), not \(4,\)"),
    ({"buttons": [0, 0, 0]}, TypeError, "buttons must be a NumPy array"),
    ({"observations": np.zeros((3, 84, 85), np.uint8)}, ValueError, "observations must have shape"),
    ({"observations": np.zeros((3, 84, 84, 2), np.uint8)[..., 0]}, ValueError, "C-contiguous"),
    ({"rams": np.zeros((3, 2048), np.uint8)[::-1]}, ValueError, "C-contiguous"),
    ({"rams": np.frombuffer(bytes(3 * 2048), np.uint8).reshape(3, 2048)}, ValueError, "writable"),
    ({"seeds": np.zeros(3, np.int64)}, TypeError, "seeds must be of dtype uint64"),
    ({"buttons": np.zeros((3, 8), np.float32)}, TypeError, "whole-number or boolean"),
    ({"buttons": np.full((3, 8), 2, np.int16)}, ValueError, "0 or 1, not 2"),
    # a boolean array made to hold a byte that is no boolean, through a view of another dtype
    ({"buttons": np.full((3, 8), 2, np.uint8).view(bool)}, ValueError, "0 or 1, not 2"),
    ({"buttons": np.zeros((3, 7), np.uint8)}, ValueError, r"button states must have shape \(3, 8\)"),
    ({"restarts": np.ones(3, bool)}, TypeError, "restarts must be of dtype uint8"),
    ({"noops": np.full(3, -1, np.int32)}, ValueError, "0-100000"),
    ({"noops": np.full(3, 2**31 - 1, np.int32)}, ValueError, "0-100000"),
    ({"keeps": np.zeros((3, 1), np.uint8)}, ValueError, "keeps must have shape"),
])
def test_bad_arrays_are_refused_before_anything_runs(arguments, error, text):
    batch, twin = make_batch(), make_batch()
    observations, rams = buffers(batch)
    call = {"buttons": GOOD["buttons"], "observations": observations, "rams": rams, **arguments}
    with pytest.raises(error, match=text):
        batch.step(**call)
    assert not rams.any()
    # Nothing ran: both batches go on alike.
    twin_observations, twin_rams = buffers(twin)
    batch.step(GOOD["buttons"], observations, rams)
    twin.step(GOOD["buttons"], twin_observations, twin_rams)
    assert np.array_equal(rams, twin_rams) and np.array_equal(observations, twin_observations)


@pytest.mark.parametrize("options, error, text", [
    ({"count": 0}, ValueError, "at least one console"),
    ({"threads": 0}, ValueError, "at least one thread"),
    ({"threads": 10000}, ValueError, "1-256 threads"),
    ({"frame_skip": 0}, ValueError, "frame skip"),
    ({"observation": "hsv"}, ValueError, "observation must be"),
    ({"size": (241, 84)}, ValueError, "1-240 rows"),
    ({"size": (84, 0)}, ValueError, "1-256 columns"),
])
def test_bad_batch_options_raise(options, error, text):
    arguments = {"rom": DEMO, "count": 2, **options}
    with pytest.raises(error, match=text):
        lumetra.NESBatch(**arguments)


@pytest.mark.parametrize("arguments, text", [
    ({"rom": 1.5, "count": 2}, r"NESBatch\(\) rom must be a path .*, not float"),
    ({"rom": DEMO}, r"NESBatch\(\) missing required argument 'count'"),
    ({"rom": DEMO, "count": "2"}, r"NESBatch\(\) count must be an int, not str"),
    ({"rom": DEMO, "count": 2, "frame_skip": "2"}, r"NESBatch\(\) frame_skip must be an int, not str"),
    ({"rom": DEMO, "count": 2, "threads": 1.0}, r"NESBatch\(\) threads must be an int, not float"),
    ({"rom": DEMO, "count": 2, "size": "84"}, r"NESBatch\(\) size must be a \(height, width\) tuple, not str"),
    ({"rom": DEMO, "count": 2, "size": (84, "84")}, r"NESBatch\(\) size's width must be an int, not str"),
    ({"rom": DEMO, "count": 2, "observation": 3}, r"NESBatch\(\) observation must be a str, not int"),
    ({"rom": DEMO, "count": 2, "max_pool": "no"}, r"NESBatch\(\) max_pool must be a bool, not str"),
    ({"rom": DEMO, "count": 2, "repeat_probability": "0.25"},
     r"NESBatch\(\) repeat_probability must be a float, not str"),
])
def test_wrong_batch_types_are_refused_in_one_line(arguments, text):
    with pytest.raises(TypeError, match=f"^{text}$"):
        lumetra.NESBatch(**arguments)


@pytest.mark.parametrize("call, text", [
    (lambda b, o, r: b.step("0", o, r), "buttons must be a NumPy array, not str"),
    (lambda b, o, r: b.step(["0", "0", "0"], o, r), "buttons must be a NumPy array, not list"),
    (lambda b, o, r: b.step(GOOD["buttons"], o), r"step\(\) missing required argument 'rams'"),
    (lambda b, o, r: b.getImg("0"), r"getImg\(\) index must be an int, not str"),
    (lambda b, o, r: b.getAudio(), r"getAudio\(\) missing required argument 'index'"),
    (lambda b, o, r: b.setState(0, "state"), r"setState\(\) state must be the bytes getState\(\) returned, not str"),
    (lambda b, o, r: b.setStartState(None), r"setStartState\(\) missing required argument 'state'"),
])
def test_wrong_types_to_batch_methods_are_refused_in_one_line(call, text):
    batch = make_batch()
    observations, rams = buffers(batch)
    with pytest.raises(TypeError, match=f"^{text}$"):
        call(batch, observations, rams)
    assert not rams.any()


def test_start_state_of_another_cartridge_is_refused_and_changes_nothing(tmp_path):
    batch = make_batch()
    before = batch.startState()
    other = lumetra.NES()  # the built-in empty cartridge
    with pytest.raises(ValueError, match="another cartridge"):
        batch.setStartState(other.getState())
    assert batch.startState() == before
    with pytest.raises(IndexError):
        batch.getImg(3)


def test_make_vec_builds_the_vector_environment():
    envs = gymnasium.make_vec(lumetra_gym.ENV_ID, num_envs=2, vectorization_mode="vector_entry_point", rom=DEMO,
                              obs_type="ram", num_threads=1)
    assert isinstance(envs, lumetra_gym.NESVectorEnv) and envs.num_threads == 1
    observations, _ = envs.reset(seed=0)
    assert observations.shape == (2, 2048) and envs.observation_space.contains(observations)
    observations, *_ = envs.step(envs.action_space.sample())
    assert envs.observation_space.contains(observations)


def test_ray_rollouts_are_deterministic():
    """The example on a local Ray instance, twice: the same rollouts, of different seeds."""
    pytest.importorskip("ray")
    command = [sys.executable, str(ROOT / "examples" / "ray_rollouts.py"), "--workers", "2", "--envs", "2",
               "--steps", "20", "--threads", "1"]
    outputs = []
    for _ in range(2):
        result = subprocess.run(command, capture_output=True, text=True, timeout=300)
        assert result.returncode == 0, result.stderr[-2000:]
        outputs.append([line for line in result.stdout.splitlines() if line.startswith("seed")])
    assert outputs[0] == outputs[1] and len(outputs[0]) == 2
    # Different seeds, different rollouts: the comparison above is not of two constants.
    assert outputs[0][0].split("observations")[1] != outputs[0][1].split("observations")[1]
