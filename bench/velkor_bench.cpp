// Speed and memory of the library beside two baselines measured in the same
// run: the plain fill of every pixel of a frame once (the limit for a picture
// that repaints the whole client area) and cairo drawing the same picture.
//
// The step and frame benchmarks call the core linked in (the same code as the
// module) on the library's own off-screen window. Whole runs and memory are
// measured in fresh processes of velkor_bench_host, since a run ends for good
// inside one loaded module.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/cairo_picture.h"
#include "bench/floor_kernel.h"
#include "display/canvas.h"
#include "display/color.h"
#include "display/framebuffer.h"
#include "display/glyph_font.h"
#include "display/picture.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window_queries.h"
#include "simulation/arena.h"
#include "velkor_dll.h"

extern char** environ;

namespace {

std::string display_name;  // the DISPLAY the benchmark was started with

// Four flying drones apart from each other, slot 1 under the scoring window
// and climbing through it; 256 steps of drift keep every one inside the walls.
void PlaceFlyingDrones(C_TELMARO& arena) {
  struct Place {
    float x, y, z, vz;
  };
  static const Place kPlaces[kSlotCount] = {
      {-10, -10, -10, 0.08f},
      {40, -40, 30, 0},
      {-40, 40, -30, 0},
      {40, 40, 60, -0.02f},
  };
  for (int slot = 1; slot <= kSlotCount; ++slot) {
    C_VELKOR& craft = arena.CraftInSlot(slot);
    const Place& place = kPlaces[slot - 1];
    craft.State = Flying;
    craft.X = place.x;
    craft.Y = place.y;
    craft.Z = craft.PrevZ = place.z;
    craft.VX = craft.VY = 0;
    craft.VZ = place.vz;
    craft.CtrlX = craft.CtrlY = craft.CtrlZ = 128;
  }
}

// A picture with all that a frame can hold: four sets of guide lines, a
// total with all fifteen digits and a four-digit turn.
void SetUpFrame(C_TELMARO& arena) {
  PlaceFlyingDrones(arena);
  arena.Total = 123.456f;
  arena.Turn = 1500;
  arena.DrawMode = kDrawPicture;
}

TCanvas& Canvas() { return MainWindow->Canvas(); }

Framebuffer& Frame() {
  // The window hands out its framebuffer read-only; the fill baseline writes
  // the very memory the canvas paints, so both see the same placement.
  return *const_cast<Framebuffer*>(
      NativeWindowFramebuffer(MainWindow->Window()));
}

using Values = std::map<std::string, double>;

// Runs a program (found on PATH if it has no slash), waits for it and reads
// the key=value lines it prints.
bool RunProgram(const std::vector<std::string>& args, bool with_display,
                Values& values) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.push_back(*e);
  }
  if (with_display) env_text.push_back("DISPLAY=" + display_name);
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv;
  for (std::string& s : arg_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return false;
  }
  // Read until the output ends or the child has gone: processes it leaves
  // behind (Wine's services) hold the pipe open.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  std::string text;
  char buffer[4096];
  int status = 0;
  bool exited = false;
  for (;;) {
    pollfd readable = {out[0], POLLIN, 0};
    poll(&readable, 1, 50);
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, n);
    if (n == 0 || exited) break;  // after the child, one more read
    exited = waitpid(child, &status, WNOHANG) == child;
  }
  close(out[0]);
  if (!exited) waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;

  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = std::atof(line.c_str() + equals + 1);
    }
    start = end + 1;
  }
  return true;
}

// ---- The simulation ---------------------------------------------------

void BM_StepFourFlying(benchmark::State& state) {
  C_TELMARO& arena = *Arena;
  PlaceFlyingDrones(arena);
  arena.Turn = 1500;
  int steps = 0;
  for (auto _ : state) {
    M_HOD();
    if (++steps == 256) {  // back before any drone reaches a wall
      steps = 0;
      PlaceFlyingDrones(arena);
    }
  }
  benchmark::DoNotOptimize(arena.Total);
}
BENCHMARK(BM_StepFourFlying);

