// The exports through the real module, each scenario in a fresh process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "testing/fpu_settings.h"
#include "tests/support/dynamic_symbols.h"
#include "tests/support/fresh_process.h"
#include "tests/support/module_loader.h"
#include "tests/support/output_capture.h"
#include "tests/support/third_party_libraries.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_LEAK_CHECKS 1
#endif
#endif
#if defined(VELKOR_LEAK_CHECKS)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Each scenario runs headless unless it asks for a display.
void Headless() { unsetenv("DISPLAY"); }

Module Loaded() {
  Module module;
  EXPECT_TRUE(module.Load()) << dlerror();
  return module;
}

// Each scenario runs in a fresh process, so that it starts with a freshly
// loaded library.
class ModuleExports : public ::testing::Test {
 protected:
  enum class Start { Loaded, Begun };

  // Runs body in a fresh process, headless, on the module loaded there and,
  // from Start::Begun, begun.
  static void InFreshModule(Start start,
                            const std::function<void(Module&)>& body) {
    InFreshProcess([&] {
      Headless();
      Module m;
      ASSERT_TRUE(m.Load()) << dlerror();
      if (start == Start::Begun) m.M_BEGIN();
      body(m);
    });
  }
};

TEST_F(ModuleExports, ExactlyTheEightFunctions) {
  const std::set<std::string> names = DefinedDynamicSymbols(VELKOR_MODULE_PATH);
  const std::set<std::string> want = {"M_BEGIN",   "M_HOD",      "M_UPR",
                                      "M_GET",     "M_GET_SKOR", "M_OTRIS",
                                      "M_GET_HOD", "M_GET_SCORE"};
  EXPECT_EQ(names, want);
}

TEST_F(ModuleExports, EveryCallBeforeBeginDoesNothing) {
  InFreshModule(Start::Loaded, [](Module& m) {
    float x = 1, y = 2, z = 3;
    m.M_HOD();
    m.M_UPR(1, 200, 200, 200);
    m.M_OTRIS(1);
    m.M_OTRIS(2);
    m.M_GET(1, &x, &y, &z);
    m.M_GET_SKOR(1, &x, &y, &z);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 2.0f);
    EXPECT_EQ(z, 3.0f);
    EXPECT_EQ(m.M_GET_HOD(), 0.0f);
    EXPECT_EQ(m.M_GET_SCORE(), 0.0f);
    // The calls before it leave no trace: the run starts as usual.
    m.M_BEGIN();
    m.M_GET(1, &x, &y, &z);
    EXPECT_EQ(z, -100.0f);
    EXPECT_EQ(m.M_GET_HOD(), 0.0f);
  });
}

TEST_F(ModuleExports, RightAfterBegin) {
  InFreshModule(Start::Begun, [](Module& m) {
    EXPECT_EQ(m.M_GET_HOD(), 0.0f);
    EXPECT_EQ(m.M_GET_SCORE(), 0.0f);
    float x = 9, y = 9, z = 9;
    m.M_GET(1, &x, &y, &z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 50.0f);
    EXPECT_EQ(z, -100.0f);
    m.M_GET(2, &x, &y, &z);
    EXPECT_EQ(Bits(y), Bits(-2.1855694e-6f));
    m.M_GET_SKOR(1, &x, &y, &z);
    EXPECT_EQ(Bits(x), 0u);
    EXPECT_EQ(Bits(y), 0u);
    EXPECT_EQ(Bits(z), 0u);
  });
}

TEST_F(ModuleExports, WrongSlotsLeaveTheHostsVariablesAlone) {
  InFreshModule(Start::Begun, [](Module& m) {
    for (int32_t slot : {0, 5, -1, INT_MIN, INT_MAX}) {
      const uint32_t marks[] = {0x7FC01234u, 0x80000000u, 0x00000001u};
      float a = FromBits(marks[0]), b = FromBits(marks[1]),
            c = FromBits(marks[2]);
      m.M_GET(slot, &a, &b, &c);
      m.M_GET_SKOR(slot, &a, &b, &c);
      EXPECT_EQ(Bits(a), marks[0]) << slot;
      EXPECT_EQ(Bits(b), marks[1]) << slot;
      EXPECT_EQ(Bits(c), marks[2]) << slot;
      m.M_UPR(slot, 255, 255, 255);
    }
    // No slot took off from those controls.
    m.M_HOD();
    m.M_HOD();
    for (int32_t slot = 1; slot <= 4; ++slot) {
      float x, y, z;
      m.M_GET(slot, &x, &y, &z);
      EXPECT_EQ(z, -100.0f) << slot;
    }
  });
}

