// velkor_batch.wasm in Node, through the JavaScript host js/velkor_batch.mjs:
// what it exports and imports, its C API's edges, and the scripted run of
// tests/trace/batch_trace_host.c, which must give the native engine's golden
// batch trace byte for byte (states and picture digests alike).
//
//   VELKOR_WASM=build-wasm/velkor_batch.wasm node --test tests/wasm/
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import {
  CONTROLS,
  OBSERVATION,
  PICTURE_SIDE,
  loadVelkorBatch,
} from "../../js/velkor_batch.mjs";

const wasmPath = process.env.VELKOR_WASM;
assert.ok(wasmPath, "VELKOR_WASM names velkor_batch.wasm");
const bytes = readFileSync(wasmPath);
const golden = readFileSync(
  new URL("../trace/golden_batch_trace.txt", import.meta.url),
  "latin1",
);

// --- the scripted run (testing/trace_script.h), in single precision as there:
// the controller compares what it reads with constants exact in a single,
// so doubles give the same answers.
function targetFor(slot, turn) {
  const up = Math.floor(turn / 150) % 2 === 0;
  const z = (a) => (up ? a : -a);
  switch (slot) {
    case 1:
      if (turn < 700) return [0, 0, z(20)];
      if (turn < 1100) return [150, 0, 0];
      if (turn < 1800) return [12, -9, z(24)];
      if (turn < 2600) return [-20, 30, 150];
      return [-6, 14, z(20)];
    case 2:
      if (turn < 500) return [40, 0, 10];
      if (turn < 1400) return [-50, -50, 0];
      if (turn < 2000) return [0, -150, -40];
      return [15, 15, -z(16)];
    case 3:
      if (turn < 500) return [-40, 0, -10];
      if (turn < 1400) return [-50, -50, 0];
      if (turn < 1700) return [30, 30, -60];
      if (turn < 2400) return [30, 30, -200];
      return [-40, -30, 150];
    default:
      if (turn < 1800) return [0, 60, 40];
      if (turn < 2400) return [30, 30, -97];
      return [0, 150, 0];
  }
}

const BANDS = [
  [[0.375, 0.5], [0.0625, 0.125], [-0.03125, 0.03125], [-0.125, -0.0625],
   [-0.5, -0.375]],
  [[0.25, 0.5], [0.0, 0.125], [-0.1875, -0.0625], [-0.3125, -0.1875],
   [-0.75, -0.5]],
];

function control(position, velocity, target, horizontal, push) {
  let band = 2;
  if (position < target - 16) band = 0;
  else if (position < target - 2) band = 1;
  else if (position > target + 16) band = 4;
  else if (position > target + 2) band = 3;
  const want = BANDS[horizontal][band];
  if (velocity < want[0]) return 128 + push;
  if (velocity > want[1]) return 128 - push;
  return 128;
}

function steer(shown, turn, controls) {
  for (let slot = 1; slot <= 4; ++slot) {
    const [tx, ty, tz] = targetFor(slot, turn);
    const s = 6 * (slot - 1);
    const push = 3 + slot;
    let cx = control(shown[s], shown[s + 3], tx, 1, push);
    let cy = control(shown[s + 1], shown[s + 4], ty, 1, push);
    let cz = tz < -100 ? 0 : control(shown[s + 2], shown[s + 5], tz, 0, push + 2);
    switch (turn % 11) {
      case 3:
        cx += 0.5;
        cy -= 0.5;
        break;
      case 5:
        cx = 300;
        cy = -1;
        cz = cz < 128 ? cz : NaN;
        break;
      case 7:
        cz += 0.5;
        break;
    }
    controls.set([cx, cy, cz], 3 * (slot - 1));
  }
}

function drawMode(turn) {
  if (turn % 500 === 250) return 1;
  if (turn % 500 === 499) return 257;
  if (turn % 500 === 100) return 0;
  if (turn % 2 === 0) return 258;
  return 2;
}

const SCRIPT_TURNS = 3100;
const SEEDS = [0, 1, 0x9e3779b9];

const hex = (bits) => bits.toString(16).padStart(8, "0");
const turnText = (turn) =>
  turn < 0 ? "-" + String(-turn).padStart(3, "0") : String(turn).padStart(4, "0");

