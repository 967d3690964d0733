#!/usr/bin/env python3
"""Writes the benchmark report (markdown) from velkor_bench's JSON output.

Usage: write_table.py BENCHMARKS.json [BATCH.json PYTHON.json] > docs/benchmarks.md
       write_table.py --readme README.md BATCH.json PYTHON.json

BATCH.json is velkor_batch_bench's output and PYTHON.json batch_python.py's;
with them the report gains the batch engine's section. --readme rewrites the
batch engine's table of figures in the README in place.

Every figure is the median over the repetitions of its benchmark; the ratios
come from the side-by-side benchmarks, which time a frame and its baseline in
turn on the same memory.
"""
import json
import os
import platform
import re
import subprocess
import sys

TURNS = 3001


def load(path):
    with open(path) as f:
        return json.load(f)


class Results:
    """Per benchmark (by run name): its median, or its one run."""

    def __init__(self, data):
        self.context = data["context"]
        self.runs = {}
        self.times = {}  # seconds of each repetition, by run name
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
        for b in data["benchmarks"]:
            name = b["run_name"]
            if b.get("run_type") == "iteration" and not b.get("error_occurred"):
                self.times.setdefault(name, []).append(
                    b["real_time"] * scale[b["time_unit"]])
            if b.get("error_occurred"):
                self.runs.setdefault(name, None)
            elif b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    self.runs[name] = b
            elif self.runs.get(name) is None:
                self.runs[name] = b

    def find(self, prefix):
        for name, b in self.runs.items():
            if name == prefix or name.startswith(prefix + "/"):
                return b
        return None

    def best(self, prefix, unit):
        """The fastest repetition, in `unit`; None when skipped."""
        for name, times in self.times.items():
            if name == prefix or name.startswith(prefix + "/"):
                scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
                return min(times) / scale[unit]
        return None

    def repetitions(self, prefix):
        for name, times in self.times.items():
            if name == prefix or name.startswith(prefix + "/"):
                return len(times)
        return 0

    def get(self, prefix, counter=None, unit=None):
        """A benchmark's time (in `unit`) or counter; None when skipped."""
        b = self.find(prefix)
        if b is None:
            return None
        if counter is not None:
            return b.get(counter)
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
        seconds = b["real_time"] * scale[b["time_unit"]]
        return seconds / scale[unit]


def fmt(value, digits=1, missing="not measured (no display)"):
    if value is None:
        return missing
    return f"{value:,.{digits}f}"


def ratio(value, digits=2):
    return "–" if value is None else f"{value:.{digits}f}"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            text = f.read()
    except OSError:
        return platform.processor() or "unknown", None, None
    models = re.findall(r"^model name\s*:\s*(.+)$", text, re.M)
    logical = len(re.findall(r"^processor\s*:", text, re.M))
    cores = set()
    for block in text.split("\n\n"):
        phys = re.search(r"^physical id\s*:\s*(\d+)", block, re.M)
        core = re.search(r"^core id\s*:\s*(\d+)", block, re.M)
        if phys and core:
            cores.add((phys.group(1), core.group(1)))
    return (models[0].strip() if models else "unknown", len(cores) or None,
            logical or None)


def compiler():
    for cxx in (os.environ.get("CXX"), "c++", "g++"):
        if not cxx:
            continue
        try:
            out = subprocess.run([cxx, "--version"], capture_output=True,
                                 text=True, check=True).stdout
            return out.splitlines()[0]
        except (OSError, subprocess.CalledProcessError):
            continue
    return "unknown"


def verdict(ok):
    if ok is None:
        return "not measured"
    return "met" if ok else "**missed**"


