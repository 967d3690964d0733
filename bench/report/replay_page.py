"""The replay page in Chromium, from the page test's figures (it writes them
when VELKOR_BENCH_RESULTS names a folder)."""


def _verdict(ok):
    return "met" if ok else "**missed**"


def section(figures):
    f = figures
    return [
        "## The replay page in Chromium", "",
        "From `.ci/suites/replay-page.sh` (`python/tests/page/test_page.py`, "
        "run with `VELKOR_BENCH_RESULTS=bench/results`), "
        f"{f['browser']} headless on {f['machine']}, the edge-stepping "
        f"autopilot's run of {f['turns']} turns; measured, not asserted.", "",
        "| | Measured | Target | |", "|---|---|---|---|",
        "| The whole run re-simulated in WebAssembly (portable arithmetic) "
        f"| {f['simulated_ms']:.1f} ms | < 1 s "
        f"| {_verdict(f['simulated_ms'] < 1000)} |",
        f"| Playing at 1x | {f['turns_per_s_1x']:.1f} turns a second (paced "
        f"to 60) | 60, within 5 % "
        f"| {_verdict(abs(f['turns_per_s_1x'] - 60) <= 3)} |",
        "| As fast as it goes, one picture a frame "
        f"| {f['turns_per_s_fast']:,.0f} turns a second | 60 with time to "
        f"spare | {_verdict(f['turns_per_s_fast'] > 60)} |",
        f"| The slowest of {len(f['jumps_ms'])} jumps "
        f"({', '.join(str(t) for t in f['jump_turns'])}), re-simulated from "
        f"the start | {max(f['jumps_ms']):.1f} ms | < 100 ms "
        f"| {_verdict(max(f['jumps_ms']) < 100)} |"]
