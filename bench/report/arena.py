"""The environments' section, from arena_bench.py's output."""


def target(ratio, at_least):
    return "met" if ratio >= at_least else "missed"


def comparison_lines(c):
    lines = [
        "",
        f"On one CPU (CPU {c['cpu']}, `threads=1`, `steps_per_turn=1`), "
        "each pair interleaved: bursts of the same calls in turn, medians "
        f"over {c['rounds']} rounds of the rates and of each round's ratio. "
        "`velkor.Batch` by hand does the same work as the vector env's "
        "step: `steer`, `step(1)`, `count_turn` and `observe(out=...)`, "
        "over the same games with the same random actions; runs are "
        "restarted, untimed, before they end.",
        "",
        "| Environments | `make_vec`, env steps/s | `velkor.Batch` by hand "
        "| `make_vec` ÷ `Batch` | Target | |",
        "|---:|---:|---:|---:|---|---|",
    ]
    for row in c["batch_rows"]:
        at_least = 0.5 if row["envs"] < 256 else 0.9
        lines.append(
            f"| {row['envs']} | {row['make_vec']:,.0f} | {row['batch']:,.0f}"
            f" | {row['ratio']:.3f} | ≥ {at_least} | "
            f"{target(row['ratio'], at_least)} |")
    cp = c["cartpole"]
    lines += [
        "",
        "| Random actions, one thread | Env steps/s |",
        "|---|---:|",
        f"| `make_vec(\"velkor/Arena-v0\", num_envs={cp['envs']})` | "
        f"{cp['make_vec']:,.0f} |",
        f"| `make_vec(\"CartPole-v1\", num_envs={cp['envs']}, "
        f"vectorization_mode=\"vector_entry_point\")` (NumPy) | "
        f"{cp['cartpole']:,.0f} |",
        "",
        f"`make_vec` ÷ CartPole's vector env: **{cp['ratio']:.3f}** (target "
        f"≥ 1: {target(cp['ratio'], 1.0)}).",
    ]
    same = [r for r in c["batch_rows"] if r["envs"] == cp["envs"]]
    if same:
        row = same[0]
        lines += [
            "",
            f"What bounds it: the engine's own game-step. `velkor.Batch` by "
            f"hand at {row['envs']} environments (above) makes "
            f"{row['batch']:,.0f} env steps/s, {1e9 / row['batch']:.0f} ns "
            f"each, {row['batch'] / cp['cartpole']:.2f} times CartPole's "
            f"rate; the vector layer keeps {row['ratio']:.2f} of it.",
        ]
    return lines


def section(figures, heading=True):
    n, a = figures["native_envs"], figures["async_envs"]
    ratio = figures["native_steps_per_s"] / figures["async_steps_per_s"]
    met = "met" if ratio >= 100 else "missed"
    lines = (["## Environments through Gymnasium", ""]
             if heading else []) + [
        f"`bench/arena_bench.py` ({figures['machine']}, {figures['cores']} "
        f"cores, Python {figures['python']}, Gymnasium "
        f"{figures['gymnasium']}, NumPy {figures['numpy']}), in one run: "
        "env steps per second (one env step = steer, step, count the turn "
        "and observe one game) with random actions, through "
        "`gymnasium.make` and `gymnasium.make_vec` as a user calls them "
        f"(load average {figures['load_average']:.1f} at the end: other "
        "work on the machine slows the native env's threads most).",
        "",
        "| | Env steps per second |",
        "|---|---|",
        f"| `make_vec(\"velkor/Arena-v0\", num_envs={n})`, native, "
        f"{figures['native_threads']} threads | "
        f"{figures['native_steps_per_s']:,.0f} |",
        f"| `make(\"velkor/Arena-v0\")`, `env.step` | "
        f"{figures['single_steps_per_s']:,.0f} |",
        f"| `AsyncVectorEnv` of {a} × `make(\"velkor/Arena-v0\")` | "
        f"{figures['async_steps_per_s']:,.0f} |",
        "",
        f"Native vector env × `AsyncVectorEnv`: **{ratio:,.0f}** (target "
        f"≥ 100 at 1024 environments: {met}).",
    ]
    if a != n:
        lines += ["", f"`AsyncVectorEnv` ran {a} workers, not {n}: "
                  f"{figures['async_note']}"]
    if heading and "comparisons" in figures:
        lines += comparison_lines(figures["comparisons"])
    return lines