void BM_CountOnly(benchmark::State& state) {
  Arena->Turn = 0;
  for (auto _ : state) M_OTRIS(2);
  benchmark::DoNotOptimize(Arena->Turn);
}
BENCHMARK(BM_CountOnly);

// ---- One frame, and its two baselines -----------------------------------

void BM_Frame(benchmark::State& state) {
  C_TELMARO& arena = *Arena;
  SetUpFrame(arena);
  TCanvas& canvas = Canvas();
  for (auto _ : state) {
    arena.Turn = 1500;
    arena.Draw(canvas);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

void BM_FrameWithoutText(benchmark::State& state) {
  SetUpFrame(*Arena);
  TCanvas& canvas = Canvas();
  for (auto _ : state) {
    PaintFourViewPicture(canvas, *Arena, false);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameWithoutText)->Unit(benchmark::kMicrosecond);

// The limit: every pixel of the frame the canvas paints written once, in
// memory order, by the compiler's own vectorised loop.
void FillFrame(Color color) {
  Framebuffer& frame = Frame();
  std::fill(std::begin(frame.pixels), std::end(frame.pixels), color);
  benchmark::ClobberMemory();
}

void BM_FillFrame(benchmark::State& state) {
  Color color = GetSystemColor(SystemColor::GradientInactiveCaption);
  for (auto _ : state) {
    FillFrame(color);
    color ^= 1;
  }
}
BENCHMARK(BM_FillFrame)->Unit(benchmark::kMicrosecond);

void BM_CairoFrame(benchmark::State& state) {
  SetUpFrame(*Arena);
  const Color views = GetSystemColor(SystemColor::GradientInactiveCaption);
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, kClientWidth, kClientHeight);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    PaintCairoPicture(cr, *Arena, views);
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
  }

  // Both canvases must have drawn the same picture for the comparison to
  // hold: count the pixels where they differ.
  PaintFourViewPicture(Canvas(), *Arena, false);
  const Framebuffer& ours = Frame();
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  int differing = 0;
  for (int y = 0; y < kClientHeight; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < kClientWidth; ++x) {
      differing += (row[x] & 0xFFFFFF) != ours.At(x, y);
    }
  }
  state.counters["pixels_differing"] = differing;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoFrame)->Unit(benchmark::kMicrosecond);

// ---- The same, side by side ------------------------------------------------
//
// On a shared machine the memory bandwidth a frame gets changes from second
// to second. Timing a frame and its baseline in turn within each iteration,
// on the same memory (the window's framebuffer, which stays in the last-level
// cache as in a host), makes such changes fall on both alike; the report's
// ratios come from here.

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void BM_FrameBesideFill(benchmark::State& state) {
  C_TELMARO& arena = *Arena;
  SetUpFrame(arena);
  TCanvas& canvas = Canvas();
  Color color = GetSystemColor(SystemColor::GradientInactiveCaption);
  double fill = 0, frame = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    FillFrame(color);
    const Clock::time_point filled = Clock::now();
    arena.Turn = 1500;
    arena.Draw(canvas);
    benchmark::ClobberMemory();
    const Clock::time_point drawn = Clock::now();
    fill += Seconds(start, filled);
    frame += Seconds(filled, drawn);
    state.SetIterationTime(Seconds(filled, drawn));
    color ^= 1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fill_us"] = fill / n * 1e6;
  state.counters["frame_us"] = frame / n * 1e6;
  state.counters["frame_per_fill"] = frame / fill;
}
BENCHMARK(BM_FrameBesideFill)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FrameWithoutTextBesideCairo(benchmark::State& state) {
  SetUpFrame(*Arena);
  TCanvas& canvas = Canvas();
  const Color views = GetSystemColor(SystemColor::GradientInactiveCaption);
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(Frame().pixels), CAIRO_FORMAT_RGB24,
      kClientWidth, kClientHeight, kClientWidth * sizeof(uint32_t));
  cairo_t* cr = cairo_create(surface);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    PaintCairoPicture(cr, *Arena, views);
    cairo_surface_flush(surface);
    benchmark::ClobberMemory();
    const Clock::time_point painted = Clock::now();
    PaintFourViewPicture(canvas, *Arena, false);
    benchmark::ClobberMemory();
    const Clock::time_point drawn = Clock::now();
    peer += Seconds(start, painted);
    ours += Seconds(painted, drawn);
    state.SetIterationTime(Seconds(painted, drawn));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  const double n = static_cast<double>(state.iterations());
  state.counters["cairo_us"] = peer / n * 1e6;
  state.counters["frame_us"] = ours / n * 1e6;
  state.counters["frame_per_cairo"] = ours / peer;
}
BENCHMARK(BM_FrameWithoutTextBesideCairo)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- The game-step beside its floor ---------------------------------------
//
// The floor kernel (bench/floor_kernel.h) is the x87 arithmetic of a step of
// four flying drones and nothing else. Each iteration times 256 of its steps,
// 256 game-steps of the arena (a step and the turn counted, as the batch
// engine takes them) and 256 M_HOD calls in turn, all from the same four
// drones flying apart, so that the machine's changes of speed fall on all
// three alike; the ratios are taken within the repetition.

