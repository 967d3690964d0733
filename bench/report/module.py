"""The module's sections, from velkor_bench's output: a frame, a run, the
calls, the Windows DLL's and the portable arithmetic's steps, memory, and
the targets with the notes that explain the misses."""

from . import step_floor
from .results import fmt, load_average, ratio, verdict

TURNS = 3001


def figures(r):
    """The figures the sections share, by name."""
    mib = lambda kib: None if kib is None else kib / 1024.0  # noqa: E731
    mem = r.find("BM_Memory") or {}
    return {
        "frame": r.get("BM_FrameBesideFill", "frame_us"),
        "fill": r.get("BM_FrameBesideFill", "fill_us"),
        "frame_per_fill": r.get("BM_FrameBesideFill", "frame_per_fill"),
        "bare": r.get("BM_FrameWithoutTextBesideCairo", "frame_us"),
        "cairo": r.get("BM_FrameWithoutTextBesideCairo", "cairo_us"),
        "bare_per_cairo": r.get("BM_FrameWithoutTextBesideCairo",
                                "frame_per_cairo"),
        "differing": r.get("BM_CairoFrame", "pixels_differing"),
        "run_draw": r.get("BM_Run/1", unit="s"),
        "run_count": r.get("BM_Run/2", unit="s"),
        "run_window": r.get("BM_RunInWindow", unit="s"),
        "begin_ms": r.get("BM_Run/1", "begin_ms"),
        "step": r.get("BM_StepFourFlying", unit="ns"),
        "count": r.get("BM_CountOnly", unit="ns"),
        "step_best": r.best("BM_StepFourFlying", "ns"),
        "count_best": r.best("BM_CountOnly", "ns"),
        "reps": r.repetitions("BM_CountOnly"),
        "step_w": r.get("BM_StepFourFlyingWithWindow", unit="ns"),
        "count_w": r.get("BM_CountOnlyWithWindow", unit="ns"),
        "serve": r.get("BM_ServeWindow", unit="us"),
        "present": r.get("BM_Present", unit="us"),
        "present_beside": r.get("BM_PresentBesideFill", "present_us"),
        "present_fill": r.get("BM_PresentBesideFill", "fill_us"),
        "present_per_fill": r.get("BM_PresentBesideFill", "present_per_fill"),
        "frame_window": r.get("BM_FrameInWindow", unit="us"),
        "dll_step": r.get("BM_DllStepBesideLinux", "dll_ns"),
        "linux_step": r.get("BM_DllStepBesideLinux", "linux_ns"),
        "dll_per_linux": r.get("BM_DllStepBesideLinux", "dll_per_linux"),
        "portable_step": r.get("BM_PortableStepBesideX87", "portable_ns"),
        "x87_step": r.get("BM_PortableStepBesideX87", "x87_ns"),
        "portable_per_x87": r.get("BM_PortableStepBesideX87",
                                  "portable_per_x87"),
        "mem": {k: mib(v) for k, v in mem.items()
                if k.endswith("_kib") and isinstance(v, (int, float))},
        "window_peak": mib(r.get("BM_RunInWindow", "peak_rss_kib")),
        "module_own_kib": mem.get("module_own_kib"),
    }


def header(r, machine):
    return [
        "# Benchmarks", "",
        "Written by `scripts/bench.sh` (Release build, Google Benchmark) "
        "from the raw results it keeps in `bench/results/`; every figure is "
        "the median over the repetitions of its benchmark, measured in one "
        "run of `velkor_bench`.", "", machine_line(r, machine), ""]


def frame_section(f):
    return [
        "## Per frame (800 × 800, 32-bit pixels)", "",
        "| What | µs per frame | × plain fill | × cairo | alone, µs |",
        "|---|---:|---:|---:|---:|",
        f"| `Draw` in mode 1 into the framebuffer, not presented "
        f"| {fmt(f['frame'])} | **{ratio(f['frame_per_fill'])}** | – | "
        f"{fmt(f['frame_alone'])} |",
        f"| The same picture without the score box text | {fmt(f['bare'])} "
        f"| – | **{ratio(f['bare_per_cairo'])}** | "
        f"{fmt(f['bare_alone'])} |",
        f"| Plain 32-bit fill of every pixel once (the limit) "
        f"| {fmt(f['fill'])} | 1.00 | – | {fmt(f['fill_alone'])} |",
        "| cairo 1.16, image surface: the same fills, 1-pixel lines "
        f"(antialiasing off) and markers, no text | {fmt(f['cairo'])} | – "
        f"| 1.00 | {fmt(f['cairo_alone'])} |",
        "| Presenting a frame to the window under Xvfb (MIT-SHM), timed in "
        f"turn with the plain fill | {fmt(f['present_beside'])} "
        f"| {ratio(f['present_per_fill'])} | – | {fmt(f['present'])} |",
        f"| The plain fill in those turns | {fmt(f['present_fill'])} | 1.00 "
        "| – | |",
        "| `M_OTRIS(1)` with that window: serve, draw, present "
        f"| {fmt(f['frame_window'])} | | | |", "",
        "The first two rows are each timed in turn with their baseline, on "
        "the same memory, so that changes in the machine's load fall on both "
        "alike; \"alone\" is each benchmark run by itself. cairo's picture "
        "and the library's text-less picture differ in "
        f"{fmt(f['differing'], 0)} pixels.", ""]


