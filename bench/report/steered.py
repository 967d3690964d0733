"""Steering every turn, from velkor_batch_bench's BM_SteeredGameStep: random
controls beside neutral ones."""

from .results import fmt, ratio, verdict

NAME = "BM_SteeredGameStep/1024"


def figures(b):
    """The target's row, or None when the benchmark did not run."""
    if b.find(NAME) is None:
        return None
    value = b.get(NAME, "random_per_neutral")
    return ("A C API game-step with random controls at most 1.3 × the "
            "all-flying one", f"{ratio(value)} ×",
            verdict(None if value is None else value <= 1.3))


def section(b):
    if b.find(NAME) is None:
        return []
    get = lambda counter: b.get(NAME, counter)  # noqa: E731
    random_ratio = get("random_per_neutral")
    forms = b.context.get("control_vectors", "unknown")
    out = [
        "## Steering every turn: random controls", "",
        "`BM_SteeredGameStep/1024` in `velkor_batch_bench`: 1024 games on "
        "one thread, each turn steered, stepped, counted and observed "
        "through the C API, as a learner's loop does. Each kind of controls "
        "runs a reset's 256 turns in turn with the others, every block timed "
        "on its own; the ratios are those of one round, the figures medians "
        f"over the rounds and repetitions. Controls taken in `{forms}` "
        "vectors (the widest this processor has; "
        "`VELKOR_CONTROL_VECTORS=none|sse2|avx2` caps it).", "",
        "| Controls | ns per game-step | of which stepping | steering alone |",
        "|---|---:|---:|---:|"]
    for key, label in (
            ("neutral", "neutral: 128, every drone flying"),
            ("refused_or_128", "random, each refused or rounding to 128: "
             "every drone flying"),
            ("random", "random in 0..255: drones fall, land, take off")):
        out.append(f"| {label} | {fmt(get(key + '_ns'))} | "
                   f"{fmt(get(key + '_step_ns'))} | "
                   f"{fmt(get(key + '_steer_ns'))} |")
    out += [
        "", "| What | Measured | Target | |", "|---|---|---|---|",
        "| A game-step with random controls × the all-flying one | "
        f"{ratio(random_ratio)} | ≤ 1.3 | "
        f"{verdict(None if random_ratio is None else random_ratio <= 1.3)} |",
        "| The same with random controls that keep every drone flying | "
        f"{ratio(get('refused_or_128_per_neutral'))} | – | – |", "",
        "- Controls are taken without a branch on their values (a "
        "fixed-point rounding on the bits, the same integer steps one at a "
        "time or in vectors), so random ones cost what neutral ones do: the "
        "row that keeps every drone flying isolates the controls. What the "
        "fully random row adds beyond it lies in `velkor_batch_step` alone "
        "(the stepping column): the drones' flight states differ from drone "
        "to drone and step to step, and the step's wall tests and landings "
        "depend on them, although falling and landed steps do less "
        "arithmetic than flying ones.", ""]
    return out