FloorState FloorOf(const C_TELMARO& arena, uint32_t seed) {
  FloorState s{};
  for (int i = 0; i < kSlotCount; ++i) {
    const C_VELKOR& c = arena.Craft[i];
    s.x[i] = c.X;
    s.y[i] = c.Y;
    s.z[i] = c.Z;
    s.vx[i] = c.VX;
    s.vy[i] = c.VY;
    s.vz[i] = c.VZ;
    s.prev_z[i] = c.PrevZ;
    s.points[i] = c.Points;
    s.control_x[i] = c.CtrlX;
    s.control_y[i] = c.CtrlY;
    s.control_z[i] = c.CtrlZ;
  }
  s.seed = seed;
  return s;
}

void BM_StepBesideFloor(benchmark::State& state) {
  constexpr int kSteps = 256;  // back before any drone reaches a wall
  C_TELMARO arena;
  C_NOISE noise;
  double floor = 0, game_step = 0, m_hod = 0;
  for (auto _ : state) {
    PlaceFlyingDrones(arena);
    FloorState floor_state = FloorOf(arena, noise.NoiseSeed);
    arena.Turn = 1500;
    PlaceFlyingDrones(*Arena);
    Arena->Turn = 1500;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kSteps; ++i) FloorStep(floor_state);
    benchmark::DoNotOptimize(floor_state);
    const Clock::time_point floored = Clock::now();
    for (int i = 0; i < kSteps; ++i) {
      arena.Step(noise);
      arena.AdvanceTurn();
    }
    benchmark::DoNotOptimize(arena);
    const Clock::time_point stepped = Clock::now();
    for (int i = 0; i < kSteps; ++i) M_HOD();
    benchmark::ClobberMemory();
    const Clock::time_point called = Clock::now();
    if (floor_state.seed != noise.NoiseSeed) {
      state.SkipWithError("the floor drew other noise than the step");
      return;
    }
    floor += Seconds(start, floored);
    game_step += Seconds(floored, stepped);
    m_hod += Seconds(stepped, called);
    state.SetIterationTime(Seconds(floored, stepped));
  }
  const double per_step = 1e9 / (double(state.iterations()) * kSteps);
  state.counters["floor_ns"] = floor * per_step;
  state.counters["game_step_ns"] = game_step * per_step;
  state.counters["m_hod_ns"] = m_hod * per_step;
  state.counters["game_step_per_floor"] = game_step / floor;
  state.counters["m_hod_per_floor"] = m_hod / floor;
}
BENCHMARK(BM_StepBesideFloor)->UseManualTime()->Unit(benchmark::kNanosecond);

// ---- Presenting to a window on the display -------------------------------

