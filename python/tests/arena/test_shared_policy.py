"""One network for the four drones through PettingZoo: each agent's own
observation gives its view (velkor.views.agent_view), the shared network
its controls; the run is the one the same network flies on the batch."""

import numpy as np

from velkor.dataset import ViewNetwork
from velkor.multi import AGENTS, parallel_env
from velkor.views import agent_view

TURNS = 600


def test_the_shared_network_flies_the_agents_as_it_flies_the_game():
    import velkor

    network = ViewNetwork()
    env = parallel_env()
    observations, _ = env.reset(seed=4)
    points = dict.fromkeys(AGENTS, 0.0)
    for _ in range(TURNS):
        views = np.array([agent_view(observations[a], s + 1)
                          for s, a in enumerate(AGENTS)])
        mine = network.controls_of(views)
        actions = {a: mine[3 * s:3 * s + 3] for s, a in enumerate(AGENTS)}
        observations, rewards, _, _, _ = env.step(actions)
        for a in AGENTS:
            points[a] += float(rewards[a])
    env.close()

    batch = velkor.Batch(1, threads=1)
    batch.reset(0, 4)
    for _ in range(TURNS):
        batch.steer(network(batch.observe()).reshape(1, 4, 3))
        batch.step()
        batch.count_turn()
    _, game_points = batch.drones()
    np.testing.assert_allclose([points[a] for a in AGENTS], game_points[0],
                               rtol=1e-5, atol=1e-3)
    assert game_points.sum() > 1000  # it flew through the window