TEST_F(ModuleExports, NullPointersAreSkippedOneByOne) {
  InFreshModule(Start::Begun, [](Module& m) {
    float y = 0;
    m.M_GET(1, nullptr, &y, nullptr);
    EXPECT_EQ(y, 50.0f);
    float vz = 7;
    m.M_GET_SKOR(1, nullptr, nullptr, &vz);
    EXPECT_EQ(vz, 0.0f);
    m.M_GET(1, nullptr, nullptr, nullptr);
  });
}

TEST_F(ModuleExports, ControlsTakeEffectFromTheNextStep) {
  InFreshModule(Start::Begun, [](Module& m) {
    // 127.5 gives 128, 300 is refused (CtrlY stays 128), 128 takes off.
    m.M_UPR(1, 127.5f, 300, 128);
    float vx = 1, vy = 1, vz = 1;
    m.M_HOD();
    m.M_GET_SKOR(1, &vx, &vy, &vz);
    EXPECT_EQ(Bits(vx), 0u);
    EXPECT_EQ(Bits(vy), 0u);
    EXPECT_EQ(Bits(vz), 0u);
    m.M_HOD();  // neutral controls: the velocities are the noise alone
    m.M_GET_SKOR(1, &vx, &vy, &vz);
    EXPECT_LE(std::fabs(vx), 0.005f);
    EXPECT_LE(std::fabs(vy), 0.005f);
  });
}

TEST_F(ModuleExports, TakeOffExampleBitForBit) {
  InFreshModule(Start::Begun, [](Module& m) {
    m.M_UPR(1, 128, 128, 200);
    m.M_HOD();
    m.M_HOD();
    float x, y, z, vx, vy, vz;
    m.M_GET(1, &x, &y, &z);
    m.M_GET_SKOR(1, &vx, &vy, &vz);
    EXPECT_EQ(Bits(vx), Bits(0.005f));
    EXPECT_EQ(Bits(vy), Bits(0.0046862005f));
    EXPECT_EQ(Bits(vz), Bits(0.71638954f));
    EXPECT_EQ(Bits(x), Bits(0.105f));
    EXPECT_EQ(Bits(z), Bits(-99.28361f));
  });
}

TEST_F(ModuleExports, SecondBeginChangesNothing) {
  InFreshModule(Start::Begun, [](Module& m) {
    m.M_UPR(2, 140, 120, 200);
    for (int i = 0; i < 20; ++i) m.M_HOD();
    m.M_OTRIS(2);
    float before[3], after[3];
    m.M_GET(2, &before[0], &before[1], &before[2]);
    m.M_BEGIN();
    m.M_GET(2, &after[0], &after[1], &after[2]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bits(before[i]), Bits(after[i]));
    EXPECT_EQ(m.M_GET_HOD(), 1.0f);
    // Controls survive too: the drone goes on climbing.
    m.M_HOD();
    m.M_GET(2, &after[0], &after[1], &after[2]);
    EXPECT_GT(after[2], before[2]);
  });
}

TEST_F(ModuleExports, TurnCounterEndsTheRunAfter3001Calls) {
  InFreshModule(Start::Begun, [](Module& m) {
    m.M_UPR(1, 128, 128, 200);
    for (int turn = 0; turn < 3000; ++turn) {
      ASSERT_EQ(m.M_GET_HOD(), static_cast<float>(turn));
      m.M_OTRIS(turn % 2 == 0 ? 2 : 258);  // 258: low byte 2, count only
    }
    EXPECT_EQ(m.M_GET_HOD(), 3000.0f);
    m.M_HOD();  // a step at turn 3000 still acts: take-off
    m.M_HOD();
    float x, y, z;
    m.M_GET(1, &x, &y, &z);
    EXPECT_GT(z, -100.0f);
    m.M_OTRIS(2);
    EXPECT_EQ(m.M_GET_HOD(), -1.0f);
    m.M_OTRIS(1);
    EXPECT_EQ(m.M_GET_HOD(), -1.0f);
    const float score = m.M_GET_SCORE();
    float x2, y2, z2;
    for (int i = 0; i < 10; ++i) m.M_HOD();
    m.M_GET(1, &x2, &y2, &z2);
    EXPECT_EQ(Bits(x2), Bits(x));
    EXPECT_EQ(Bits(z2), Bits(z));
    EXPECT_EQ(m.M_GET_SCORE(), score);
  });
}

