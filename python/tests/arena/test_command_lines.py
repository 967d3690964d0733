"""Every command line of the package and of examples/: each option has a
help text, and a flag it does not know is named in the error. The parsers
are built without their frameworks (PyTorch, SB3, Minari stay unimported)."""

import importlib
import importlib.util
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[3] / "examples"
TRAIN = EXAMPLES / "train"


def example(name, folder=TRAIN):
    # finetune_ppo.py imports train_bc.py from beside it.
    sys.path.insert(0, str(folder))
    try:
        found = importlib.util.spec_from_file_location(name,
                                                       folder / f"{name}.py")
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
    finally:
        sys.path.remove(str(folder))
    return module.argument_parser()


def package(name):
    return importlib.import_module(f"velkor.{name}").parser()


# (command, its parser, the arguments it requires)
COMMANDS = [
    ("record", lambda: package("record"), []),
    ("replay", lambda: package("replay"), ["run.vkr"]),
    ("dataset", lambda: package("dataset"),
     ["--kind", "expert", "--episodes", "1", "--out", "d"]),
    ("train_bc.py", lambda: example("train_bc"), []),
    ("train_ppo.py", lambda: example("train_ppo"), []),
    ("finetune_ppo.py", lambda: example("finetune_ppo"), ["--bc", "run"]),
    ("summarize.py", lambda: example("summarize"), ["--pilot", "1"]),
    pytest.param("ray_local.py", lambda: example("ray_local", EXAMPLES), [],
                 marks=pytest.mark.skipif(
                     importlib.util.find_spec("ray") is None,
                     reason="no Ray")),
]
IDS = [c.values[0] if hasattr(c, "values") else c[0] for c in COMMANDS]


@pytest.mark.parametrize("command,make,required", COMMANDS, ids=IDS)
def test_every_option_has_help(command, make, required):
    assert [action.option_strings or action.dest
            for action in make()._actions if not action.help] == []


@pytest.mark.parametrize("command,make,required", COMMANDS, ids=IDS)
def test_an_unknown_flag_is_named(command, make, required, capsys):
    with pytest.raises(SystemExit) as exit:
        make().parse_args([*required, "--bogus"])
    assert exit.value.code == 2
    assert "unrecognized arguments: --bogus" in \
        capsys.readouterr().err.splitlines()[-1]
