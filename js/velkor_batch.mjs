// A JavaScript host for velkor_batch.wasm, for Node and browsers alike: it
// supplies the few WASI functions the engine imports, places the arrays of
// the C API in the engine's memory, and gives the batch as a class.
//
//   import { loadVelkorBatch } from "./velkor_batch.mjs";
//   const engine = await loadVelkorBatch(bytes);  // the .wasm file's bytes
//   const batch = engine.createBatch(16);
//   batch.steer(controls);  // Float32Array, games x 12
//   batch.step(1);
//   batch.countTurn();
//   const shown = batch.observe();  // Float32Array, games x 26
//   batch.destroy();

export const OBSERVATION = 26; // values per game from observe()
export const CONTROLS = 12; // values per game for steer()
export const PICTURE_SIDE = 800; // render(): 800 x 800 pixels, R G B

// What proc_exit raises: the engine gave up (memory ran out, say).
export class WasiExit extends Error {
  constructor(code) {
    super(`velkor_batch.wasm exited with ${code}`);
    this.code = code;
  }
}

const ERRNO_SUCCESS = 0;
const ERRNO_BADF = 8;
const ERRNO_NOSYS = 52;

// The WASI functions the module imports: an empty environment (so the
// picture's decimal separator is the C locale's point), text written to
// stdout and stderr sent to the console, and every other one refused.
function wasiImports(module, memory) {
  const view = () => new DataView(memory().buffer);
  const known = {
    environ_sizes_get(count, size) {
      view().setUint32(count, 0, true);
      view().setUint32(size, 0, true);
      return ERRNO_SUCCESS;
    },
    environ_get() {
      return ERRNO_SUCCESS;
    },
    proc_exit(code) {
      throw new WasiExit(code);
    },
    fd_write(fd, iovs, count, written) {
      if (fd !== 1 && fd !== 2) return ERRNO_BADF;
      const v = view();
      let text = "";
      let total = 0;
      for (let i = 0; i < count; ++i) {
        const base = v.getUint32(iovs + 8 * i, true);
        const length = v.getUint32(iovs + 8 * i + 4, true);
        text += new TextDecoder().decode(
          new Uint8Array(memory().buffer, base, length),
        );
        total += length;
      }
      (fd === 1 ? console.log : console.error)(text.replace(/\n$/, ""));
      v.setUint32(written, total, true);
      return ERRNO_SUCCESS;
    },
  };
  const wasi = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.module !== "wasi_snapshot_preview1") {
      throw new Error(`velkor_batch.wasm imports ${entry.module}.${entry.name}`);
    }
    wasi[entry.name] = known[entry.name] ?? (() => ERRNO_NOSYS);
  }
  return { wasi_snapshot_preview1: wasi };
}

// Loads the engine from the .wasm file's bytes (or a compiled
// WebAssembly.Module) and initialises it.
export async function loadVelkorBatch(source) {
  const module =
    source instanceof WebAssembly.Module
      ? source
      : await WebAssembly.compile(source);
  let exports = null;
  const instance = await WebAssembly.instantiate(
    module,
    wasiImports(module, () => exports.memory),
  );
  exports = instance.exports;
  exports._initialize();
  return new VelkorEngine(exports);
}

export class VelkorEngine {
  constructor(exports) {
    this.exports = exports;
  }
  // A batch of `games` games; null where the engine refuses (games < 1, or
  // memory ran out).
  createBatch(games) {
    const handle = this.exports.velkor_batch_create(games, 1);
    return handle === 0 ? null : new Batch(this.exports, handle, games);
  }
}

// One batch and its arrays in the engine's memory. Views of the memory are
// made anew at each use: the memory's buffer is replaced when it grows.
export class Batch {
  constructor(exports, handle, games) {
    this.exports = exports;
    this.handle = handle;
    this.games = games;
    this.controls = this.#alloc(4 * games * CONTROLS);
    this.shown = this.#alloc(4 * games * OBSERVATION);
    this.states = this.#alloc(4 * games * 4);
    this.points = this.#alloc(4 * games * 4);
    this.rgb = 0; // made at the first render
  }
  #alloc(bytes) {
    const address = this.exports.malloc(bytes);
    if (address === 0) throw new Error("velkor_batch.wasm: out of memory");
    return address;
  }
  #floats(address, count) {
    return new Float32Array(this.exports.memory.buffer, address, count);
  }
  // Game `game` (every game for -1) afresh with noise seed `seed`.
  reset(game = -1, seed = 0) {
    this.exports.velkor_batch_reset(this.handle, game, seed >>> 0);
  }
  // games x 4 slots x (x, y, z) control values.
  steer(controls) {
    this.#floats(this.controls, this.games * CONTROLS).set(controls);
    this.exports.velkor_batch_steer(this.handle, this.controls);
  }
  step(steps = 1) {
    this.exports.velkor_batch_step(this.handle, steps);
  }
  countTurn() {
    this.exports.velkor_batch_count_turn(this.handle);
  }
  // games x 26 values: per slot x, y, z, vx, vy, vz, then turn and score.
  observe() {
    this.exports.velkor_batch_observe(this.handle, this.shown);
    return this.#floats(this.shown, this.games * OBSERVATION).slice();
  }
  // { states: games x 4 (0 flying, 1 falling, 2 landed), points: games x 4 }
  drones() {
    this.exports.velkor_batch_drones(this.handle, this.states, this.points);
    const memory = this.exports.memory.buffer;
    return {
      states: new Int32Array(memory, this.states, this.games * 4).slice(),
      points: new Float32Array(memory, this.points, this.games * 4).slice(),
    };
  }
  // Game `game`'s picture, 800 x 800 x R G B, rows top to bottom; null for
  // a bad game index.
  render(game) {
    const size = 3 * PICTURE_SIDE * PICTURE_SIDE;
    if (this.rgb === 0) this.rgb = this.#alloc(size);
    if (this.exports.velkor_batch_render(this.handle, game, this.rgb) !== 0) {
      return null;
    }
    return new Uint8Array(this.exports.memory.buffer, this.rgb, size).slice();
  }
  destroy() {
    if (this.handle === 0) return;
    this.exports.velkor_batch_destroy(this.handle);
    for (const address of [this.controls, this.shown, this.states,
                           this.points, this.rgb]) {
      this.exports.free(address);
    }
    this.handle = 0;
  }
}
