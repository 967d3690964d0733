"""velkor.ray on a local Ray cluster of several nodes, all on 127.0.0.1:
the actors' observations equal the same seeds stepped here, bit for bit."""

import ipaddress
import os

import numpy as np
import pytest

# Nothing leaves the machine: no usage reports, and every address Ray works
# out for this host is the loopback's (by default it takes the address of
# the route to the outside, even for a cluster started on 127.0.0.1).
os.environ["RAY_USAGE_STATS_ENABLED"] = "0"
os.environ["RAY_ENABLE_WINDOWS_OR_OSX_CLUSTER"] = "0"

import ray  # noqa: E402
from ray.cluster_utils import Cluster  # noqa: E402

from velkor.arena import TURNS, Arena, next_seed  # noqa: E402
from velkor.ray import RandomPolicy, Rollouts  # noqa: E402

LOOPBACK = {"node_ip_address": "127.0.0.1", "include_dashboard": False,
            "num_cpus": 1}


@pytest.fixture(scope="module")
def cluster():
    cluster = Cluster(initialize_head=True, head_node_args=dict(LOOPBACK))
    cluster.add_node(**LOOPBACK)
    cluster.add_node(**LOOPBACK)
    ray.init(address=cluster.address, include_dashboard=False,
             log_to_driver=False)
    cluster.wait_for_nodes()
    yield cluster
    ray.shutdown()
    cluster.shutdown()


def step_here(seeds, steps, policies):
    """The same runs in this process, game by game, one batch each."""
    observations = []
    for seed, policy in zip(seeds, policies):
        arena, generator = Arena(1), np.random.default_rng(int(seed))
        arena.reset(0, int(seed))
        rows, due = [arena.refresh()[0].copy()], False
        for _ in range(steps):
            arena.steer(policy(arena.observation))
            arena.advance()
            if due:
                arena.reset(0, next_seed(generator))
            rows.append(arena.refresh()[0].copy())
            due = rows[-1][24] < 0
        observations.append(rows)
    return np.array(observations)


def test_actors_on_three_nodes_match_local_stepping_bit_for_bit(cluster):
    games, steps, seed = 3, TURNS + 20, 100  # past an end of run
    rollouts = Rollouts(actors=3, games=games,
                        actor_options={"num_cpus": 1})
    result = rollouts.run(steps, seed=seed, policy=RandomPolicy(5))
    assert len(set(result["nodes"])) == 3  # one actor on each node
    assert result["observations"].shape == (3 * games, steps + 1, 30)
    assert result["terminations"].sum() == 3 * games  # each run ended once

    # Each game's controls came from its actor's generator: replay them.
    replayed = iter(result["controls"])
    policies = []
    for _ in range(3 * games):
        controls = iter(next(replayed))
        policies.append(lambda observation, c=controls: next(c)[None])
    here = step_here(rollouts.seeds(seed).ravel(), steps, policies)
    assert here.tobytes() == result["observations"].tobytes()

    # And the controls are the policy's: the same run twice is the same.
    again = rollouts.run(steps, seed=seed, policy=RandomPolicy(5))
    assert again["observations"].tobytes() == \
        result["observations"].tobytes()


def loopback(address):
    ip = ipaddress.ip_address(address.ip)
    return ip.is_loopback or getattr(ip, "ipv4_mapped", None) in LOOPBACK_NET


LOOPBACK_NET = ipaddress.ip_network("127.0.0.0/8")


def test_every_socket_of_the_cluster_is_on_the_loopback(cluster):
    psutil = pytest.importorskip("psutil")
    Rollouts(actors=3, games=2).run(5)  # some traffic between the nodes
    mine = {p.pid for p in psutil.Process().children(recursive=True)}
    mine.add(os.getpid())
    seen = 0
    for connection in psutil.net_connections(kind="inet"):
        if connection.pid not in mine:
            continue
        seen += 1
        assert loopback(connection.laddr), connection
        if connection.raddr:
            assert loopback(connection.raddr), connection
    assert seen > 0


def climb(observations):
    """A plain function as the policy: every drone up."""
    controls = np.full((len(observations), 12), 128, np.float32)
    controls[:, 2::3] = 255
    return controls


def test_a_policy_is_any_callable_from_observations_to_controls(cluster):
    rollouts = Rollouts(actors=2, games=2)
    result = rollouts.run(40, seed=7, policy=climb)
    assert (result["controls"][:, :, 2::3] == 255).all()
    here = step_here(rollouts.seeds(7).ravel(), 40, [climb] * 4)
    assert here.tobytes() == result["observations"].tobytes()
    with pytest.raises(TypeError, match="callable"):
        rollouts.run(5, policy="up")


def test_keys_leave_the_rest_in_the_actors_and_parts_are_not_joined(cluster):
    rollouts = Rollouts(actors=2, games=3)
    whole = rollouts.run(30, seed=4)
    some = rollouts.run(30, seed=4, keys=["terminations", "controls"])
    assert sorted(some) == ["controls", "nodes", "terminations"]
    for key in ("controls", "terminations"):
        assert some[key].tobytes() == whole[key].tobytes()
    parts = rollouts.parts(30, seed=4, keys=["observations"])
    assert [sorted(p) for p in parts] == [["node", "observations"]] * 2
    assert [p["node"] for p in parts] == whole["nodes"]
    assert np.concatenate([p["observations"] for p in parts]).tobytes() == \
        whole["observations"].tobytes()
    for keys in ([], ["observation"], ["rewards", "score"]):
        with pytest.raises(ValueError, match="keys are some of"):
            rollouts.run(5, keys=keys)


def test_the_single_machine_example_says_what_a_run_costs():
    import subprocess
    import sys
    from pathlib import Path

    example = Path(__file__).resolve().parents[3] / "examples" / \
        "ray_local.py"
    done = subprocess.run(
        [sys.executable, str(example), "--actors", "2", "--games", "3",
         "--steps", "40", "--keys", "rewards,terminations"],
        capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("2 actors x 3 games x 40 steps: ")
    assert lines[2] == "result: 0.0 MiB (rewards 0.0, terminations 0.0)"
    assert lines[3].startswith("memory: the driver's peak ")
    bad = subprocess.run([sys.executable, str(example), "--keys", "score"],
                         capture_output=True, text=True, timeout=120)
    assert bad.returncode == 2 and "--keys" in bad.stderr