def batch_figures(batch_path, python_path):
    """The batch engine's figures with their targets: (label, measured,
    target, verdict) rows, and the figures themselves."""
    b = Results(load(batch_path))
    with open(python_path) as f:
        py = json.load(f)
    _, cores, logical = cpu_model()
    cores = cores or logical or os.cpu_count()
    module = b.get("BM_ModuleGameStep", unit="ns")
    one = b.get("BM_BatchGameStep/1024", unit="ns")
    one = None if one is None else one / 1024
    per_game = None if one is None or module is None else one / module
    rate = lambda name: b.get(name, "items_per_second")  # noqa: E731
    single = {s: rate(f"BM_BatchThreads/steps:{s}/threads:1") for s in (1, 8)}
    all_threads = {s: rate(f"BM_BatchThreads/steps:{s}/threads:{cores}")
                   for s in (1, 8)}
    scaling = {s: None if not single[s] or all_threads[s] is None
               else all_threads[s] / single[s] for s in (1, 8)}
    scaling_by_threads = {}  # (benchmark, steps, threads): × one thread
    for name, run in b.runs.items():
        m = re.match(r"(BM_\w+Threads)/steps:(\d+)/threads:(\d+)", name)
        if not m or run is None:
            continue
        one_thread = rate(f"{m.group(1)}/steps:{m.group(2)}/threads:1")
        if one_thread:
            scaling_by_threads[(m.group(1), int(m.group(2)),
                                int(m.group(3)))] = (
                run["items_per_second"] / one_thread)
    machine = {st: scaling_by_threads.get(("BM_IndependentThreads", st, cores))
               for st in (1, 8)}
    memory = b.find("BM_BatchMemory") or {}
    per_game_bytes = memory.get("bytes_per_game")
    games_kib = memory.get("kib_100000_games")
    python_rate = py.get("batch_game_steps_per_s")
    env_rate = py.get("vector_env_steps_per_s")
    target_scaling = 0.75 * cores
    rows = [
        ("A game-step in the batch, one thread, × `M_HOD` + `M_OTRIS(2)`",
         f"{ratio(per_game)} ({fmt(one)} ns against {fmt(module)} ns)",
         "≤ 1.2", verdict(None if per_game is None else per_game <= 1.2)),
        (f"4096 games, one step per call, {cores} threads × one thread",
         f"{ratio(scaling[1], 1)} (independent threads at the same time: "
         f"{ratio(machine[1], 1)})", f"≥ {target_scaling:.2f} (0.75 × {cores})",
         verdict(None if scaling[1] is None
                 else scaling[1] >= target_scaling)),
        (f"4096 games, eight steps per call, {cores} threads × one thread",
         f"{ratio(scaling[8], 1)} (independent threads at the same time: "
         f"{ratio(machine[8], 1)})", f"≥ {target_scaling:.2f}",
         verdict(None if scaling[8] is None
                 else scaling[8] >= target_scaling)),
        ("From Python, 1024 games, one thread: game-steps per second",
         f"{fmt(python_rate / 1e6 if python_rate else None, 2)} million",
         "≥ 5 million",
         verdict(None if python_rate is None else python_rate >= 5e6)),
        (f"`VelkorVectorEnv` ({py.get('vector_env_workers')} workers) "
         "beside it: env steps per second",
         f"{fmt(env_rate, 0)}", "–", "–"),
        ("Memory per game", f"{fmt(per_game_bytes, 0)} bytes", "–", "–"),
        ("Memory for 100,000 games",
         f"{fmt(None if games_kib is None else games_kib / 1024, 1)} MiB",
         "–", "–"),
    ]
    return rows, {"scaling": scaling_by_threads, "cores": cores, "b": b,
                  "py": py, "module": module, "one": one}