// A second form, on the display this time, with the picture painted once.
TForm1* OnScreenForm() {
  static TForm1* form = [] {
    if (display_name.empty()) return static_cast<TForm1*>(nullptr);
    setenv("DISPLAY", display_name.c_str(), 1);
    TForm1* created = TForm1::Create();
    unsetenv("DISPLAY");
    if (created == nullptr || !NativeWindowOnScreen(created->Window())) {
      return static_cast<TForm1*>(nullptr);
    }
    created->Show();
    SetUpFrame(*Arena);
    Arena->Draw(created->Canvas());
    created->ServeMessages();
    created->FinishDrawing();
    return created;
  }();
  return form;
}

void BM_Present(benchmark::State& state) {
  TForm1* form = OnScreenForm();
  if (form == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    form->Canvas().Painted = true;  // as after a frame
    form->FinishDrawing();
  }
}
BENCHMARK(BM_Present)->Unit(benchmark::kMicrosecond);

// Presenting timed in turn with a plain fill of the frame, as the frame is.
void BM_PresentBesideFill(benchmark::State& state) {
  TForm1* form = OnScreenForm();
  if (form == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  Color color = GetSystemColor(SystemColor::GradientInactiveCaption);
  double fill = 0, present = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    FillFrame(color);
    const Clock::time_point filled = Clock::now();
    form->Canvas().Painted = true;  // as after a frame
    form->FinishDrawing();
    const Clock::time_point presented = Clock::now();
    fill += Seconds(start, filled);
    present += Seconds(filled, presented);
    state.SetIterationTime(Seconds(filled, presented));
    color ^= 1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["fill_us"] = fill / n * 1e6;
  state.counters["present_us"] = present / n * 1e6;
  state.counters["present_per_fill"] = present / fill;
}
BENCHMARK(BM_PresentBesideFill)->UseManualTime()->Unit(benchmark::kMicrosecond);

// What M_OTRIS(1) costs with a window: serve its events, paint, present.
void BM_FrameInWindow(benchmark::State& state) {
  TForm1* form = OnScreenForm();
  if (form == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  SetUpFrame(*Arena);
  for (auto _ : state) {
    Arena->Turn = 1500;
    form->ServeMessages();
    Arena->Draw(form->Canvas());
    form->FinishDrawing();
  }
}
BENCHMARK(BM_FrameInWindow)->Unit(benchmark::kMicrosecond);

// Serving the window's events, which M_HOD and M_OTRIS(2) do every 256th
// call.
void BM_ServeWindow(benchmark::State& state) {
  TForm1* form = OnScreenForm();
  if (form == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) form->ServeMessages();
}
BENCHMARK(BM_ServeWindow)->Unit(benchmark::kMicrosecond);

// M_HOD and M_OTRIS(2) as a host with a window on the display sees them: the
// library's window is swapped for the on-screen one, whose events they serve
// now and then.
template <void (*Call)()>
void WithWindow(benchmark::State& state) {
  TForm1* form = OnScreenForm();
  if (form == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  TForm1* const off_screen = MainWindow;
  MainWindow = form;
  PlaceFlyingDrones(*Arena);
  Arena->Turn = 1500;
  int calls = 0;
  for (auto _ : state) {
    Call();
    if (++calls == 256) {  // as in BM_StepFourFlying
      calls = 0;
      PlaceFlyingDrones(*Arena);
      Arena->Turn = 1500;
    }
  }
  MainWindow = off_screen;
}

void StepCall() { M_HOD(); }
void CountOnlyCall() { M_OTRIS(2); }

void BM_StepFourFlyingWithWindow(benchmark::State& state) {
  WithWindow<StepCall>(state);
}
BENCHMARK(BM_StepFourFlyingWithWindow);

void BM_CountOnlyWithWindow(benchmark::State& state) {
  WithWindow<CountOnlyCall>(state);
}
BENCHMARK(BM_CountOnlyWithWindow);

// ---- Whole runs, each in a fresh host process ----------------------------

void Run(benchmark::State& state, bool in_window) {
  if (in_window && display_name.empty()) {
    state.SkipWithError("no display");
    return;
  }
  const std::string mode = std::to_string(state.range(0));
  Values values;
  double begin_ns = 0;
  for (auto _ : state) {
    values.clear();
    if (!RunProgram({VELKOR_BENCH_HOST_PATH, "run", VELKOR_MODULE_PATH, mode},
                    in_window, values) ||
        values["turns"] != 3001) {
      state.SkipWithError("the host failed");
      return;
    }
    state.SetIterationTime(values["run_ns"] * 1e-9);
    begin_ns += values["begin_ns"];
  }
  state.counters["begin_ms"] = begin_ns / state.iterations() * 1e-6;
  state.counters["peak_rss_kib"] = values["rss_peak_kib"];
}

void BM_Run(benchmark::State& state) { Run(state, false); }
BENCHMARK(BM_Run)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_RunInWindow(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_RunInWindow)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- The 32-bit Windows DLL's step beside the Linux module's ---------------
//
// velkor_step_host takes the same flying steps through either build's
// exports; its Windows build runs under Wine on the DLL of the cross-built
// tree in VELKOR_BENCH_WIN32_DIR (scripts/bench.sh makes one when mingw-w64
// and Wine are there). Each iteration runs both hosts in turn, so that the
// machine's load falls on both alike. Both headless: under Wine without a
// display the DLL has no window, so it never looks at the clock either.
void BM_DllStepBesideLinux(benchmark::State& state) {
  const char* win32_dir = std::getenv("VELKOR_BENCH_WIN32_DIR");
  if (win32_dir == nullptr || *win32_dir == '\0') {
    state.SkipWithError("no Windows build");
    return;
  }
  const std::string dir = win32_dir;
  double linux_ns = 0, dll_ns = 0;
  for (auto _ : state) {
    Values on_linux, on_wine;
    if (!RunProgram({VELKOR_STEP_HOST_PATH, VELKOR_MODULE_PATH}, false,
                    on_linux) ||
        !RunProgram({"wine", dir + "/bench/velkor_step_host.exe",
                     dir + "/velkor_dll.dll"},
                    false, on_wine)) {
      state.SkipWithError("a step host failed");
      return;
    }
    if (on_linux["state"] != on_wine["state"] ||
        on_linux["steps"] != on_wine["steps"]) {
      state.SkipWithError("the two builds did not take the same steps");
      return;
    }
    linux_ns += on_linux["step_ns"];
    dll_ns += on_wine["step_ns"];
    state.SetIterationTime(on_wine["step_ns"] * 1e-9);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["linux_ns"] = linux_ns / n;
  state.counters["dll_ns"] = dll_ns / n;
  state.counters["dll_per_linux"] = dll_ns / linux_ns;
}
BENCHMARK(BM_DllStepBesideLinux)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

// ---- The portable arithmetic's step beside the x87 one
// -----------------------
//
// The same flying steps through the module built with the x87 unit's long
// double and through one built with VELKOR_PORTABLE_ARITHMETIC=ON, in the tree
// VELKOR_BENCH_PORTABLE_DIR (scripts/bench.sh makes it). Each iteration runs
// the step host on both modules in turn, so that the machine's changes of
// speed fall on both alike, and the ratio is taken within it.
void BM_PortableStepBesideX87(benchmark::State& state) {
  const char* portable_dir = std::getenv("VELKOR_BENCH_PORTABLE_DIR");
  if (portable_dir == nullptr || *portable_dir == '\0') {
    state.SkipWithError("no portable build");
    return;
  }
  const std::string portable_module =
      std::string(portable_dir) + "/velkor_dll.so";
  double x87_ns = 0, portable_ns = 0, ratios = 0;
  for (auto _ : state) {
    Values on_x87, on_portable;
    if (!RunProgram({VELKOR_STEP_HOST_PATH, VELKOR_MODULE_PATH}, false,
                    on_x87) ||
        !RunProgram({VELKOR_STEP_HOST_PATH, portable_module}, false,
                    on_portable)) {
      state.SkipWithError("a step host failed");
      return;
    }
    if (on_x87["state"] != on_portable["state"] ||
        on_x87["steps"] != on_portable["steps"]) {
      state.SkipWithError("the two arithmetics did not take the same steps");
      return;
    }
    x87_ns += on_x87["step_ns"];
    portable_ns += on_portable["step_ns"];
    ratios += on_portable["step_ns"] / on_x87["step_ns"];
    state.SetIterationTime(on_portable["step_ns"] * 1e-9);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["x87_ns"] = x87_ns / n;
  state.counters["portable_ns"] = portable_ns / n;
  state.counters["portable_per_x87"] = ratios / n;
}
BENCHMARK(BM_PortableStepBesideX87)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kNanosecond);

// ---- Memory ---------------------------------------------------------------

long StatusKib(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      kib = std::strtol(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kib;
}

// What opening the window's font and rendering the score box's characters
// adds to a process that has the libraries loaded but never used them.
int FontProbe() {
  const long before = StatusKib("VmRSS");
  GlyphFont font;
  font.Open("Tahoma", 11);
  for (const char* c = "0123456789.,-E"; *c != '\0'; ++c) font.GlyphFor(*c);
  std::printf("font_open=%d\n", font.IsOpen() ? 1 : 0);
  std::printf("rss_start_kib=%ld\n", before);
  std::printf("rss_end_kib=%ld\n", StatusKib("VmRSS"));
  return 0;
}

std::string self_path;

// RSS of a headless host before the module is loaded and after M_BEGIN and a
// whole run with drawing; and, each in a process of its own, what the XCB
// library and the font's libraries and use account for.
void BM_Memory(benchmark::State& state) {
  Values run, xcb, font_libs, font_use;
  for (auto _ : state) {
    if (!RunProgram({VELKOR_BENCH_HOST_PATH, "run", VELKOR_MODULE_PATH, "1"},
                    false, run) ||
        !RunProgram(
            {VELKOR_BENCH_HOST_PATH, "libs", "libxcb.so.1", "libxcb-shm.so.0"},
            false, xcb) ||
        !RunProgram({VELKOR_BENCH_HOST_PATH, "libs", "libfontconfig.so.1",
                     "libfreetype.so.6"},
                    false, font_libs) ||
        !RunProgram({self_path, "--font-probe"}, false, font_use)) {
      state.SkipWithError("a probe failed");
      return;
    }
  }
  const double module_adds = run["rss_end_kib"] - run["rss_start_kib"];
  const double xcb_kib = xcb["rss_loaded_kib"] - xcb["rss_start_kib"];
  const double font_kib =
      (font_libs["rss_loaded_kib"] - font_libs["rss_start_kib"]) +
      (font_use["rss_end_kib"] - font_use["rss_start_kib"]);
  state.counters["host_peak_rss_kib"] = run["rss_peak_kib"];
  state.counters["host_start_rss_kib"] = run["rss_start_kib"];
  state.counters["module_adds_kib"] = module_adds;
  state.counters["after_load_kib"] =
      run["rss_loaded_kib"] - run["rss_start_kib"];
  state.counters["after_begin_kib"] =
      run["rss_begun_kib"] - run["rss_start_kib"];
  state.counters["xcb_kib"] = xcb_kib;
  state.counters["font_kib"] = font_kib;
  state.counters["module_own_kib"] = module_adds - xcb_kib - font_kib;
}
BENCHMARK(BM_Memory)->Iterations(1)->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--font-probe") == 0) {
    return FontProbe();
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  self_path = length > 0 ? std::string(self, length) : argv[0];
  if (const char* display = std::getenv("DISPLAY")) display_name = display;
  // The library's own window stays off-screen: the step and frame figures
  // are those of the simulation and the canvas, not of a display server.
  unsetenv("DISPLAY");
  M_BEGIN();
  if (Arena == nullptr || MainWindow == nullptr) {
    std::fprintf(stderr, "M_BEGIN made no arena or window\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
