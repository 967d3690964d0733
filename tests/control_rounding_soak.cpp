// Every one of the 2^32 float bit patterns through every form of taking a
// control this processor has (tests/control_rounding_test.cpp lists them),
// against the plain form. Not a CI test: scripts/soak-controls.sh runs it.
// Usage: control_rounding_soak [threads]
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "simulation/control_rounding.h"
#include "tests/support/control_reference.h"

namespace {

constexpr uint64_t kPatterns = uint64_t(1) << 32;
constexpr uint32_t kBlock = 1 << 16;
// Kept before every value: no value rounds to it, so the result tells both
// whether the value was taken and what it was rounded to.
constexpr int32_t kKept = -1;

const char* const kNames[] = {"one at a time", "sse2", "avx2", "avx512"};

// Patterns first..last-1 in every form in `forms`; counts each form's
// mismatches and prints the first few.
void Check(uint64_t first, uint64_t last,
           const std::vector<ControlVectors>& forms,
           std::vector<std::atomic<uint64_t>>& mismatches) {
  std::vector<float> values(kBlock);
  std::vector<int32_t> want(kBlock), got(kBlock);
  for (uint64_t start = first; start < last; start += kBlock) {
    const uint32_t count = uint32_t(std::min<uint64_t>(kBlock, last - start));
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t bits = uint32_t(start + i);
      std::memcpy(&values[i], &bits, sizeof bits);
      want[i] = control_reference::TakeControl(values[i], kKept);
    }
    for (size_t f = 0; f < forms.size(); ++f) {
      std::fill(got.begin(), got.begin() + count, kKept);
      TakeControlsWith(forms[f], values.data(), got.data(), count);
      for (uint32_t i = 0; i < count; ++i) {
        if (got[i] == want[i]) continue;
        if (mismatches[f]++ < 5) {
          std::printf("%s: bits %08x gave %d, not %d\n", kNames[int(forms[f])],
                      unsigned(start + i), got[i], want[i]);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = argc > 1 ? unsigned(std::atoi(argv[1])) : 0;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  bool all_match = true;
  for (ControlVectors form : {ControlVectors::kNone, ControlVectors::kSse2,
                              ControlVectors::kAvx2, ControlVectors::kAvx512}) {
    if (!HasControlVectors(form)) {
      std::printf("%-13s  not on this processor or build\n", kNames[int(form)]);
      continue;
    }
    // One form at a time, so that each gets its own time.
    const std::vector<ControlVectors> forms = {form};
    std::vector<std::atomic<uint64_t>> mismatches(1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> running;
    const uint64_t share = kPatterns / threads;
    for (unsigned t = 0; t < threads; ++t) {
      const uint64_t first = t * share;
      const uint64_t last = t + 1 == threads ? kPatterns : first + share;
      running.emplace_back(
          [&, first, last] { Check(first, last, forms, mismatches); });
    }
    for (std::thread& t : running) t.join();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    std::printf("%-13s  %llu of 2^32 differ (%.1f s on %u threads)\n",
                kNames[int(form)],
                static_cast<unsigned long long>(mismatches[0].load()),
                took.count(), threads);
    all_match = all_match && mismatches[0] == 0;
  }
  std::printf(all_match ? "every form matched\n" : "MISMATCH\n");
  return all_match ? 0 : 1;
}
