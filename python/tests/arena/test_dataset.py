"""python -m velkor dataset: Minari datasets of the pilot, of the shipped
network and of random play, written and read back with Minari's loader;
the seeds recorded; bad arguments refused before anything is written."""

import numpy as np
import pytest

from velkor.dataset import dataset_id, main

AUTOPILOT_SCORE = 122992.66  # examples/autopilot's at seed 0


def load(root, kind, monkeypatch):
    monkeypatch.setenv("MINARI_DATASETS_PATH", str(root))
    import minari

    return minari.load_dataset(dataset_id(kind))


@pytest.mark.parametrize("kind,seed", [("expert", 0), ("random", 7),
                                       ("medium", 3)])
def test_written_datasets_load_with_their_seeds(tmp_path, monkeypatch,
                                                capsys, kind, seed):
    assert main(["--kind", kind, "--episodes", "2", "--out", str(tmp_path),
                 "--seed", str(seed)]) == 0
    assert "read back by minari.load_dataset" in capsys.readouterr().out
    dataset = load(tmp_path, kind, monkeypatch)
    assert dataset.total_episodes == 2
    assert dataset.total_steps == 2 * 3001
    metadata = list(dataset.storage.get_episode_metadata([0, 1]))
    assert [int(m["seed"]) for m in metadata] == [seed, seed + 1]
    episodes = list(dataset.iterate_episodes())
    for episode in episodes:
        assert episode.observations.shape == (3002, 30)
        assert episode.actions.shape == (3001, 12)
        assert ((episode.actions >= 0) & (episode.actions <= 255)).all()
        assert episode.terminations[-1] and not episode.truncations.any()
        # The observations' score is the rewards' running sum.
        assert np.isclose(episode.observations[-1, 25],
                          episode.rewards.sum(), rtol=1e-5)
    scores = [float(e.observations[-1, 25]) for e in episodes]
    if kind == "expert":
        assert scores[0] == pytest.approx(AUTOPILOT_SCORE, abs=0.01)
        assert min(scores) > 120000
        # The pilot's controls are whole numbers, as velkor_batch_pilot's.
        assert (episodes[0].actions == np.rint(episodes[0].actions)).all()
    if kind == "medium":  # the shipped network: 37,730 on held-out runs
        assert 10000 < min(scores) and max(scores) < 100000
    if kind == "random":
        assert max(scores) < 1000
    assert dataset.id == dataset_id(kind)
    assert f"({seed}..{seed + 1})" in dataset.storage.metadata["description"]


@pytest.mark.parametrize("args", [
    ["--kind", "best", "--episodes", "1"],
    ["--kind", "expert", "--episodes", "0"],
    ["--kind", "expert", "--episodes", "1", "--seed", "-1"],
    ["--kind", "expert", "--episodes", "2", "--seed", str(2**32 - 1)],
])
def test_bad_arguments_write_nothing(tmp_path, args, capsys):
    with pytest.raises(SystemExit) as exit:
        main([*args, "--out", str(tmp_path / "out")])
    assert exit.value.code == 2
    assert not (tmp_path / "out").exists()
