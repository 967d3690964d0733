// libFuzzer target: an input is a sequence of export calls with their
// arguments, run in-process on the core from a freshly reset library, off
// screen. After every call the game's invariants are checked against the
// library's state and against what this file works out for itself.
//
// Input, consumed byte by byte (a missing byte reads as 0); op = byte % 11:
//   0 M_BEGIN             1 M_HOD
//   2 M_UPR  slot ctrl ctrl ctrl
//   3 M_GET  slot nulls   4 M_GET_SKOR slot nulls  (bit i: pointer i is null)
//   5 M_OTRIS mode        6 M_GET_HOD              7 M_GET_SCORE
//   8 the caller's floating-point settings: byte (x87 precision and rounding;
//     the same rounding for SSE unless bit 7 is set; bit 6 flush-to-zero and
//     denormals-are-zero)
//   9 M_HOD, (byte + 1) * 16 times
//  10 M_OTRIS with low byte 2 (count only), (byte + 1) * 16 times
// slot:  byte < 0xF0: byte % 6 (0..5); otherwise 4 raw bytes, any int32.
// ctrl:  selector byte % 4: 0 raw float bits (4 bytes), 1 a whole value
//        0..255 (byte), 2 a half value (byte + 0.5), 3 a special (byte).
// mode:  byte < 0xC0: byte % 4; otherwise 4 raw bytes.
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "display/framebuffer.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "simulation/arena.h"
#include "simulation/noise.h"
#include "testing/fpu_settings.h"
#include "velkor_dll.h"