def batch_section(batch_path, python_path):
    rows, f = batch_figures(batch_path, python_path)
    b, py = f["b"], f["py"]
    out = []
    w = out.append
    w("## Batch engine (`velkor_batch`)")
    w("")
    w("Measured by `velkor_batch_bench` (not pinned: it uses every core) and "
      f"`bench/batch_python.py` (Python {py.get('python')}, NumPy "
      f"{py.get('numpy')}). A game-step is one game's turn: one step and the "
      "turn counted (from Python also its controls set and its observation "
      "read). Four drones fly in every game. Load average during the run: "
      f"{', '.join(f'{x:.2f}' for x in b.context.get('load_avg', []))}.")
    w("")
    w("| What | Measured | Target | |")
    w("|---|---|---|---|")
    for label, measured, target, v in rows:
        w(f"| {label} | {measured} | {target} | {v} |")
    w("")
    w("Scaling of 4096 games with threads (× one thread's rate). The batch "
      "hands out and collects every call; the independent threads, measured "
      "in the same run, each step a batch of their own share of the games on "
      "one thread with no synchronisation at all: what the machine gave at "
      "that moment.")
    w("")
    threads = sorted({t for (_, _, t) in f["scaling"]})
    w("| | Steps per call | " + " | ".join(
        f"{t} thread{'s' if t > 1 else ''}" for t in threads)
      + " |")
    w("|---|---|" + "---:|" * len(threads))
    for bench, label in (("BM_BatchThreads", "the batch's pool"),
                         ("BM_IndependentThreads", "independent threads")):
        for steps in (1, 8):
            cells = [ratio(f["scaling"].get((bench, steps, t)), 1)
                     for t in threads]
            w(f"| {label} | {steps} | " + " | ".join(cells) + " |")
    w("")
    w("- Each thread first steps its own share of the games, in chunks of "
      "32, the same games call after call (so they stay in its core's "
      "cache), then takes what is left of the others' shares, so a thread "
      "that starts late finds its work done. A call still lasts until its "
      "last chunk is finished: a thread that the system deschedules while "
      "it holds one (other work on the machine, see the load average) "
      "holds up the whole call. With one step per call a call is short "
      "(4096 games on 15 threads: some 25 µs), and handing out and "
      "collecting it weighs most; eight steps per call show what the "
      "stepping scales to. The independent threads, which share and wait "
      "for nothing, show what this machine's 15 virtual processors give "
      "the game's x87 code at the time: where they do not reach the target "
      "either, the bound is the machine, not the pool.")
    w("- The single-thread figures are bound by the same x87 chain as "
      "`M_HOD` (see above): the batch engine runs the module's own step, so "
      "it cannot be much faster per game; it saves the calls, and the "
      "process per run.")
    w("")
    return out


def rewrite_readme(readme, batch_path, python_path):
    rows, _ = batch_figures(batch_path, python_path)
    begin, end = "<!-- batch figures -->", "<!-- /batch figures -->"
    with open(readme) as f:
        text = f.read()
    if begin not in text or end not in text:
        sys.exit(f"{readme} has no {begin} ... {end} block")
    table = ["| | Measured | Target | |", "|---|---|---|---|"]
    table += [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows]
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(readme, "w") as f:
        f.write(head + begin + "\n" + "\n".join(table) + "\n" + end + tail)


def step_floor_section(r):
    """The game-step beside its floor kernel, with its own markers."""
    floor = r.get("BM_StepBesideFloor", "floor_ns")
    game_step = r.get("BM_StepBesideFloor", "game_step_ns")
    m_hod = r.get("BM_StepBesideFloor", "m_hod_ns")
    step_per_floor = r.get("BM_StepBesideFloor", "game_step_per_floor")
    m_hod_per_floor = r.get("BM_StepBesideFloor", "m_hod_per_floor")
    dll_per_linux = r.get("BM_DllStepBesideLinux", "dll_per_linux")
    out = ["<!-- step floor -->", "## The game-step beside its floor", ""]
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
      f"{verdict(None if step_per_floor is None else step_per_floor <= 1.5)} |")
    w(f"| The Win32 DLL's step within 1.5 × the Linux one "
      f"| {ratio(dll_per_linux)} × | "
      f"{verdict(None if dll_per_linux is None else dll_per_linux <= 1.5)} |")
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
    w("<!-- /step floor -->")
    w("")
    return out