#if defined(__x86_64__) || defined(__i386__)
TEST_F(ModuleExports, TheCallersFloatingPointSettingsStayAsTheyWere) {
  // Off-screen, and with a real window where there is a display: the X
  // connection and the window run inside the calls then.
  const char* display = std::getenv("DISPLAY");
  const bool have_display = display != nullptr && display[0] != '\0';
  for (bool windowed : {false, true}) {
    if (windowed && !have_display) continue;
    SCOPED_TRACE(windowed ? "with a window" : "off-screen");
    InFreshProcess([windowed] {
      if (!windowed) Headless();
      Module m = Loaded();
      // 53-bit x87 precision with rounding towards zero, and SSE rounding
      // towards zero with flush-to-zero.
      const uint16_t x87 =
          static_cast<uint16_t>((X87ControlWord() & ~0x0F00) | 0x0E00);
      const uint32_t sse = Mxcsr() | 0x6000 | 0x8000;
      SetX87ControlWord(x87);
      SetMxcsr(sse);
      float a, b, c;
      m.M_BEGIN();
      m.M_UPR(1, 128, 128, 200);
      m.M_HOD();
      m.M_HOD();
      m.M_GET(1, &a, &b, &c);
      m.M_GET_SKOR(1, &a, &b, &c);
      m.M_OTRIS(1);
      m.M_OTRIS(2);
      volatile float turn = m.M_GET_HOD();
      volatile float score = m.M_GET_SCORE();
      (void)turn;
      (void)score;
      const uint16_t x87_after = X87ControlWord();
      const uint32_t sse_after = Mxcsr();
      SetX87ControlWord(kDefaultX87);
      SetMxcsr(kDefaultMxcsr);
      EXPECT_EQ(x87_after, x87);
      EXPECT_EQ(sse_after & ~0x3Fu, sse & ~0x3Fu);  // the sticky flags may rise
    });
  }
}

// Slot 1 after take-off and three flying steps, computed here by the flight
// formulas under whatever x87 settings are in force: a fresh library's
// first nine noise draws, no wall in reach.
struct Flight {
  float v[3];
  float p[3];
  // Bit for bit: singles alone, no padding.
  bool operator==(const Flight& o) const {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    return std::memcmp(this, &o, sizeof *this) == 0;
  }
};

// A single widened through memory, so that the compiler cannot form a sum of
// two singles with SSE instead of the x87 unit.
long double Wide(float value) {
  volatile long double wide = value;
  return wide;
}

// Not inlined, so that it runs wholly between the two control word switches
// around its call.
__attribute__((noinline)) Flight ExpectedFlight(int32_t ctrl_z) {
  volatile uint32_t seed = 0;
  volatile float zero = 0, start_y = 50, floor = -100;
  volatile int32_t ctrl[3] = {128, 128, ctrl_z};
  Flight f = {{zero, zero, zero}, {zero, start_y, floor}};
  for (int step = 0; step < 3; ++step) {
    for (int axis = 0; axis < 3; ++axis) {
      seed = seed * 134775813u + 1u;
      const long double r = static_cast<long double>(seed) * 0x1p-32L;
      f.v[axis] = static_cast<float>(
          (static_cast<long double>(ctrl[axis] - 128) * 0.01L + f.v[axis]) +
          (0.5L - r) * 0.01L);
    }
    f.p[0] = static_cast<float>((Wide(f.p[0]) + f.v[0]) + 0.1L);
    f.p[1] = static_cast<float>((Wide(f.p[1]) + f.v[1]) + 0.1L);
    f.p[2] = static_cast<float>(Wide(f.p[2]) + f.v[2]);
  }
  return f;
}

