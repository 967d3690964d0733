"""The game-step beside its floor kernel, from velkor_bench's
BM_StepBesideFloor: the x87 arithmetic of four flying drones and nothing
else, timed in turn with the step."""

from .results import fmt, ratio, verdict


def _at_most(value, limit):
    return verdict(None if value is None else value <= limit)


def figures(r):
    """The target's row, for the key figures."""
    value = r.get("BM_StepBesideFloor", "game_step_per_floor")
    return ("The all-flying game-step at most 1.5 × the floor kernel",
            f"{ratio(value)} ×", _at_most(value, 1.5))


def section(r):
    """The game-step beside its floor kernel, with its own markers."""
    floor = r.get("BM_StepBesideFloor", "floor_ns")
    game_step = r.get("BM_StepBesideFloor", "game_step_ns")
    m_hod = r.get("BM_StepBesideFloor", "m_hod_ns")
    step_per_floor = r.get("BM_StepBesideFloor", "game_step_per_floor")
    m_hod_per_floor = r.get("BM_StepBesideFloor", "m_hod_per_floor")
    dll_per_linux = r.get("BM_DllStepBesideLinux", "dll_per_linux")
    out = ["## The game-step beside its floor", ""]
    w = out.append
    w("| What | ns per game-step | × floor |")
    w("|---|---:|---:|")
    w(f"| The floor kernel: the x87 arithmetic of four flying drones alone "
      f"| {fmt(floor, missing='not measured')} | 1.00 |")
    w(f"| A game-step, all four flying (`C_TELMARO::Step` and the turn "
      f"counted) | {fmt(game_step, missing='not measured')} "
      f"| **{ratio(step_per_floor)}** |")
    w(f"| `M_HOD`, all four flying | {fmt(m_hod, missing='not measured')} "
      f"| {ratio(m_hod_per_floor)} |")
    w("")
    w("`bench/floor_kernel.h` does per drone the three velocities with their "
      "noise draws and the three moves, each rounded to single as stored, "
      "then the collision tests that drones apart in x take and the total: "
      "the x87 operations of a flying step with no branch, no control taken, "
      "no wall, landing or scoring test. Each iteration of "
      "`BM_StepBesideFloor` times 256 floor steps, 256 game-steps and 256 "
      "`M_HOD` calls in turn from the same four drones; the ratios are taken "
      "within each repetition, the figures are the medians.")
    w("")
    w("| Target | Measured | |")
    w("|---|---|---|")
    w(f"| All-flying game-step at most 1.5 × the floor kernel "
      f"| {ratio(step_per_floor)} × | "
      f"{_at_most(step_per_floor, 1.5)} |")
    w(f"| The Win32 DLL's step within 1.5 × the Linux one "
      f"| {ratio(dll_per_linux)} × | "
      f"{_at_most(dll_per_linux, 1.5)} |")
    w("")
    w("- The step runs over constants loaded once per call (0.01, 0.1 and "
      "the noise term's scale stay in x87 registers through all four "
      "drones), and the noise term is (2^31 − s) · (0.01 · 2^-32) wherever "
      "the caller's precision is 53 or 64 bits: there s · 2^-32 and "
      "0.5 − s · 2^-32 are exact, so the one product gives the written "
      "form's bits for every seed (`scripts/noise-term-soak.sh` checks all "
      "2^32 under all sixteen control words). At 24-bit precision the term "
      "is formed as written.")
    w("- The flying drones are stepped first, in slot order as they draw "
      "the noise; the falling and landed ones after them, selected on the "
      "bits without a branch on which state or on a take-off, and with no "
      "claim on the x87 registers that hold the constants. Each wall is "
      "one magnitude test in flight, and the scoring window computes its "
      "margins only for a crossing.")
    w("- What is left above the floor is the step's tests (walls, "
      "collisions, the window, the state), each a compare and a branch "
      "beside the x87 chain, and the three collision tests' calls.")
    w("- The 32-bit DLL compares singles on their bits: built with "
      "`-mfpmath=387`, every compare of two singles was an x87 load and "
      "operation beside the game's arithmetic.")
    w("")
    return out
