"""The replay page in Debian's Chromium, headless, driven by Playwright:
its canvas is velkor_batch_render's picture of the same game at every turn
looked at (0 pixels differ, the score box's text included), its final
digest and score are the native engine's, the slider and playing go where
they should, and it makes no network request. Figures of its speed are
printed, and kept for docs/benchmarks.md when VELKOR_BENCH_RESULTS names a
folder; they are not asserted."""

import json
import os
import platform
import time
from pathlib import Path

import numpy as np
import pytest
from playwright.sync_api import sync_playwright

from velkor import replay as R
from velkor.page import write_page

ROOT = Path(__file__).resolve().parents[3]
CHROMIUM = os.environ.get("VELKOR_CHROMIUM", "/usr/bin/chromium")


@pytest.fixture(scope="module")
def browser():
    with sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=CHROMIUM,
                                             args=["--no-sandbox"])
        yield browser
        browser.close()


def machine_name():
    """The CPU's model and count, as the report names the machine."""
    try:
        with open("/proc/cpuinfo") as info:
            model = next((line.split(":", 1)[1].strip() for line in info
                          if line.startswith("model name")), None)
    except OSError:
        model = None
    return f"{model or platform.machine()}, {os.cpu_count()} logical CPUs"


def hostile_run():
    """Seed 7, 400 turns of controls with NaNs, infinities, -0 and values
    just outside 0..255 mixed in."""
    rng = np.random.default_rng(7)
    controls = rng.uniform(0, 255, (400, 12)).astype(np.float32)
    controls[:, 2::3] = np.where(rng.random((400, 4)) < 0.6, 200, 120)
    bits = controls.view(np.uint32)
    odd = rng.random((400, 12)) < 0.15
    bits[odd] = rng.choice(np.array(
        [0x7fa00001, 0xffc12345, 0x7f800000, 0x80000000, 0x437f0001],
        np.uint32), odd.sum())
    run = R.Replay(7, 2, "test")
    for row in controls:
        run.add_turn(row)
    outcome = R.play(run)
    run.end(outcome.digest, outcome.observations[-1, 25])
    return run


RUNS = {
    "edge stepping, seed 0": lambda: R.load(
        ROOT / "tests/replay/edge_stepping.vkr"),
    "hostile controls, 3 steps a turn": lambda: R.load(
        ROOT / "tests/replay/hostile_controls.vkr"),
    "hostile controls, seed 7": hostile_run,
}


def native_pictures(run, turns):
    """velkor_batch_render of the run at `turns`, as RGB arrays."""
    pictures = {}

    def each_turn(turn, batch):
        if turn in turns:
            pictures[turn] = batch.render(0)

    outcome = R.play(run, each_turn=each_turn)
    return pictures, outcome


def open_page(browser, tmp_path, run, name="run.html"):
    path = tmp_path / name
    write_page(path, R.encode(run))
    page = browser.new_page()
    requests, errors = [], []
    page.on("request", lambda request: requests.append(request.url))
    page.on("pageerror", lambda error: errors.append(str(error)))
    page.goto(path.as_uri())
    wait_until(page, "window.velkor !== undefined && velkor.ready", 120)
    return page, requests, errors, path


def canvas(page):
    """The canvas's RGBA bytes, through base64 (a list of numbers is slow)."""
    import base64

    text = page.evaluate("""() => {
        const bytes = velkor.pixels();
        let text = "";
        for (let i = 0; i < bytes.length; i += 32768) {
            text += String.fromCharCode.apply(null,
                                              bytes.subarray(i, i + 32768));
        }
        return btoa(text);
    }""")
    return np.frombuffer(base64.b64decode(text), np.uint8).reshape(800, 800,
                                                                   4)


def wait_until(page, expression, timeout=60):
    """Polls from here: the page's policy forbids the eval that
    wait_for_function polls with."""
    give_up = time.monotonic() + timeout
    while not page.evaluate(expression):
        assert time.monotonic() < give_up, f"never: {expression}"
        time.sleep(0.01)