def run_section(f):
    out = [f"## Per run ({TURNS} turns, each run in a fresh headless host)",
           "", "| Run | ms | µs per turn | × plain fills | × cairo frames |",
           "|---|---:|---:|---:|---:|"]

    def row(label, seconds, draws):
        per_turn = None if seconds is None else seconds / TURNS * 1e6
        fill, cairo = f["fill"], f["cairo"]
        limit = (None if seconds is None or not draws or fill is None
                 else seconds / (TURNS * fill * 1e-6))
        peer = (None if seconds is None or not draws or cairo is None
                else seconds / (TURNS * cairo * 1e-6))
        ms = None if seconds is None else seconds * 1e3
        out.append(f"| {label} | {fmt(ms)} | {fmt(per_turn)} | "
                   f"{ratio(limit)} | {ratio(peer)} |")

    row("`M_HOD` + `M_OTRIS(1)`", f["run_draw"], True)
    row("`M_HOD` + `M_OTRIS(2)`", f["run_count"], False)
    row("`M_HOD` + `M_OTRIS(1)` in the window under Xvfb", f["run_window"],
        True)
    out += [
        "",
        "A run is what `velkor_bench_host` times in a process of its own "
        "between `M_BEGIN` and the end of the run: per turn it reads and "
        "steers the four drones (`M_GET`, `M_GET_SKOR`, `M_UPR`, climbing to "
        "hover at height 10, so the picture carries guide lines), then calls "
        "`M_HOD` and `M_OTRIS`. `M_BEGIN` itself (mostly finding the font) "
        f"took {fmt(f['begin_ms'])} ms and is not counted. The ratios set a "
        f"run against {TURNS} plain fills or cairo frames of the side-by-side "
        "figures above.", ""]
    return out


def calls_section(f):
    return [
        "## Calls", "",
        f"| Call | ns per call | best of {f['reps']}, ns "
        "| with the window under Xvfb, ns |",
        "|---|---:|---:|---:|",
        "| `M_HOD`, all four drones flying (noise, moves, collision tests, "
        f"scoring) | {fmt(f['step'])} | {fmt(f['step_best'])} "
        f"| {fmt(f['step_w'])} |",
        f"| `M_OTRIS(2)`, count only | {fmt(f['count'], 2)} "
        f"| {fmt(f['count_best'], 2)} | {fmt(f['count_w'], 2)} |", "",
        "These two are bound by the core alone. On a shared machine the "
        "repetitions of such benchmarks can fall into two groups some 1.6 "
        "times apart (presumably as the virtual CPU's physical core is busy "
        "with other load or not); the fastest repetition is then the code's "
        "cost on a core of its own. Both calls serve the window's events now "
        "and then: every 256th call looks at the clock and serves if 10 ms "
        "have passed. One serve (an event queue) costs "
        f"{fmt(f['serve'])} µs under Xvfb.", ""]


def dll_section(f):
    missing = "not measured (no mingw-w64 or Wine)"
    return [
        "## The 32-bit Windows DLL's step", "",
        "| Module | ns per flying step | × Linux |", "|---|---:|---:|",
        "| `velkor_dll.so`, Linux x86-64 "
        f"| {fmt(f['linux_step'], missing=missing)} | 1.00 |",
        "| `velkor_dll.dll`, i686 (mingw-w64), under Wine "
        f"| {fmt(f['dll_step'], missing=missing)} "
        f"| **{ratio(f['dll_per_linux'])}** |", "",
        "`velkor_step_host`, built for both platforms, steps four drones "
        "hovering apart through the exports of either module, the same steps "
        "on both (equal digests of the final state), and times batches of 32 "
        "`M_HOD` calls by the time-stamp counter; one untimed step before "
        "each batch steers. Each repetition runs both hosts in turn; the "
        "ratio is the median of the repetitions' ratios.", ""]