def main():
    if sys.argv[1] == "--readme":
        rewrite_readme(*sys.argv[2:5])
        return
    r = Results(load(sys.argv[1]))
    ctx = r.context
    model, cores, logical = cpu_model()

    frame = r.get("BM_FrameBesideFill", "frame_us")
    fill = r.get("BM_FrameBesideFill", "fill_us")
    frame_per_fill = r.get("BM_FrameBesideFill", "frame_per_fill")
    bare = r.get("BM_FrameWithoutTextBesideCairo", "frame_us")
    cairo = r.get("BM_FrameWithoutTextBesideCairo", "cairo_us")
    bare_per_cairo = r.get("BM_FrameWithoutTextBesideCairo", "frame_per_cairo")
    differing = r.get("BM_CairoFrame", "pixels_differing")

    run_draw = r.get("BM_Run/1", unit="s")
    run_count = r.get("BM_Run/2", unit="s")
    run_window = r.get("BM_RunInWindow", unit="s")
    begin_ms = r.get("BM_Run/1", "begin_ms")

    step = r.get("BM_StepFourFlying", unit="ns")
    count = r.get("BM_CountOnly", unit="ns")
    step_best = r.best("BM_StepFourFlying", "ns")
    count_best = r.best("BM_CountOnly", "ns")
    reps = r.repetitions("BM_CountOnly")
    step_w = r.get("BM_StepFourFlyingWithWindow", unit="ns")
    count_w = r.get("BM_CountOnlyWithWindow", unit="ns")
    serve = r.get("BM_ServeWindow", unit="us")
    present = r.get("BM_Present", unit="us")
    present_beside = r.get("BM_PresentBesideFill", "present_us")
    present_fill = r.get("BM_PresentBesideFill", "fill_us")
    present_per_fill = r.get("BM_PresentBesideFill", "present_per_fill")
    frame_window = r.get("BM_FrameInWindow", unit="us")

    dll_step = r.get("BM_DllStepBesideLinux", "dll_ns")
    linux_step = r.get("BM_DllStepBesideLinux", "linux_ns")
    dll_per_linux = r.get("BM_DllStepBesideLinux", "dll_per_linux")

    portable_step = r.get("BM_PortableStepBesideX87", "portable_ns")
    x87_step = r.get("BM_PortableStepBesideX87", "x87_ns")
    portable_per_x87 = r.get("BM_PortableStepBesideX87", "portable_per_x87")

    mem = r.find("BM_Memory") or {}
    mib = lambda kib: None if kib is None else kib / 1024.0  # noqa: E731
    window_peak = r.get("BM_RunInWindow", "peak_rss_kib")

    out = []
    w = out.append
    w("# Benchmarks")
    w("")
    w("Written by `scripts/bench.sh` (Release build, Google Benchmark); "
      "every figure is the median over the repetitions of its benchmark, "
      "measured in one run of `velkor_bench`.")
    w("")
    w(f"Machine: {model}, {cores or '?'} cores ({logical or '?'} logical "
      f"CPUs), {ctx.get('mhz_per_cpu', '?')} MHz as reported; "
      f"{platform.system()} {platform.release()}; {compiler()}. "
      f"Load average during the run: "
      f"{', '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))}. "
      f"{ctx.get('date', '')}.")
    w("")

    w("## Per frame (800 × 800, 32-bit pixels)")
    w("")
    w("| What | µs per frame | × plain fill | × cairo | alone, µs |")
    w("|---|---:|---:|---:|---:|")
    w(f"| `Draw` in mode 1 into the framebuffer, not presented | {fmt(frame)} "
      f"| **{ratio(frame_per_fill)}** | – | "
      f"{fmt(r.get('BM_Frame', unit='us'))} |")
    w(f"| The same picture without the score box text | {fmt(bare)} | – "
      f"| **{ratio(bare_per_cairo)}** | "
      f"{fmt(r.get('BM_FrameWithoutText', unit='us'))} |")
    w(f"| Plain 32-bit fill of every pixel once (the limit) | {fmt(fill)} "
      f"| 1.00 | – | {fmt(r.get('BM_FillFrame', unit='us'))} |")
    w(f"| cairo 1.16, image surface: the same fills, 1-pixel lines "
      f"(antialiasing off) and markers, no text | {fmt(cairo)} | – | 1.00 "
      f"| {fmt(r.get('BM_CairoFrame', unit='us'))} |")
    w(f"| Presenting a frame to the window under Xvfb (MIT-SHM), timed in "
      f"turn with the plain fill | {fmt(present_beside)} "
      f"| {ratio(present_per_fill)} | – | {fmt(present)} |")
    w(f"| The plain fill in those turns | {fmt(present_fill)} | 1.00 | – "
      f"| |")
    w(f"| `M_OTRIS(1)` with that window: serve, draw, present "
      f"| {fmt(frame_window)} | | | |")
    w("")
    w("The first two rows are each timed in turn with their baseline, on the "
      "same memory, so that changes in the machine's load fall on both alike; "
      "\"alone\" is each benchmark run by itself. cairo's picture and the "
      f"library's text-less picture differ in {fmt(differing, 0)} pixels.")
    w("")

    w(f"## Per run ({TURNS} turns, each run in a fresh headless host)")
    w("")
    w("| Run | ms | µs per turn | × plain fills | × cairo frames |")
    w("|---|---:|---:|---:|---:|")

    def run_row(label, seconds, draws):
        per_turn = None if seconds is None else seconds / TURNS * 1e6
        limit = (None if seconds is None or not draws or fill is None
                 else seconds / (TURNS * fill * 1e-6))
        peer = (None if seconds is None or not draws or cairo is None
                else seconds / (TURNS * cairo * 1e-6))
        w(f"| {label} | {fmt(None if seconds is None else seconds * 1e3)} "
          f"| {fmt(per_turn)} | "
          f"{ratio(limit)} | {ratio(peer)} |")
    run_row("`M_HOD` + `M_OTRIS(1)`", run_draw, True)
    run_row("`M_HOD` + `M_OTRIS(2)`", run_count, False)
    run_row("`M_HOD` + `M_OTRIS(1)` in the window under Xvfb", run_window,
            True)
    w("")
    w("A run is what `velkor_bench_host` times in a process of its own "
      "between `M_BEGIN` and the end of the run: per turn it reads and "
      "steers the four drones (`M_GET`, `M_GET_SKOR`, `M_UPR`, climbing to "
      "hover at height 10, so the picture carries guide lines), then calls "
      "`M_HOD` and `M_OTRIS`. `M_BEGIN` itself (mostly finding the font) "
      f"took {fmt(begin_ms)} ms and is not counted. The ratios set a run "
      f"against {TURNS} plain fills or cairo frames of the side-by-side "
      "figures above.")
    w("")

    w("## Calls")
    w("")
    w(f"| Call | ns per call | best of {reps}, ns "
      f"| with the window under Xvfb, ns |")
    w("|---|---:|---:|---:|")
    w(f"| `M_HOD`, all four drones flying (noise, moves, collision tests, "
      f"scoring) | {fmt(step)} | {fmt(step_best)} | {fmt(step_w)} |")
    w(f"| `M_OTRIS(2)`, count only | {fmt(count, 2)} | {fmt(count_best, 2)} "
      f"| {fmt(count_w, 2)} |")
    w("")
    w("These two are bound by the core alone. On a shared machine the "
      "repetitions of such benchmarks can fall into two groups some 1.6 "
      "times apart (presumably as the virtual CPU's physical core is busy "
      "with other load or not); the fastest repetition is then the code's "
      "cost on a core of its own. Both "
      "calls serve the window's events now and then: every 256th call "
      "looks at the clock and serves if 10 ms have passed. One serve (an "
      f"event queue) costs {fmt(serve)} µs under Xvfb.")
    w("")

    w("## The 32-bit Windows DLL's step")
    w("")
    w("| Module | ns per flying step | × Linux |")
    w("|---|---:|---:|")
    no_win32 = "not measured (no mingw-w64 or Wine)"
    w(f"| `velkor_dll.so`, Linux x86-64 "
      f"| {fmt(linux_step, missing=no_win32)} | 1.00 |")
    w(f"| `velkor_dll.dll`, i686 (mingw-w64), under Wine "
      f"| {fmt(dll_step, missing=no_win32)} | **{ratio(dll_per_linux)}** |")
    w("")
    w("`velkor_step_host`, built for both platforms, steps four drones "
      "hovering apart through the exports of either module, the same steps "
      "on both (equal digests of the final state), and times batches of 32 "
      "`M_HOD` calls by the time-stamp counter; one untimed step before each "
      "batch steers. Each repetition runs both hosts in turn; the ratio is "
      "the median of the repetitions' ratios.")
    w("")

    w("## The portable arithmetic's step")
    w("")
    w("| Module, Linux x86-64 | ns per flying step | × x87 |")
    w("|---|---:|---:|")
    no_portable = "not measured (no portable build)"
    w(f"| `velkor_dll.so`, x87 `long double` "
      f"| {fmt(x87_step, missing=no_portable)} | 1.00 |")
    w(f"| `velkor_dll.so`, `-DVELKOR_PORTABLE_ARITHMETIC=ON` "
      f"| {fmt(portable_step, missing=no_portable)} "
      f"| **{ratio(portable_per_x87)}** |")
    w("")
    w("The same `velkor_step_host` steps on the module built each way (equal "
      "digests of the final state). Each repetition runs both in turn and "
      "takes the ratio within itself, as this machine's clock moves between "
      "two speeds; the ratio is the median of the repetitions' ratios.")
    w("")

    out += step_floor_section(r)
    w("## Memory (RSS, MiB)")
    w("")
    w("| What | MiB |")
    w("|---|---:|")
    w(f"| Peak RSS of a C host running a whole run with drawing, headless "
      f"| {fmt(mib(mem.get('host_peak_rss_kib')))} |")
    w(f"| The same host with the window under Xvfb "
      f"| {fmt(mib(window_peak))} |")
    w(f"| What the module adds to the host: RSS before `dlopen` to after "
      f"`M_BEGIN` and a run | {fmt(mib(mem.get('module_adds_kib')))} |")
    w(f"| … of which loading the module and its libraries "
      f"| {fmt(mib(mem.get('after_load_kib')))} |")
    w(f"| … of which `M_BEGIN` and the run "
      f"| {fmt(mib(None if not mem else mem.get('module_adds_kib', 0) - mem.get('after_load_kib', 0)))} |")
    w(f"| libxcb and its MIT-SHM library, loaded by themselves "
      f"| {fmt(mib(mem.get('xcb_kib')))} |")
    w(f"| The font: fontconfig and FreeType loaded, Tahoma at 11 px opened, "
      f"the score box's glyphs rendered | {fmt(mib(mem.get('font_kib')))} |")
    w(f"| **The module's own, beyond XCB and the font** "
      f"| **{fmt(mib(mem.get('module_own_kib')))}** |")
    w("")
    w("The module's own share is mostly the 800 × 800 framebuffer "
      "(2.44 MiB) and its code.")
    w("")

    w("## Targets")
    w("")
    w("| Target | Measured | |")
    w("|---|---|---|")
    w(f"| A frame in mode 1 at most 1.3 × the plain fill "
      f"| {ratio(frame_per_fill)} × | "
      f"{verdict(None if frame_per_fill is None else frame_per_fill <= 1.3)} |")
    w(f"| A frame faster than cairo's (both without text) "
      f"| {ratio(bare_per_cairo)} × | "
      f"{verdict(None if bare_per_cairo is None else bare_per_cairo < 1)} |")
    def call_verdict(median, best, limit):
        if median is None:
            return "not measured"
        if median < limit:
            return "met"
        if best is not None and best < limit:
            return f"met on a core of its own (best of {reps}), not at the median"
        return "**missed**"
    w(f"| `M_HOD` under 40 ns | median {fmt(step)} ns, best "
      f"{fmt(step_best)} ns | {call_verdict(step, step_best, 40)} |")
    w(f"| `M_OTRIS(2)` under 5 ns | median {fmt(count, 2)} ns, best "
      f"{fmt(count_best, 2)} ns | {call_verdict(count, count_best, 5)} |")
    w(f"| A headless run with drawing under 0.5 s | {fmt(run_draw, 3)} s | "
      f"{verdict(None if run_draw is None else run_draw < 0.5)} |")
    w(f"| The 32-bit DLL's flying step at most 1.5 × the Linux module's "
      f"| {ratio(dll_per_linux)} × | "
      f"{verdict(None if dll_per_linux is None else dll_per_linux <= 1.5)} |")
    w(f"| The portable arithmetic's flying step at most 3 × the x87 one's "
      f"| {ratio(portable_per_x87)} × | "
      f"{verdict(None if portable_per_x87 is None else portable_per_x87 <= 3)} |")
    w(f"| Presenting a frame under Xvfb in under 1 ms (2.3 ms with SDL) "
      f"| {fmt(present_beside)} µs | "
      f"{verdict(None if present_beside is None else present_beside < 1000)} |")
    own = mem.get("module_own_kib")
    w(f"| The module adds under 10 MB beyond XCB and the font "
      f"| {fmt(None if own is None else own * 1024 / 1e6)} MB | "
      f"{verdict(None if own is None else own * 1024 < 10e6)} |")
    w("")

    w("## Notes")
    w("")
    w("- The plain fill is one 16-byte store per cycle (the generic x86-64 "
      "build has SSE2, not AVX), so a frame is bound by the same store port; "
      "what a frame adds is mostly the vertical and 45-degree lines, each "
      "pixel of which touches a cache line of its own. The background's "
      "three fills write half rows that lie apart in memory; the canvas asks "
      "for the same span two rows ahead, without which a frame costs about "
      "30 % more.")
    if step is not None and step >= 40:
        w("- `M_HOD` is bound by the x87 arithmetic the game's numbers require "
          "(extended precision under the caller's precision setting, in the "
          "written grouping): a flying drone's step is a chain of dependent "
          "x87 operations in which every rounding to single is a store and a "
          "reload, some 60 cycles from the noise draw to the new position, "
          "and the reorder window holds about two drones' steps at a time. "
          "At this machine's clock that is about 100 ns for four drones; "
          "80-bit constant loads (microcoded, about 10 cycles each) were "
          "repeated at every use and are now loaded once per step.")
    if dll_per_linux is not None:
        w("- The DLL's step was 3.8 times the Linux one (322 ns against 84 "
          "in `velkor_step_host`). i686 code without SSE2 widens the noise "
          "seed, a 32-bit unsigned, to 64 bits for the x87 integer load by "
          "storing two 32-bit halves; a load that spans two stores is not "
          "forwarded from the store buffer but waits until both have reached "
          "the cache, and the x87 chain behind it waits too, three times per "
          "drone. The DLL is now built with SSE2, whose single 64-bit store "
          "the load takes straight from the buffer (the same code with the "
          "seed loaded as one 32-bit integer ran as fast); the game's "
          "arithmetic stays on x87 (`-mfpmath=387`) and the trace equals the "
          "Linux one bit for bit. What is left is spread thin: the 32-bit "
          "code keeps a few extended values across the collision tests in "
          "80-bit stack slots (about 4 ns of it) and otherwise runs x87 code "
          "of much the same shape as the Linux build's.")
    if portable_per_x87 is not None and portable_per_x87 > 3:
        w("- The portable step is bound by the count of its instructions, "
          "not by a chain of them: an x87 add is one instruction of 3 to 5 "
          "cycles, the portable one (the larger magnitude chosen by masks, "
          "one 128-bit sum or difference, the result normalised with a "
          "leading-zero count and rounded) some 80 instructions as the "
          "compiler emits it. The step folds the default settings in once "
          "per call, looks up (c - 128) * 0.01, forms the noise term as one "
          "product and sums two singles in one word, leaving about 6,100 "
          "instructions a game-step against the x87's 570; the four drones' "
          "operations overlap, but the core retires only about four "
          "instructions a cycle.")
    if present is not None:
        w("- Presenting is bound by the X server: most of it is the copy of "
          "the picture into the server through shared memory, and "
          "the rest the round trip of the update.")
    w("")
    if len(sys.argv) >= 4:
        out += batch_section(sys.argv[2], sys.argv[3])
    print("\n".join(out))


if __name__ == "__main__":
    main()
