"""The environments' section, from arena_bench.py's output."""


def section(figures, heading=True):
    n, a = figures["native_envs"], figures["async_envs"]
    ratio = figures["native_steps_per_s"] / figures["async_steps_per_s"]
    met = "met" if ratio >= 100 else "missed"
    lines = (["## Environments through Gymnasium", ""] if heading else []) + [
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
    return lines