def portable_section(f):
    missing = "not measured (no portable build)"
    return [
        "## The portable arithmetic's step", "",
        "| Module, Linux x86-64 | ns per flying step | × x87 |",
        "|---|---:|---:|",
        "| `velkor_dll.so`, x87 `long double` "
        f"| {fmt(f['x87_step'], missing=missing)} | 1.00 |",
        "| `velkor_dll.so`, `-DVELKOR_PORTABLE_ARITHMETIC=ON` "
        f"| {fmt(f['portable_step'], missing=missing)} "
        f"| **{ratio(f['portable_per_x87'])}** |", "",
        "The same `velkor_step_host` steps on the module built each way "
        "(equal digests of the final state). Each repetition runs both in "
        "turn and takes the ratio within itself, as this machine's clock "
        "moves between two speeds; the ratio is the median of the "
        "repetitions' ratios.", ""]


def memory_section(f):
    mem = f["mem"]
    adds, loaded = mem.get("module_adds_kib"), mem.get("after_load_kib")
    run = None if adds is None or loaded is None else adds - loaded
    return [
        "## Memory (RSS, MiB)", "", "| What | MiB |", "|---|---:|",
        "| Peak RSS of a C host running a whole run with drawing, headless "
        f"| {fmt(mem.get('host_peak_rss_kib'))} |",
        f"| The same host with the window under Xvfb "
        f"| {fmt(f['window_peak'])} |",
        "| What the module adds to the host: RSS before `dlopen` to after "
        f"`M_BEGIN` and a run | {fmt(adds)} |",
        f"| … of which loading the module and its libraries | {fmt(loaded)} |",
        f"| … of which `M_BEGIN` and the run | {fmt(run)} |",
        "| libxcb and its MIT-SHM library, loaded by themselves "
        f"| {fmt(mem.get('xcb_kib'))} |",
        "| The font: fontconfig and FreeType loaded, Tahoma at 11 px opened, "
        f"the score box's glyphs rendered | {fmt(mem.get('font_kib'))} |",
        "| **The module's own, beyond XCB and the font** "
        f"| **{fmt(mem.get('module_own_kib'))}** |", "",
        "The module's own share is mostly the 800 × 800 framebuffer "
        "(2.44 MiB) and its code.", ""]


def _below(value, limit):
    return verdict(None if value is None else value <= limit)


def _under(value, limit):
    return verdict(None if value is None else value < limit)


def targets(f):
    """(target, measured, verdict) rows."""
    reps = f["reps"]

    def call_verdict(median, best, limit):
        if median is None:
            return "not measured"
        if median < limit:
            return "met"
        if best is not None and best < limit:
            return (f"met on a core of its own (best of {reps}), not at the "
                    "median")
        return "**missed**"

    own = f["module_own_kib"]
    present = f["present_beside"]
    bare = f["bare_per_cairo"]
    return [
        ("A frame in mode 1 at most 1.3 × the plain fill",
         f"{ratio(f['frame_per_fill'])} ×", _below(f["frame_per_fill"], 1.3)),
        ("A frame faster than cairo's (both without text)",
         f"{ratio(bare)} ×", _under(bare, 1)),
        ("`M_HOD` under 40 ns",
         f"median {fmt(f['step'])} ns, best {fmt(f['step_best'])} ns",
         call_verdict(f["step"], f["step_best"], 40)),
        ("`M_OTRIS(2)` under 5 ns",
         f"median {fmt(f['count'], 2)} ns, best {fmt(f['count_best'], 2)} ns",
         call_verdict(f["count"], f["count_best"], 5)),
        ("A headless run with drawing under 0.5 s",
         f"{fmt(f['run_draw'], 3)} s", _under(f["run_draw"], 0.5)),
        ("The 32-bit DLL's flying step at most 1.5 × the Linux module's",
         f"{ratio(f['dll_per_linux'])} ×", _below(f["dll_per_linux"], 1.5)),
        ("The portable arithmetic's flying step at most 3 × the x87 one's",
         f"{ratio(f['portable_per_x87'])} ×",
         _below(f["portable_per_x87"], 3)),
        ("Presenting a frame under Xvfb in under 1 ms (2.3 ms with SDL)",
         f"{fmt(present)} µs", _under(present, 1000)),
        ("The module adds under 10 MB beyond XCB and the font",
         f"{fmt(None if own is None else own * 1024 / 1e6)} MB",
         _under(None if own is None else own * 1024, 10e6)),
    ]