function stateLine(shown, game, turn) {
  const bits = new Uint32Array(shown.buffer, shown.byteOffset, shown.length);
  const base = game * OBSERVATION;
  let line = `g=${game} t=${turnText(turn)} hod=${Math.trunc(shown[base + 24])}` +
             ` total=${hex(bits[base + 25])}`;
  for (let slot = 1; slot <= 4; ++slot) {
    const s = base + 6 * (slot - 1);
    line += ` | ${slot}`;
    for (let i = 0; i < 6; ++i) line += ` ${hex(bits[s + i])}`;
  }
  return line + "\n";
}

// FNV-1a, 32 bits, as batch_trace_host.c digests a picture.
function digest(rgb) {
  let hash = 2166136261;
  for (let i = 0; i < rgb.length; ++i) hash = Math.imul(hash ^ rgb[i], 16777619);
  return hash >>> 0;
}

test("exports the batch functions, memory, malloc and free; imports only WASI", async () => {
  const module = await WebAssembly.compile(bytes);
  const exported = WebAssembly.Module.exports(module).map((e) => e.name).sort();
  const header = readFileSync(
    new URL("../../include/velkor_batch.h", import.meta.url),
    "latin1",
  );
  const declared = [...header.matchAll(/^VELKOR_BATCH_API .*?(velkor_batch_[a-z_]+)\(/gm)]
    .map((m) => m[1]);
  // The header's pattern still finds the API, the later additions included.
  for (const name of ["velkor_batch_create", "velkor_batch_digest",
                      "velkor_batch_engine", "velkor_batch_load_state"]) {
    assert.ok(declared.includes(name), name);
  }
  assert.deepEqual(
    exported,
    [...declared, "_initialize", "free", "malloc", "memory"].sort(),
  );
  for (const entry of WebAssembly.Module.imports(module)) {
    assert.equal(entry.module, "wasi_snapshot_preview1", entry.name);
  }
});

test("bad arguments do nothing and are reported as the native engine reports them", async () => {
  const engine = await loadVelkorBatch(bytes);
  const e = engine.exports;
  assert.equal(engine.createBatch(0), null);
  assert.equal(e.velkor_batch_create(4, -1), 0);
  assert.equal(e.velkor_batch_games(0), 0);
  assert.equal(e.velkor_batch_threads(0), 0);
  e.velkor_batch_step(0, 5); // a NULL batch
  e.velkor_batch_destroy(0);
  const batch = engine.createBatch(2);
  assert.equal(e.velkor_batch_games(batch.handle), 2);
  assert.equal(e.velkor_batch_threads(batch.handle), 1, "one thread, whatever asked");
  const before = batch.observe();
  batch.reset(7, 3); // no such game
  batch.step(-1);
  assert.deepEqual(batch.observe(), before);
  assert.equal(batch.render(2), null);
  assert.equal(batch.render(-1), null);
  assert.equal(e.velkor_batch_render(batch.handle, 0, 0), -1, "a NULL picture");
  assert.equal(batch.render(1).length, 3 * PICTURE_SIDE * PICTURE_SIDE);
  batch.destroy();
});

test("the scripted run gives the native engine's golden batch trace", async () => {
  const engine = await loadVelkorBatch(bytes);
  const games = SEEDS.length;
  const batch = engine.createBatch(games);
  SEEDS.forEach((seed, game) => batch.reset(game, seed));
  const controls = new Float32Array(games * CONTROLS);
  let trace = "";
  let shown = batch.observe();
  for (let g = 0; g < games; ++g) trace += stateLine(shown, g, -1);
  for (let turn = 0; turn < SCRIPT_TURNS; ++turn) {
    for (let g = 0; g < games; ++g) {
      steer(shown.subarray(g * OBSERVATION), turn,
            controls.subarray(g * CONTROLS));
    }
    batch.steer(controls);
    batch.step(1);
    if ((drawMode(turn) & 0xff) !== 2) {
      for (let g = 0; g < games; ++g) {
        trace += `g=${g} t=${turnText(turn)} picture=${hex(digest(batch.render(g)))}\n`;
      }
    }
    batch.countTurn();
    shown = batch.observe();
    if (turn % 50 === 49 || turn === SCRIPT_TURNS - 1) {
      for (let g = 0; g < games; ++g) trace += stateLine(shown, g, turn);
    }
  }
  batch.destroy();
  const want = golden.split("\n");
  const got = trace.split("\n");
  for (let i = 0; i < Math.max(want.length, got.length); ++i) {
    assert.equal(got[i], want[i], `line ${i + 1} of the batch trace`);
  }
});