@pytest.mark.parametrize("name", list(RUNS))
def test_the_page_shows_the_native_engines_pictures(browser, tmp_path,
                                                    name):
    run = RUNS[name]()
    turns = sorted({0, 1, run.turns // 3, run.turns - 1, run.turns})
    pictures, outcome = native_pictures(run, set(turns))
    page, requests, errors, path = open_page(browser, tmp_path, run)
    assert page.evaluate("velkor.turns") == run.turns
    assert page.evaluate("velkor.digestMatches") is True
    assert page.evaluate("velkor.finalDigest") == f"0x{outcome.digest:016x}"
    for turn in reversed(turns):  # backwards too: seeks re-simulate
        assert page.evaluate(f"velkor.seek({turn})") == turn
        shown = canvas(page)
        differing = np.count_nonzero(
            np.any(shown[:, :, :3] != pictures[turn], axis=2))
        assert differing == 0, f"turn {turn}: {differing} pixels differ"
        assert (shown[:, :, 3] == 255).all()
    page.evaluate(f"velkor.seek({run.turns})")
    assert page.evaluate("velkor.score") == pytest.approx(outcome.score,
                                                          abs=0)
    assert page.evaluate("velkor.digest()") == f"0x{outcome.digest:016x}"
    assert errors == []
    assert requests == [path.as_uri()], "the page asked for nothing else"


def test_slider_keys_and_play(browser, tmp_path):
    run = R.load(ROOT / "tests/replay/edge_stepping.vkr")
    pictures, _ = native_pictures(run, {1234})
    page, requests, errors, path = open_page(browser, tmp_path, run)
    page.locator("#slider").fill("1234")
    assert page.evaluate("velkor.turn") == 1234
    assert np.array_equal(canvas(page)[:, :, :3], pictures[1234])
    page.keyboard.press("ArrowRight")
    assert page.evaluate("velkor.turn") == 1235
    page.keyboard.press("End")
    assert page.evaluate("velkor.turn") == run.turns

    # Playing at 1x: about 60 turns a second.
    page.evaluate("velkor.seek(0)")
    page.evaluate("velkor.play()")
    start = time.monotonic()
    wait_until(page, "velkor.turn >= 60")
    page.wait_for_timeout(1000)
    turned = page.evaluate("velkor.turn")
    seconds = time.monotonic() - start
    page.evaluate("velkor.pause()")
    # As fast as it goes.
    page.select_option("#speed", "0")
    page.evaluate("velkor.seek(0)")
    fast = time.monotonic()
    page.evaluate("velkor.play()")
    wait_until(page, f"velkor.turn === {run.turns}")
    fast = time.monotonic() - fast
    jumps = []
    jump_turns = (3000, 10, 2999, 1500, 0)
    for turn in jump_turns:
        begun = time.monotonic()
        page.evaluate(f"velkor.seek({turn})")
        jumps.append(time.monotonic() - begun)
    simulated_ms = page.evaluate("velkor.simulatedMs")
    results = os.environ.get("VELKOR_BENCH_RESULTS")
    if results:  # kept for the benchmark report
        figures = {
            "browser": f"Chromium {browser.version.split('.')[0]}",
            "machine": machine_name(),
            "turns": run.turns, "simulated_ms": simulated_ms,
            "turns_per_s_1x": turned / seconds,
            "turns_per_s_fast": run.turns / fast,
            "jump_turns": list(jump_turns),
            "jumps_ms": [1000 * j for j in jumps]}
        # a relative folder is the checkout's, as the report names it
        with open(ROOT / results / "replay_page.json", "w") as out:
            json.dump(figures, out, indent=1)
            out.write("\n")
    print(f"\npage: whole run re-simulated in "
          f"{page.evaluate('velkor.simulatedMs'):.1f} ms; at 1x "
          f"{turned / seconds:.1f} turns a second; as fast as it goes "
          f"{run.turns / fast:.0f} turns a second (a picture a frame); "
          f"the slowest of {len(jumps)} jumps {1000 * max(jumps):.1f} ms")
    assert errors == [] and requests == [path.as_uri()]


def test_a_digest_that_disagrees_is_shown(browser, tmp_path):
    run = hostile_run()
    run.digest ^= 1 << 40
    page, _, _, _ = open_page(browser, tmp_path, run)
    assert page.evaluate("velkor.digestMatches") is False
    assert "does NOT match" in page.locator("#status").inner_text()


def test_fly_mode_steers_one_drone_and_offers_the_new_run(browser, tmp_path):
    run = R.load(ROOT / "tests/replay/edge_stepping.vkr")
    page, requests, errors, path = open_page(browser, tmp_path, run)
    page.evaluate("velkor.fly(2)")
    page.keyboard.down("w")
    page.evaluate("velkor.flyTurns(50)")
    page.keyboard.up("w")
    page.keyboard.down("ArrowRight")
    page.evaluate("velkor.flyTurns(30)")
    page.keyboard.up("ArrowRight")
    text = page.evaluate("""async () => {
        const file = await velkor.land();
        let text = "";
        for (const byte of file) text += String.fromCharCode(byte);
        return btoa(text);
    }""")
    import base64

    flown = R.decode(base64.b64decode(text))
    assert flown.seed == run.seed and flown.turns >= 80
    mine = flown.controls()
    recorded = run.controls()[:flown.turns]
    others = [c for c in range(12) if c // 3 != 1]
    np.testing.assert_array_equal(mine[:, others].view(np.uint32),
                                  recorded[:, others].view(np.uint32))
    assert (mine[:, 5] == 228).sum() >= 50, "W climbs"
    assert (mine[:, 3] == 228).sum() >= 30, "the right arrow pushes"
    assert set(np.unique(mine[:, 3:6])) <= {28, 128, 228}
    # The page's digest of the new run is the native engine's.
    assert R.play(flown).matches
    assert page.locator("#download").is_visible()
    assert errors == [] and requests == [path.as_uri()]
