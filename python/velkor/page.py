"""The replay page: one self-contained HTML file that plays a replay in
any browser, from disk, with no network and no server. The engine
(velkor_batch.wasm, whose glyphs were baked from this machine's font), its
JavaScript host (js/velkor_batch.mjs) and the replay are all inline; the
page re-simulates the run, draws the window's picture into a canvas and
checks the final digest itself.

    python -m velkor replay run.vkr --html run.html [--wasm velkor_batch.wasm]

`window.velkor` drives it: `turns`, `turn`, `seek(t)` (a promise settled
once turn t is shown), `pixels()` (the canvas's 800 x 800 RGBA bytes),
`score`, `digest()`, `digestMatches`, `play()`, `pause()`; and the fly
mode, in which a person steers one drone with the keyboard while the
others keep their recorded controls: `fly(slot)`, `flyTurns(n)`, `land()`
(a promise of the new run's replay file, also offered for download).
"""

import base64
import os
import re
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parents[2]


def find_wasm(path=None):
    """velkor_batch.wasm: `path`, else $VELKOR_WASM, else the source tree's
    build-wasm/ (.ci/suites/wasm.sh builds it there)."""
    for candidate in (path, os.environ.get("VELKOR_WASM"),
                      SOURCE_ROOT / "build-wasm" / "velkor_batch.wasm"):
        if candidate and Path(candidate).is_file():
            return Path(candidate)
    raise FileNotFoundError(
        "no velkor_batch.wasm: give --wasm, set VELKOR_WASM, or build it "
        "(bash .ci/suites/wasm.sh builds build-wasm/velkor_batch.wasm)")


def _host_script():
    """js/velkor_batch.mjs as a plain script: its exports become the
    page's own names."""
    text = (SOURCE_ROOT / "js" / "velkor_batch.mjs").read_text()
    return re.sub(r"^export ", "", text, flags=re.M)


def write_page(path, replay_bytes, wasm=None, title="velkor replay"):
    """Writes the page of the replay file's bytes to `path`."""
    wasm_bytes = find_wasm(wasm).read_bytes()
    page = (_TEMPLATE
            .replace("@TITLE@", _escape(title))
            .replace("@HOST@", _host_script())
            .replace("@PLAYER@", _PLAYER)
            .replace("@WASM@", base64.b64encode(wasm_bytes).decode("ascii"))
            .replace("@REPLAY@",
                     base64.b64encode(bytes(replay_bytes)).decode("ascii")))
    Path(path).write_text(page, encoding="utf-8")


def _escape(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;")
            .replace(">", "&gt;"))


_TEMPLATE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval'; style-src 'unsafe-inline'; img-src data:">
<title>@TITLE@</title>
<style>
body { font: 14px sans-serif; margin: 12px; background: #f4f4f4; }
#picture { display: block; border: 1px solid #888; }
#bar, #flybar { margin: 8px 0; display: flex; gap: 8px;
                align-items: center; }