namespace {

[[noreturn]] void Fail(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}
#define CHECK(condition) ((condition) ? (void)0 : Fail(#condition, __LINE__))

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t Raw() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{Byte()} << (8 * i);
    return value;
  }

  int32_t Slot() {
    const uint8_t b = Byte();
    return b < 0xF0 ? b % 6 : static_cast<int32_t>(Raw());
  }

  float Control() {
    static const float kSpecial[] = {
        std::numeric_limits<float>::quiet_NaN(),
        -std::numeric_limits<float>::quiet_NaN(),
        FromBits(0x7FA00001u),  // signalling NaN
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        -0.0f,
        0.0f,
        std::numeric_limits<float>::denorm_min(),
        -std::numeric_limits<float>::denorm_min(),
        FromBits(0x007FFFFFu),  // the largest subnormal
        std::numeric_limits<float>::min(),
        255.0f,
        std::nextafter(255.0f, 256.0f),
        std::nextafter(255.0f, 0.0f),
        254.5f,
        255.5f,
        127.5f,
        128.5f,
        0.5f,
        std::nextafter(0.5f, 1.0f),
        std::nextafter(0.0f, -1.0f),
        -0.25f,
        std::numeric_limits<float>::max(),
        16777217.0f,
    };
    switch (Byte() % 4) {
      case 0:
        return FromBits(Raw());
      case 1:
        return Byte();
      case 2:
        return Byte() + 0.5f;
      default:
        return kSpecial[Byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    }
  }

  uint32_t Mode() {
    const uint8_t b = Byte();
    return b < 0xC0 ? b % 4 : Raw();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr uint32_t kStickyFlags = 0x3F;

void SetFloatingPointSettings(uint8_t b) {
  static const uint16_t kPrecision[] = {0x0000, 0x0200, 0x0300, 0x0300};
  const uint16_t rounding = (b >> 2) & 3;
  SetX87ControlWord(
      static_cast<uint16_t>(0x007F | kPrecision[b & 3] | rounding << 10));
  uint32_t sse = kDefaultMxcsr | (b & 0x80 ? 0 : rounding << 13);
  if (b & 0x40) sse |= 0x8040;  // flush-to-zero, denormals-are-zero
  SetMxcsr(sse);
}

// What this file expects of the library, worked out from the calls alone.
struct Model {
  int32_t turn = 0;
  uint32_t seed = 0;
};
Model model;
// The framebuffer after the latest paint; kept across inputs, so that its
// memory is not allocated afresh for each.
std::vector<uint32_t> picture;

// Every field of the four drones and the arena, bit for bit.
struct Snapshot {
  C_VELKOR craft[kSlotCount];
  int32_t turn;
  float total;
  uint32_t seed;
};

Snapshot Take() {
  Snapshot s;
  std::memset(&s, 0, sizeof s);
  for (int i = 0; i < kSlotCount; ++i) {
    const C_VELKOR& c = Arena->Craft[i];
    C_VELKOR& d = s.craft[i];
    d.State = c.State;
    d.X = c.X, d.Y = c.Y, d.Z = c.Z;
    d.VX = c.VX, d.VY = c.VY, d.VZ = c.VZ;
    d.PrevZ = c.PrevZ;
    d.CtrlX = c.CtrlX, d.CtrlY = c.CtrlY, d.CtrlZ = c.CtrlZ;
    d.Points = c.Points;
  }
  s.turn = Arena->Turn;
  s.total = Arena->Total;
  s.seed = Noise.NoiseSeed;
  return s;
}

bool Same(const Snapshot& a, const Snapshot& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

const Framebuffer& Frame() {
  return *NativeWindowFramebuffer(MainWindow->Window());
}

void RememberPicture() {
  const Framebuffer& f = Frame();
  picture.assign(std::begin(f.pixels), std::end(f.pixels));
}

bool PictureUnchanged() {
  return std::memcmp(Frame().pixels, picture.data(), sizeof Frame().pixels) ==
         0;
}

bool InCube(float v) { return v >= -100 && v <= 100; }

void CheckInvariants() {
  CHECK(Begun == (Arena != nullptr));
  if (Arena == nullptr) return;
  CHECK(MainWindow != nullptr);
  float total = 0;
  for (const C_VELKOR& c : Arena->Craft) {
    CHECK(c.State == Flying || c.State == Falling || c.State == Landed);
    CHECK(InCube(c.Z));
    // Only a flying step moves X and Y, and it keeps them in the cube; a push
    // towards the centre line cannot leave it.
    CHECK(InCube(c.X));
    CHECK(InCube(c.Y));
    CHECK(InCube(c.PrevZ));
    CHECK(std::isfinite(c.VX) && std::isfinite(c.VY) && std::isfinite(c.VZ));
    CHECK(c.CtrlX >= 0 && c.CtrlX <= 255);
    CHECK(c.CtrlY >= 0 && c.CtrlY <= 255);
    CHECK(c.CtrlZ >= 0 && c.CtrlZ <= 255);
    // The total is rounded to single after each addition, on the x87 unit:
    // through memory, so that the compiler cannot use SSE for the sum.
    volatile long double wide = total;
    total = static_cast<float>(wide + c.Points);
  }
  CHECK(Arena->Turn == -1 || (Arena->Turn >= 0 && Arena->Turn <= kLastTurn));
  CHECK(Arena->Turn == model.turn);
  CHECK(Bits(Arena->Total) == Bits(total));
  CHECK(Noise.NoiseSeed == model.seed);
}

// The x87 control word and MXCSR are as the caller left them; the sticky
// exception flags may rise.
struct SettingsKept {
  uint16_t x87 = X87ControlWord();
  uint32_t sse = Mxcsr();
  ~SettingsKept() {
    CHECK(X87ControlWord() == x87);
    CHECK((Mxcsr() & ~kStickyFlags) == (sse & ~kStickyFlags));
  }
};

int32_t Rounded(float v) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(static_cast<double>(v));
  std::fesetround(saved);
  return static_cast<int32_t>(r);
}

void AdvanceModelTurn() {
  if (model.turn >= 0) ++model.turn;
  if (model.turn > kLastTurn) model.turn = -1;
}

void Begin() {
  const bool again = Begun;
  const C_TELMARO* arena = Arena;
  const TForm1* window = MainWindow;
  const Snapshot before = again ? Take() : Snapshot{};
  {
    SettingsKept kept;
    M_BEGIN();
  }
  CHECK(Begun);
  if (again) {
    CHECK(Arena == arena && MainWindow == window);
    CHECK(Same(Take(), before));
    CHECK(PictureUnchanged());
  } else {
    model = Model{};
    RememberPicture();
  }
}

void Step() {
  int flying = 0;
  const bool acts = Arena != nullptr && Arena->Turn >= 0;
  const Snapshot before = Arena != nullptr ? Take() : Snapshot{};
  if (Arena != nullptr) {
    for (const C_VELKOR& c : Arena->Craft) flying += c.State == Flying;
  }
  {
    SettingsKept kept;
    M_HOD();
  }
  if (Arena == nullptr) return;
  if (!acts) CHECK(Same(Take(), before));
  // Three draws for each drone that began the step flying, none otherwise.
  if (acts) {
    for (int i = 0; i < 3 * flying; ++i)
      model.seed = model.seed * 134775813u + 1u;
  }
}

void SetControls(int32_t slot, const float (&v)[3]) {
  Snapshot expected = Arena != nullptr ? Take() : Snapshot{};
  {
    SettingsKept kept;
    M_UPR(slot, v[0], v[1], v[2]);
  }
  if (Arena == nullptr) return;
  if (IsSlot(slot)) {
    C_VELKOR& c = expected.craft[slot - 1];
    int32_t* controls[] = {&c.CtrlX, &c.CtrlY, &c.CtrlZ};
    for (int i = 0; i < 3; ++i) {
      // A negative denormal lies below 0 even where the caller's SSE
      // settings compare denormals as zeros.
      const uint32_t bits = Bits(v[i]);
      const bool below_zero = (bits >> 31) != 0 && (bits & 0x7FFFFFFF) != 0;
      if (!below_zero && v[i] >= 0 && v[i] <= 255) *controls[i] = Rounded(v[i]);
    }
  }
  CHECK(Same(Take(), expected));
}

void Read(bool velocity, int32_t slot, uint8_t nulls) {
  const uint32_t mark = 0x7FC0BEEFu;
  float out[3] = {FromBits(mark), FromBits(mark), FromBits(mark)};
  float* p[3];
  for (int i = 0; i < 3; ++i) p[i] = (nulls >> i) & 1 ? nullptr : &out[i];
  const Snapshot before = Arena != nullptr ? Take() : Snapshot{};
  {
    SettingsKept kept;
    (velocity ? M_GET_SKOR : M_GET)(slot, p[0], p[1], p[2]);
  }
  const bool writes = Arena != nullptr && IsSlot(slot);
  for (int i = 0; i < 3; ++i) {
    uint32_t want = mark;
    if (writes && p[i] != nullptr) {
      const C_VELKOR& c = Arena->CraftInSlot(slot);
      const float fields[] = {velocity ? c.VX : c.X, velocity ? c.VY : c.Y,
                              velocity ? c.VZ : c.Z};
      want = Bits(fields[i]);
    }
    CHECK(Bits(out[i]) == want);
  }
  if (Arena != nullptr) CHECK(Same(Take(), before));
}

void Draw(uint32_t mode, bool check_picture) {
  const Snapshot before = Arena != nullptr ? Take() : Snapshot{};
  {
    SettingsKept kept;
    M_OTRIS(mode);
  }
  if (Arena == nullptr) return;
  const bool count_only = (mode & 0xFF) == kCountOnly;
  CHECK(Arena->DrawMode == (count_only ? kCountOnly : kDrawPicture));
  Snapshot after = Take();
  after.turn = before.turn;  // the one field drawing may change
  CHECK(Same(after, before));
  AdvanceModelTurn();
  if (!count_only) {
    RememberPicture();
  } else if (check_picture) {
    CHECK(PictureUnchanged());
  }
}

void ReadTurn() {
  float turn;
  {
    SettingsKept kept;
    turn = M_GET_HOD();
  }
  // A begin that found no memory for the arena ends the host's loop on the
  // turn: -1, as after the run.
  const float want = Arena != nullptr ? static_cast<float>(Arena->Turn)
                     : BeginCalled    ? -1.0f
                                      : 0.0f;
  CHECK(Bits(turn) == Bits(want));
}

void ReadScore() {
  float score;
  {
    SettingsKept kept;
    score = M_GET_SCORE();
  }
  CHECK(Bits(score) == Bits(Arena != nullptr ? Arena->Total : 0.0f));
}

// A fresh library for every input, as a new load would give. Only the fuzz
// target does this; the library itself never starts over.
void Reset() {
  SetX87ControlWord(kDefaultX87);
  SetMxcsr(kDefaultMxcsr);
  ReleaseLibraryState();
  Begun = false;
  Noise = C_NOISE();
  model = Model{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("DISPLAY");  // off-screen: the framebuffer is the picture
  // No system fonts to match against at every M_BEGIN, which would cost most
  // of the time; the library's own font file still serves where installed.
  static char config[] = "/tmp/exports_fuzz_fonts_XXXXXX";
  const int fd = mkstemp(config);
  if (fd >= 0) {
    static const char kEmpty[] = "<fontconfig></fontconfig>\n";
    if (write(fd, kEmpty, sizeof kEmpty - 1) > 0) {
      setenv("FONTCONFIG_FILE", config, 1);
    }
    close(fd);
    std::atexit([] { unlink(config); });
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset();
  Input in(data, size);
  while (in.More()) {
    const uint8_t op = in.Byte() % 11;
    switch (op) {
      case 0:
        Begin();
        break;
      case 1:
        Step();
        break;
      case 2: {
        const int32_t slot = in.Slot();
        const float v[3] = {in.Control(), in.Control(), in.Control()};
        SetControls(slot, v);
        break;
      }
      case 3:
      case 4: {
        const int32_t slot = in.Slot();
        Read(op == 4, slot, in.Byte());
        break;
      }
      case 5:
        Draw(in.Mode(), true);
        break;
      case 6:
        ReadTurn();
        break;
      case 7:
        ReadScore();
        break;
      case 8:
        SetFloatingPointSettings(in.Byte());
        break;
      case 9: {
        const int times = (in.Byte() + 1) * 16;
        for (int i = 0; i < times; ++i) {
          Step();
          CheckInvariants();
        }
        break;
      }
      case 10: {
        const uint32_t mode = kCountOnly | uint32_t{in.Byte()} << 8;
        const int times = (in.Byte() + 1) * 16;
        for (int i = 0; i < times; ++i) {
          Draw(mode, false);
          CheckInvariants();
        }
        if (Arena != nullptr) CHECK(PictureUnchanged());
        break;
      }
    }
    CheckInvariants();
  }
  // No call but a drawing one touches the picture.
  if (Arena != nullptr) CHECK(PictureUnchanged());
  // Everything freed before returning, or libFuzzer takes each input for a
  // leak and runs a costly leak check after it.
  Reset();
  return 0;
}