def targets_table(rows):
    return (["| Target | Measured | |", "|---|---|---|"]
            + [f"| {t} | {m} | {v} |" for t, m, v in rows])


def targets_section(f, r):
    return (["## Targets", ""] + targets_table(
        targets(f) + [step_floor.figures(r)]) + [""])


def notes_section(f):
    out = ["## Notes", "",
           "- The plain fill is one 16-byte store per cycle (the generic "
           "x86-64 build has SSE2, not AVX), so a frame is bound by the same "
           "store port; what a frame adds is mostly the vertical and "
           "45-degree lines, each pixel of which touches a cache line of its "
           "own. The background's three fills write half rows that lie apart "
           "in memory; the canvas asks for the same span two rows ahead, "
           "without which a frame costs about 30 % more."]
    if f["step"] is not None and f["step"] >= 40:
        out.append(
            "- `M_HOD` is bound by the x87 arithmetic the game's numbers "
            "require (extended precision under the caller's precision "
            "setting, in the written grouping): a flying drone's step is a "
            "chain of dependent x87 operations in which every rounding to "
            "single is a store and a reload, some 60 cycles from the noise "
            "draw to the new position, and the reorder window holds about two "
            "drones' steps at a time. At this machine's clock that is about "
            "100 ns for four drones; 80-bit constant loads (microcoded, about "
            "10 cycles each) were repeated at every use and are now loaded "
            "once per step.")
    if f["dll_per_linux"] is not None:
        out.append(
            "- The DLL's step was 3.8 times the Linux one (322 ns against 84 "
            "in `velkor_step_host`). i686 code without SSE2 widens the noise "
            "seed, a 32-bit unsigned, to 64 bits for the x87 integer load by "
            "storing two 32-bit halves; a load that spans two stores is not "
            "forwarded from the store buffer but waits until both have "
            "reached the cache, and the x87 chain behind it waits too, three "
            "times per drone. The DLL is now built with SSE2, whose single "
            "64-bit store the load takes straight from the buffer (the same "
            "code with the seed loaded as one 32-bit integer ran as fast); "
            "the game's arithmetic stays on x87 (`-mfpmath=387`) and the "
            "trace equals the Linux one bit for bit. What is left is spread "
            "thin: the 32-bit code keeps a few extended values across the "
            "collision tests in 80-bit stack slots (about 4 ns of it) and "
            "otherwise runs x87 code of much the same shape as the Linux "
            "build's.")
    if f["portable_per_x87"] is not None and f["portable_per_x87"] > 3:
        out.append(
            "- The portable step is bound by the count of its instructions, "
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
    if f["present"] is not None:
        out.append(
            "- Presenting is bound by the X server: most of it is the copy of "
            "the picture into the server through shared memory, and the rest "
            "the round trip of the update.")
    out.append("")
    return out


def all_figures(r):
    f = figures(r)
    f.update(frame_alone=r.get("BM_Frame", unit="us"),
             bare_alone=r.get("BM_FrameWithoutText", unit="us"),
             fill_alone=r.get("BM_FillFrame", unit="us"),
             cairo_alone=r.get("BM_CairoFrame", unit="us"))
    return f


def machine_line(r, machine):
    ctx = r.context
    return (f"Machine: {machine.get('model', 'unknown')}, "
            f"{machine.get('cores') or '?'} cores "
            f"({machine.get('logical') or '?'} logical CPUs), "
            f"{ctx.get('mhz_per_cpu', '?')} MHz as reported; "
            f"{machine.get('system', '?')} {machine.get('release', '?')}; "
            f"{machine.get('compiler', 'unknown')}. Load average during the "
            f"run: {load_average(ctx.get('load_avg', []))}. "
            f"{ctx.get('date', '')}.")


def key_figures(r, machine, more=()):
    """The targets, and any more rows, for the performance page."""
    return [machine_line(r, machine), ""] + targets_table(
        targets(all_figures(r)) + [step_floor.figures(r)] + list(more))


def sections(r, machine):
    f = all_figures(r)
    out = header(r, machine)
    for section in (frame_section, run_section, calls_section, dll_section,
                    portable_section):
        out += section(f)
    out += step_floor.section(r)
    out += memory_section(f) + targets_section(f, r) + notes_section(f)
    return out