#slider { width: 480px; }
#status { font-family: monospace; white-space: pre; }
#plot { border: 1px solid #bbb; background: white; }
.bad { color: #b00; } .good { color: #070; }
</style>
</head>
<body>
<canvas id="picture" width="800" height="800"></canvas>
<div id="bar">
  <button id="play">Play</button>
  <button id="step">Step</button>
  <label>speed <select id="speed">
    <option value="1">1x</option><option value="2">2x</option>
    <option value="4">4x</option><option value="16">16x</option>
    <option value="0">as fast as it goes</option></select></label>
  <input id="slider" type="range" min="0" max="0" value="0">
</div>
<div id="flybar">
  <button id="fly">Fly</button>
  <label>drone <select id="slot">
    <option value="1">1</option><option value="2">2</option>
    <option value="3">3</option><option value="4">4</option></select></label>
  <button id="land">Stop and keep the run</button>
  <a id="download" download="flown.vkr" hidden>download the new run</a>
</div>
<div id="status">loading...</div>
<canvas id="plot" width="800" height="200"></canvas>
<p>Keys: space plays and pauses, the left and right arrows step one turn,
Home and End go to the first and last turn.</p>
<p>Fly: the run starts again and you steer the drone chosen while the
others keep their recorded controls: the arrows push it left, right,
forward (up) and back (down), W climbs, S sinks (nothing held: 128, which
keeps a flying drone level). "Stop and keep the run" (or the run's end)
offers the new run as a replay file.</p>
<script id="wasm" type="application/octet-stream">@WASM@</script>
<script id="replay" type="application/octet-stream">@REPLAY@</script>
<script>
"use strict";
@HOST@
@PLAYER@
</script>
</body>
</html>
"""

_PLAYER = r"""
// ---- the replay file (docs/replay-format.md) ----
function fromBase64(id) {
  const text = document.getElementById(id).textContent.trim();
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) out[i] = raw.charCodeAt(i);
  return out;
}

async function inflate(bytes) {
  const stream = new Blob([bytes]).stream()
    .pipeThrough(new DecompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

const MAGIC = [0x89, 0x56, 0x4b, 0x52, 0x0d, 0x0a, 0x1a, 0x0a];

async function readReplay(bytes) {
  if (bytes.length < 16 || MAGIC.some((b, i) => bytes[i] !== b)) {
    throw new Error("not a replay file");
  }
  const header = new DataView(bytes.buffer, bytes.byteOffset, 16);
  const version = header.getUint32(8, true);
  if (version !== 1) throw new Error(`format version ${version}`);
  const body = await inflate(bytes.subarray(16));
  if (body.length !== header.getUint32(12, true)) {
    throw new Error("corrupted data: the body's length");
  }
  const view = new DataView(body.buffer);
  let at = 1 + body[0];
  const engine = new TextDecoder().decode(body.subarray(1, at));
  const seed = view.getUint32(at, true);
  const steps = view.getUint32(at + 4, true);
  const turns = view.getUint32(at + 8, true);
  at += 12;
  const values = 12 * turns;
  const kinds = body.subarray(at, at + values);
  const codes = body.subarray(at + values, at + 2 * values);
  at += 2 * values;
  let others = 0;
  for (const k of kinds) others += k === 0 ? 1 : 0;
  const planes = body.subarray(at, at + 4 * others);
  at += 4 * others;
  const bits = new Uint32Array(values);
  const whole = new Float32Array(1);
  const wholeBits = new Uint32Array(whole.buffer);
  let other = 0;
  for (let i = 0; i < values; ++i) {
    let b;
    if (kinds[i]) {
      whole[0] = codes[i];
      b = wholeBits[0];
    } else {
      b = (planes[other] | planes[others + other] << 8 |
           planes[2 * others + other] << 16 |
           planes[3 * others + other] << 24) >>> 0;
      ++other;
    }
    bits[(i % turns) * 12 + Math.floor(i / turns)] = b;
  }
  const digest = view.getBigUint64(at, true);
  const scoreBits = view.getUint32(at + 8, true);
  return { engine, seed, steps, turns, bits, digest, scoreBits };
}

async function deflate(bytes) {
  const stream = new Blob([bytes]).stream()
    .pipeThrough(new CompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

// A replay file of a run (the same layout the readers take; zlib's level
// as the browser picks it).
async function writeReplay(run) {
  const engine = new TextEncoder().encode(run.engine.slice(0, 255));
  const turns = run.turns;
  const values = 12 * turns;
  const whole = new Map();
  const f = new Float32Array(1);
  const u = new Uint32Array(f.buffer);
  for (let k = 0; k < 256; ++k) { f[0] = k; whole.set(u[0], k); }
  const kinds = new Uint8Array(values);
  const codes = new Uint8Array(values);
  const others = [];
  for (let c = 0, i = 0; c < 12; ++c) {
    for (let t = 0; t < turns; ++t, ++i) {
      const b = run.bits[12 * t + c];
      if (whole.has(b)) { kinds[i] = 1; codes[i] = whole.get(b); }
      else others.push(b);
    }
  }
  const m = others.length;
  const size = 1 + engine.length + 12 + 2 * values + 4 * m + 12;
  const body = new Uint8Array(size);
  const view = new DataView(body.buffer);
  body[0] = engine.length;
  body.set(engine, 1);
  let at = 1 + engine.length;
  view.setUint32(at, run.seed, true);
  view.setUint32(at + 4, run.steps, true);
  view.setUint32(at + 8, turns, true);
  at += 12;
  body.set(kinds, at);
  body.set(codes, at + values);
  at += 2 * values;
  for (let j = 0; j < m; ++j) {
    for (let plane = 0; plane < 4; ++plane) {
      body[at + plane * m + j] = (others[j] >>> (8 * plane)) & 255;
    }
  }
  at += 4 * m;
  view.setBigUint64(at, run.digest, true);
  view.setUint32(at + 8, run.scoreBits, true);
  const stream = await deflate(body);
  const file = new Uint8Array(16 + stream.length);
  file.set(MAGIC, 0);
  const header = new DataView(file.buffer);
  header.setUint32(8, 1, true);
  header.setUint32(12, size, true);
  file.set(stream, 16);
  return file;
}

// ---- the game in the engine ----
class Player {
  constructor(engine, run) {
    this.engine = engine;
    this.run = run;
    this.batch = engine.createBatch(1);
    this.exports = engine.exports;
    this.digestAt = this.exports.malloc(8);
    this.turn = 0;
    this.batch.reset(0, run.seed);
  }
  controls(turn) {
    return new Float32Array(this.run.bits.buffer, turn * 48, 12);
  }
  advance(controls) {
    this.batch.steer(controls ?? this.controls(this.turn));
    this.batch.step(this.run.steps);
    this.batch.countTurn();
    ++this.turn;
  }
  goTo(turn) {
    if (turn < this.turn) {
      this.batch.reset(0, this.run.seed);
      this.turn = 0;
    }
    while (this.turn < turn) this.advance();
  }
  digest() {
    this.exports.velkor_batch_digest(this.batch.handle, 0, this.digestAt);
    return new DataView(this.exports.memory.buffer)
      .getBigUint64(this.digestAt, true);
  }
  observe() {
    return this.batch.observe();
  }
}

function hex(value) {
  return "0x" + value.toString(16).padStart(16, "0");
}

async function main() {
  const status = document.getElementById("status");
  const canvas = document.getElementById("picture");
  const context = canvas.getContext("2d");
  const slider = document.getElementById("slider");
  const playButton = document.getElementById("play");
  const speed = document.getElementById("speed");
  let run, engine;
  try {
    run = await readReplay(fromBase64("replay"));
    engine = await loadVelkorBatch(fromBase64("wasm"));
  } catch (error) {
    status.textContent = `cannot play this replay: ${error.message}`;
    status.className = "bad";
    return;
  }
  const player = new Player(engine, run);

  // The whole run once: the plot's points and the final check.
  const started = performance.now();
  const scores = new Float32Array(run.turns + 1);
  const heights = new Float32Array(4 * (run.turns + 1));
  const record = () => {
    const o = player.observe();
    scores[player.turn] = o[25];
    for (let s = 0; s < 4; ++s) heights[4 * player.turn + s] = o[6 * s + 2];
  };
  record();
  while (player.turn < run.turns) {
    player.advance();
    record();
  }
  const simulated = performance.now() - started;
  const finalDigest = player.digest();
  const finalScore = new Float32Array([scores[run.turns]]);
  const digestMatches = finalDigest === run.digest &&
    new Uint32Array(finalScore.buffer)[0] === run.scoreBits;
  drawPlot(scores, heights, run.turns);

  const image = context.createImageData(800, 800);
  let shown = -1;
  const show = () => {
    const rgb = player.batch.render(0);
    const rgba = image.data;
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
      rgba[j] = rgb[i];
      rgba[j + 1] = rgb[i + 1];
      rgba[j + 2] = rgb[i + 2];
      rgba[j + 3] = 255;
    }
    context.putImageData(image, 0, 0);
    shown = player.turn;
    slider.value = String(shown);
    const o = player.observe();
    status.textContent =
      `turn ${shown} of ${run.turns}   score ${o[25].toFixed(2)}   ` +
      `seed ${run.seed}, ${run.steps} step(s) a turn, written by ` +
      `${run.engine}\n` +
      `final digest ${hex(finalDigest)}: ` +
      (digestMatches ? "matches the file's" :
       `does NOT match the file's ${hex(run.digest)}`) +
      `   (whole run re-simulated in ${simulated.toFixed(1)} ms)`;
    status.className = digestMatches ? "good" : "bad";
  };
  const seek = (turn) => {
    turn = Math.max(0, Math.min(run.turns, Math.floor(Number(turn) || 0)));
    player.goTo(turn);
    show();
  };

  let playing = false;
  let owed = 0;
  let last = 0;
  const frame = (now) => {
    if (!playing) return;
    const rate = Number(speed.value);
    let turns;
    if (rate === 0) {
      turns = 0;
      const until = performance.now() + 12;
      while (player.turn < run.turns && performance.now() < until) {
        player.advance();
        ++turns;
      }
    } else {
      owed += Math.min(0.25, (now - last) / 1000) * 60 * rate;
      turns = Math.floor(owed);
      owed -= turns;
      for (let i = 0; i < turns && player.turn < run.turns; ++i) {
        player.advance();
      }
    }
    last = now;
    if (turns > 0 || player.turn !== shown) show();
    if (player.turn >= run.turns) pause();
    else requestAnimationFrame(frame);
  };
  const play = () => {
    if (playing) return;
    if (player.turn >= run.turns) seek(0);
    playing = true;
    playButton.textContent = "Pause";
    last = performance.now();
    owed = 0;
    requestAnimationFrame(frame);
  };
  const pause = () => {
    playing = false;
    playButton.textContent = "Play";
  };

  slider.max = String(run.turns);
  slider.addEventListener("input", () => { pause(); seek(slider.value); });
  playButton.addEventListener("click", () => (playing ? pause() : play()));
  document.getElementById("step").addEventListener("click", () => {
    pause();
    seek(player.turn + 1);
  });
  document.addEventListener("keydown", (event) => {
    const to = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
    if (event.key === " ") { playing ? pause() : play(); }
    else if (to !== undefined) { pause(); seek(player.turn + to); }
    else if (event.key === "Home") { pause(); seek(0); }
    else if (event.key === "End") { pause(); seek(run.turns); }
    else return;
    event.preventDefault();
  });
  // Fly mode: the recorded controls, with the keys' in the chosen slot.
  const held = new Set();
  let flight = null;
  const flyButton = document.getElementById("fly");
  const landButton = document.getElementById("land");
  const download = document.getElementById("download");
  const keyControls = () => {
    const x = held.has("ArrowRight") ? 228 : held.has("ArrowLeft") ? 28 : 128;
    const y = held.has("ArrowUp") ? 228 : held.has("ArrowDown") ? 28 : 128;
    const z = held.has("w") ? 228 : held.has("s") ? 28 : 128;
    return [x, y, z];
  };
  const flyTurn = () => {
    const turn = player.turn;
    const controls = new Float32Array(12);
    if (turn < run.turns) controls.set(player.controls(turn));
    else controls.fill(128);
    const slot = flight.slot;
    controls.set(keyControls(), 3 * (slot - 1));
    flight.bits.push(...new Uint32Array(controls.buffer));
    player.advance(controls);
  };
  const land = async () => {
    if (flight === null) return null;
    const done = flight;
    flight = null;
    flyButton.textContent = "Fly";
    const o = player.observe();
    const score = new Float32Array([o[25]]);
    const file = await writeReplay({
      engine: run.engine, seed: run.seed, steps: run.steps,
      turns: done.bits.length / 12, bits: Uint32Array.from(done.bits),
      digest: player.digest(), scoreBits: new Uint32Array(score.buffer)[0],
    });
    download.href = URL.createObjectURL(new Blob([file]));
    download.hidden = false;
    window.velkor.flown = file;
    return file;
  };
  const flyFrame = (now) => {
    if (flight === null) return;
    flight.owed += Math.min(0.25, (now - flight.last) / 1000) * 60;
    flight.last = now;
    while (flight.owed >= 1 && player.turn < 3001) {
      flight.owed -= 1;
      flyTurn();
    }
    show();
    if (player.turn >= 3001) land();
    else requestAnimationFrame(flyFrame);
  };
  const fly = (slot) => {
    pause();
    player.goTo(0);
    flight = { slot: Number(slot), bits: [], owed: 0,
               last: performance.now() };
    flyButton.textContent = "Flying...";
    download.hidden = true;
    show();
    requestAnimationFrame(flyFrame);
  };
  flyButton.addEventListener("click", () => {
    if (flight === null) fly(document.getElementById("slot").value);
  });
  landButton.addEventListener("click", () => { land(); });
  document.addEventListener("keydown", (event) => {
    if (flight === null) return;
    held.add(event.key.length === 1 ? event.key.toLowerCase() : event.key);
    event.stopImmediatePropagation();
    event.preventDefault();
  }, true);
  document.addEventListener("keyup", (event) => {
    held.delete(event.key.length === 1 ? event.key.toLowerCase() : event.key);
  });

  seek(0);

  window.velkor = {
    turns: run.turns,
    get turn() { return shown; },
    get score() { return player.observe()[25]; },
    seek: (turn) => new Promise((resolve) => {
      pause();
      seek(turn);
      requestAnimationFrame(() => resolve(shown));
    }),
    pixels: () => context.getImageData(0, 0, 800, 800).data,
    digest: () => hex(player.digest()),
    fileDigest: hex(run.digest),
    finalDigest: hex(finalDigest),
    digestMatches,
    simulatedMs: simulated,
    play,
    pause,
    // Fly mode: fly(slot) starts it, flyTurns(n) flies n turns now with
    // the keys held (for tests), land() ends it and settles with the new
    // replay file's bytes (also velkor.flown).
    fly,
    flyTurns: (n) => { for (let i = 0; i < n && flight; ++i) flyTurn(); show(); },
    land,
    flown: null,
    ready: true,
  };
}

function drawPlot(scores, heights, turns) {
  const plot = document.getElementById("plot");
  const g = plot.getContext("2d");
  const w = plot.width, h = plot.height;
  g.clearRect(0, 0, w, h);
  const x = (t) => (turns ? t / turns : 0) * (w - 1);
  let top = 1;
  for (const s of scores) top = Math.max(top, Math.abs(s));
  const line = (color, value, scale, offset) => {
    g.strokeStyle = color;
    g.beginPath();
    for (let t = 0; t <= turns; ++t) {
      const y = offset - value(t) * scale;
      t === 0 ? g.moveTo(x(t), y) : g.lineTo(x(t), y);
    }
    g.stroke();
  };
  line("black", (t) => scores[t], (h / 2 - 4) / top, h / 2 - 2);
  const colors = ["#c33", "#393", "#33c", "#c90"];
  for (let s = 0; s < 4; ++s) {
    line(colors[s], (t) => heights[4 * t + s], (h / 2 - 4) / 100, 3 * h / 4);
  }
  g.fillStyle = "black";
  g.fillText("score", 4, 12);
  g.fillText("heights", 4, h / 2 + 12);
}

main();
"""