// The library computes under the caller's x87 precision and rounding, which
// change the stored singles, whatever SSE is set to; the control values round
// ties to even whatever the rounding mode (127.5 and 128.5 give 128, 200.5
// gives 200). Hosts that set only the x87 unit, and hosts that set both as
// fesetround does.
TEST_F(ModuleExports, ResultsFollowTheCallersX87Settings) {
  const struct {
    const char* name;
    uint16_t control;  // precision bits 8-9, rounding bits 10-11
    bool sse_too;      // the same rounding for SSE
  } settings[] = {
      {"x87 only: 53-bit precision, towards zero", 0x0E7F, false},
      {"x87 only: 24-bit precision, to nearest", 0x007F, false},
      {"x87 only: 64-bit precision, upwards", 0x0B7F, false},
      {"both: 53-bit precision, towards zero", 0x0E7F, true},
      {"both: 64-bit precision, downwards", 0x077F, true},
  };
  const uint16_t defaults = X87ControlWord();
  const uint32_t sse_defaults = Mxcsr();
  const Flight by_default = ExpectedFlight(200);
  for (const auto& s : settings) {
    SCOPED_TRACE(s.name);
    const uint32_t sse =
        s.sse_too ? (sse_defaults & ~0x6000u) | ((s.control & 0x0C00u) << 3)
                  : sse_defaults;
    SetX87ControlWord(s.control);
    SetMxcsr(sse);
    const Flight expected = ExpectedFlight(200);
    SetX87ControlWord(defaults);
    SetMxcsr(sse_defaults);
    // Otherwise this case could not tell settings honoured from ignored.
    ASSERT_FALSE(expected == by_default);
    InFreshModule(Start::Loaded, [&](Module& m) {
      SetX87ControlWord(s.control);
      SetMxcsr(sse);
      m.M_BEGIN();
      m.M_UPR(1, 127.5f, 128.5f, 200.5f);
      for (int i = 0; i < 4; ++i) m.M_HOD();
      Flight got;
      m.M_GET_SKOR(1, &got.v[0], &got.v[1], &got.v[2]);
      m.M_GET(1, &got.p[0], &got.p[1], &got.p[2]);
      const uint16_t after = X87ControlWord();
      const uint32_t sse_after = Mxcsr();
      SetX87ControlWord(defaults);
      SetMxcsr(sse_defaults);
      EXPECT_EQ(after, s.control);
      EXPECT_EQ(sse_after & ~0x3Fu, sse & ~0x3Fu);
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Bits(got.v[i]), Bits(expected.v[i])) << "velocity " << i;
        EXPECT_EQ(Bits(got.p[i]), Bits(expected.p[i])) << "position " << i;
      }
    });
  }
}
#endif

// Unloading frees the window, the form and the arena: a host that loads the
// library again and again does not accumulate them.
TEST_F(ModuleExports, UnloadingLeavesNothingOfOursAllocated) {
#if !defined(VELKOR_LEAK_CHECKS)
  GTEST_SKIP() << "needs LeakSanitizer (-DVELKOR_SANITIZE=ON)";
#else
  InFreshProcess([] {
    Headless();
    for (int load = 0; load < 3; ++load) {
      Module m = Loaded();
      // Only ours counts: the little the third-party libraries keep for good
      // (some of fontconfig's strings) stays reachable.
      PinThirdPartyLibraries();
      m.M_BEGIN();
      m.M_UPR(1, 128, 128, 200);
      m.M_HOD();
      m.M_OTRIS(1);
      ASSERT_EQ(dlclose(m.handle), 0);
    }
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  });
#endif
}

TEST_F(ModuleExports, HeadlessRunPrintsNothing) {
  InFreshProcess([] {
    Headless();
    OutputCapture capture;
    Module m = Loaded();
    m.M_BEGIN();
    for (int32_t slot = 1; slot <= 4; ++slot) m.M_UPR(slot, 130, 126, 200);
    for (int i = 0; i < 50; ++i) {
      m.M_HOD();
      m.M_OTRIS(1);
    }
    EXPECT_EQ(capture.Text(), "");
  });
}

}  // namespace
