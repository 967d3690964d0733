// The Windows DLL as a host sees it, run under Wine by .ci/suites/windows.sh:
// the export table, the calling convention of every export, the window, the
// picture drawn with GDI against the Linux software canvas's picture of the
// same state, count-only drawing, closing and unloading. Prints each failure
// and exits with 1 if there was any.
//
// usage: host.exe <velkor_dll.dll> <reference.ppm> [<decimal separator>]
// With a separator, the regional settings must give that one, so that the
// score box shows whether the DLL read them.
#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "display/number_text.h"
#include "display/picture.h"
#include "platform/drone_icon.h"
#include "testing/fpu_settings.h"
#include "testing/trace_script.h"

namespace {

// Failures are counted and the run goes on, so one broken check does not hide the later ones; main
// turns the count into the exit code.
int failures = 0;
// Names the part of the run in progress. Fail prints it in front of the message, so it has to be
// set before the checks it describes.
const char* group = "";

void Fail(const char* format, ...) {
  ++failures;
  std::fprintf(stderr, "FAIL [%s] ", group);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

// The condition is evaluated exactly once and the message arguments only on failure, so a
// condition with side effects, such as PatchImport or FreeLibrary, can stand inside. The do-while
// makes the macro a single statement that also fits under an if without braces.
#define EXPECT(condition, ...)           \
  do {                                   \
    if (!(condition)) Fail(__VA_ARGS__); \
  } while (0)

// Puts a pointer into a 32-bit argument slot. This keeps the whole address only because the host
// is a 32-bit program, and the variable pointed to must live until the call returns.
template <class T>
uint32_t Word(T* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// ---------------------------------------------------------------------------
// Exports

struct ExportRow {
  const char* name;
  WORD ordinal;
  uint32_t arguments;  // 32-bit slots, all removed by the callee
  bool single;         // returns a single in ST0
};

// A row drives the lookup in Load, gives the index into Module::address and sets the stack use
// that CheckedExportCall expects. M_GET with 4 slots must remove 16 bytes, M_HOD with 0 slots
// none.
const ExportRow kExports[] = {
    {"M_GET_SCORE", 1, 0, true}, {"M_GET_HOD", 2, 0, true},
    {"M_GET_SKOR", 3, 4, false}, {"M_GET", 4, 4, false},
    {"M_UPR", 5, 4, false},      {"M_OTRIS", 6, 1, false},
    {"M_HOD", 7, 0, false},      {"M_BEGIN", 8, 0, false},
};
constexpr int kExportCount = sizeof kExports / sizeof kExports[0];

// The address array holds raw pointers for calls through the thunk, while m holds the same
// functions with their real types for plain calls. Both are usable only as long as the module
// stays loaded.
struct Module {
  HMODULE handle = nullptr;
  void* address[kExportCount] = {};  // by row of kExports
  VelkorExports m = {};

  // Gives null for a name without a row, and also for an export that Load did not find.
  void* Of(const char* name) const {
    for (int i = 0; i < kExportCount; ++i) {
      if (std::strcmp(kExports[i].name, name) == 0) return address[i];
    }
    return nullptr;
  }
};

// A resource type is either a small integer or a name. A named type is recorded as all ones, which
// equals neither icon type, so it makes the set comparison in Load fail. Returning TRUE keeps the
// enumeration going.
BOOL CALLBACK NoteType(HMODULE, LPSTR type, LONG_PTR types) {
  reinterpret_cast<std::set<uintptr_t>*>(types)->insert(
      IS_INTRESOURCE(type) ? reinterpret_cast<uintptr_t>(type) : ~uintptr_t{0});
  return TRUE;
}

// Copies the address as bytes, since standard C++ does not guarantee a cast between object and
// function pointers. The field must be as wide as a plain pointer.
template <class F>
void Bind(F& field, void* address) {
  std::memcpy(&field, &address, sizeof address);
}

// Loads the module and finds every export by name and by ordinal.
Module Load(const char* path) {
  group = "exports";
  Module module;
  module.handle = LoadLibraryA(path);
  if (module.handle == nullptr) {
    Fail("LoadLibrary(%s) failed: %lu", path, GetLastError());
    return module;
  }
  // Both lookups must give the same address, so that hosts importing by name and hosts importing
  // by ordinal reach the same function. The address found by name is the one that later calls use.
  for (int i = 0; i < kExportCount; ++i) {
    const ExportRow& row = kExports[i];
    FARPROC by_name = GetProcAddress(module.handle, row.name);
    FARPROC by_ordinal =
        GetProcAddress(module.handle, MAKEINTRESOURCEA(row.ordinal));
    EXPECT(by_name != nullptr, "%s not found by name", row.name);
    EXPECT(by_name == by_ordinal, "%s by name %p, by ordinal %u %p", row.name,
           reinterpret_cast<void*>(by_name), row.ordinal,
           reinterpret_cast<void*>(by_ordinal));
    module.address[i] = reinterpret_cast<void*>(by_name);
  }
  // Toolchains commonly decorate a stdcall name with the bytes of its arguments, so four slots
  // give M_UPR@16 and one gives M_OTRIS@4. A host that asks for the plain name needs the
  // undecorated form in the table.
  for (const char* decorated : {"M_UPR@16", "_M_UPR@16", "M_OTRIS@4"}) {
    EXPECT(GetProcAddress(module.handle, decorated) == nullptr,
           "the decorated name %s is exported", decorated);
  }
  // The ordinals in kExports run from 1 to 8, so 9 is the first that must be free.
  EXPECT(GetProcAddress(module.handle, MAKEINTRESOURCEA(9)) == nullptr,
         "an export with ordinal 9");

  // Resources: the icon and nothing else, no version information.
  std::set<uintptr_t> types;
  EnumResourceTypesA(module.handle, NoteType,
                     reinterpret_cast<LONG_PTR>(&types));
  const std::set<uintptr_t> icon_only = {
      reinterpret_cast<uintptr_t>(RT_ICON),
      reinterpret_cast<uintptr_t>(RT_GROUP_ICON)};
  EXPECT(types == icon_only, "%u resource types besides the icon's",
         static_cast<unsigned>(types.size()));

// Each expansion fills the field of m with the address found under that field's own name, so the
// order of VELKOR_EXPORTS need not match the order of kExports.
#define BIND(type, name, parameters) Bind(module.m.name, module.Of(#name));
  VELKOR_EXPORTS(BIND)
#undef BIND
  return module;
}

// ---------------------------------------------------------------------------
// Calling convention, through call_check.S

struct CallReport {
  uint32_t esp_before;  // just before the arguments were pushed
  uint32_t esp_after;   // right after the return
  uint32_t ebx, esi, edi, ebp;
  uint16_t cw_in;
  uint16_t cw_out;
  uint32_t has_result;
  uint8_t env_before[28];  // FNSTENV, 32-bit protected mode
  uint8_t env_after[28];
  float st0_single;
  uint8_t st0_extended[10];
  uint8_t padding[2];
  uint32_t eflags;
};
// The assembly reaches these fields by fixed byte offsets, so a moved field has to stop the build.
// Six 32-bit words put cw_in at 24, and each 28-byte environment moves what follows on, from 32 to
// 60 and from 60 to 88.
static_assert(offsetof(CallReport, cw_in) == 24, "call_check.S");
static_assert(offsetof(CallReport, env_before) == 32, "call_check.S");
static_assert(offsetof(CallReport, env_after) == 60, "call_check.S");
static_assert(offsetof(CallReport, st0_single) == 88, "call_check.S");
static_assert(offsetof(CallReport, st0_extended) == 92, "call_check.S");
static_assert(offsetof(CallReport, eflags) == 104, "call_check.S");

// The caller sets cw_in and has_result in the report before the call; the other fields are results
// to be read afterwards.
extern "C" void CheckedCall(void* function, const uint32_t* args,
                            uint32_t count, CallReport* report);

// The values expected in ebx, esi, edi and ebp after a call, in that order. A stdcall function
// must preserve these registers. The four values differ, so registers restored in the wrong order
// show up too.
constexpr uint32_t kMarks[4] = {0xB1B2B3B4, 0x51525354, 0xD1D2D3D4, 0xE1E2E3E4};

// Registers of the x87 stack in use, from an FNSTENV image's tag word.
int StackDepth(const uint8_t* env) {
  // The tag word sits at byte 8 of the 32-bit environment, with two bits for each register and 3
  // meaning empty. So 0xFFFF gives depth 0, and 0x3FFF, with one register in use, gives 1.
  const unsigned tags = env[8] | env[9] << 8;
  int depth = 0;
  for (int i = 0; i < 8; ++i) depth += ((tags >> (2 * i)) & 3) != 3;
  return depth;
}

// Calls one export through the thunk and checks the convention; returns the
// single it left in ST0, if any.
float CheckedExportCall(const Module& module, const char* name,
                        std::initializer_list<uint32_t> args, uint16_t cw) {
  const ExportRow* row = nullptr;
  for (const ExportRow& r : kExports) {
    if (std::strcmp(r.name, name) == 0) row = &r;
  }
  // Ends with 0 instead of calling through null. Load has already reported an export that was not
  // found.
  if (row == nullptr || module.Of(name) == nullptr) return 0;
  EXPECT(args.size() == row->arguments, "%s: test passes %u arguments", name,
         static_cast<unsigned>(args.size()));

  CallReport report = {};
  report.cw_in = cw;
  report.has_result = row->single;
  const std::vector<uint32_t> slots(args);
  CheckedCall(module.Of(name), slots.data(),
              static_cast<uint32_t>(slots.size()), &report);

  // With four slots pushed, the stack pointer stands at esp_before - 16. A callee that pops them
  // returns at esp_before, so removed is 16; if the caller were left to clean up, removed would be
  // 0 and the check would fail.
  const uint32_t removed =
      report.esp_after - (report.esp_before - 4 * row->arguments);
  EXPECT(removed == 4 * row->arguments, "%s removed %u stack bytes, not %u",
         name, removed, 4 * row->arguments);
  const uint32_t saved[4] = {report.ebx, report.esi, report.edi, report.ebp};
  const char* names[4] = {"ebx", "esi", "edi", "ebp"};
  for (int i = 0; i < 4; ++i) {
    EXPECT(saved[i] == kMarks[i], "%s changed %s to %08lx", name, names[i],
           static_cast<unsigned long>(saved[i]));
  }
  // The host computes with its own precision and rounding, so an export that needs other settings
  // has to restore the control word before it returns.
  EXPECT(report.cw_out == cw, "%s changed the control word %04x to %04x", name,
         cw, report.cw_out);
  // 0x400 is the direction flag. It must be clear on return, or the caller's string instructions
  // would run backwards through memory.
  EXPECT((report.eflags & 0x400) == 0, "%s returned with the direction flag",
         name);
  EXPECT(StackDepth(report.env_before) == 0, "x87 stack not empty before %s",
         name);
  // A function that returns a single leaves it in ST0, so exactly one register is in use. The
  // others must leave none, since leftovers would fill the eight registers over repeated calls.
  const int depth = StackDepth(report.env_after);
  EXPECT(depth == (row->single ? 1 : 0), "%s left %d values on the x87 stack",
         name, depth);
  if (depth != (row->single ? 1 : 0)) {
    __asm__ volatile("fninit");  // a broken stack must not spoil later checks
  }
  if (!row->single) return 0;

  // ST0 must hold the single itself: stored as 80 bits it is the same value.
  long double extended;
  // Ten bytes make up an x87 extended value. Storing a result as a single rounds it, so a value
  // that was left with more precision differs from its stored single and fails the comparison.
  std::memcpy(&extended, report.st0_extended, 10);
  EXPECT(extended == static_cast<long double>(report.st0_single),
         "%s left more than a single in ST0", name);
  return report.st0_single;
}

// Shorthand for a single passed in a 32-bit argument slot, where a plain conversion would turn
// 127.5f into the integer 127.
uint32_t F(float value) { return Bits(value); }

// Every export but M_BEGIN under each of several control words that a host
// might hold.
void CheckCallingConvention(const Module& module) {
  group = "calling convention";
  // 53-bit precision as MSVC hosts have it, then rounding up, then 24 bits.
  for (uint16_t cw : {uint16_t{0x027F}, uint16_t{0x0A7F}, uint16_t{0x007F}}) {
    CheckedExportCall(module, "M_UPR", {1, F(140), F(127.5f), F(200)}, cw);
    CheckedExportCall(module, "M_UPR", {0, F(1), F(1), F(1)}, cw);
    for (int i = 0; i < 20; ++i) CheckedExportCall(module, "M_HOD", {}, cw);

    float x = -1, y = -1, z = -1;
    CheckedExportCall(module, "M_GET", {1, Word(&x), Word(&y), Word(&z)}, cw);
    // The same read is made again by a plain call, and the two are compared as bits, so even the
    // smallest rounding difference caused by the control word shows.
    float want[3];
    module.m.M_GET(1, &want[0], &want[1], &want[2]);
    EXPECT(Bits(x) == Bits(want[0]) && Bits(y) == Bits(want[1]) &&
               Bits(z) == Bits(want[2]),
           "M_GET through the thunk wrote other values");
    CheckedExportCall(module, "M_GET_SKOR", {1, Word(&x), Word(&y), Word(&z)},
                      cw);
    module.m.M_GET_SKOR(1, &want[0], &want[1], &want[2]);
    EXPECT(Bits(x) == Bits(want[0]) && Bits(y) == Bits(want[1]) &&
               Bits(z) == Bits(want[2]),
           "M_GET_SKOR through the thunk wrote other values");
    // A slot the library does not have must leave the outputs alone and still keep the convention.
    // All three pointers name the same variable, so one comparison covers them.
    float untouched = 9;
    CheckedExportCall(module, "M_GET",
                      {5, Word(&untouched), Word(&untouched), Word(&untouched)},
                      cw);
    EXPECT(untouched == 9, "M_GET with slot 5 wrote something");

    const float turn_before = module.m.M_GET_HOD();
    CheckedExportCall(module, "M_OTRIS", {2}, cw);
    // The low byte is 1 and the upper bytes stand for whatever a host may leave in the rest of the
    // slot. This call and the one before it each count a turn, hence the + 2 below.
    CheckedExportCall(module, "M_OTRIS", {0xFFFFFF01u}, cw);
    const float turn = CheckedExportCall(module, "M_GET_HOD", {}, cw);
    EXPECT(turn == turn_before + 2, "M_GET_HOD gave %g after %g and two turns",
           static_cast<double>(turn), static_cast<double>(turn_before));
    const float score = CheckedExportCall(module, "M_GET_SCORE", {}, cw);
    EXPECT(Bits(score) == Bits(module.m.M_GET_SCORE()),
           "M_GET_SCORE through the thunk gave %08lx",
           static_cast<unsigned long>(Bits(score)));
  }
}

// The singles of a run in progress, whose total has all 24 bits in use, come
// back exactly as M_GET_SCORE and M_GET_HOD store them.
void CheckSingleResults(const Module& module) {
  group = "calling convention";
  const float total = module.m.M_GET_SCORE();
  const float turn = module.m.M_GET_HOD();
  // These settings give 64, 53 and 24 bits of precision. A single has 24 significant bits, so even
  // the narrowest one must hand it back unchanged.
  for (uint16_t cw : {uint16_t{0x037F}, uint16_t{0x027F}, uint16_t{0x007F}}) {
    const float got_total = CheckedExportCall(module, "M_GET_SCORE", {}, cw);
    const float got_turn = CheckedExportCall(module, "M_GET_HOD", {}, cw);
    EXPECT(Bits(got_total) == Bits(total) && Bits(got_turn) == Bits(turn),
           "singles under control word %04x: %08lx and %08lx", cw,
           static_cast<unsigned long>(Bits(got_total)),
           static_cast<unsigned long>(Bits(got_turn)));
  }
}

// ---------------------------------------------------------------------------
// The window

void Pump(DWORD milliseconds) {
  // The unsigned subtraction in the loop condition stays right when the tick count wraps around to
  // 0. The test comes at the end, so messages already queued are served even for a wait of 0.
  const DWORD start = GetTickCount();
  do {
    MSG message;
    // The null window handle takes messages for all windows of this thread, the library's among
    // them, so this loop is what delivers posted close requests and paint messages to it.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(10);
  } while (GetTickCount() - start < milliseconds);
}

// A caption that does not fit into 32 characters is cut short, but what is left cannot equal
// TELMARO. Returning TRUE goes on to the next window, so a second library window is found as well.
BOOL CALLBACK NoteWindow(HWND hwnd, LPARAM windows) {
  wchar_t caption[32];
  if (GetWindowTextW(hwnd, caption, 32) > 0 &&
      std::wcscmp(caption, L"TELMARO") == 0) {
    reinterpret_cast<std::vector<HWND>*>(windows)->push_back(hwnd);
  }
  return TRUE;
}

// The library's windows: those of this thread captioned "TELMARO".
std::vector<HWND> LibraryWindows() {
  std::vector<HWND> windows;
  EnumThreadWindows(GetCurrentThreadId(), NoteWindow,
                    reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// The width and height of the client area, and the only size that ReadPpm accepts.
constexpr int kSide = 800;

// A COLORREF keeps red in its lowest byte, the reverse of the 0x00RRGGBB used here: RGB(0x12,
// 0x34, 0x56) is stored as 0x00563412 and becomes 0x123456.
uint32_t FromColorRef(COLORREF color) {
  return GetRValue(color) << 16 | GetGValue(color) << 8 | GetBValue(color);
}

// A DIB section's description: 32 bits a pixel, rows top down.
BITMAPINFO TopDownDib(int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height puts the top row first in memory, so pixel (x, y) is at index y * width + x.
  // At 32 bits a pixel the rows need no padding.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Pixels of a DC, 0x00RRGGBB, rows top down, through a DIB section.
std::vector<uint32_t> ReadPixels(HDC from, int width, int height) {
  const BITMAPINFO info = TopDownDib(width, height);
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(from);
  HBITMAP dib =
      CreateDIBSection(from, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // Sized before the handles are checked, so a failure still returns width * height zeros that
  // callers can index.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  if (memory != nullptr && dib != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, width, height, from, 0, 0, SRCCOPY);
    // GDI may batch its calls, so the copy has to be flushed before the program reads the bits
    // itself.
    GdiFlush();
    const uint32_t* source = static_cast<const uint32_t*>(bits);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // The fourth byte carries no colour in a BI_RGB bitmap, so it is cleared to let whole words
      // be compared.
      pixels[i] = source[i] & 0xFFFFFF;
    }
    // The bitmap has to be out of the device context before it can be deleted.
    SelectObject(memory, old);
  } else {
    Fail("no DIB section to read pixels into");
  }
  if (dib != nullptr) DeleteObject(dib);
  if (memory != nullptr) DeleteDC(memory);
  return pixels;
}

// A window's device context is borrowed and goes back with ReleaseDC, while the memory contexts in
// this program are created and therefore deleted.
std::vector<uint32_t> ReadClient(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  std::vector<uint32_t> pixels = ReadPixels(dc, kSide, kSide);
  ReleaseDC(hwnd, dc);
  return pixels;
}

int CountOf(const std::vector<uint32_t>& pixels, uint32_t color) {
  int count = 0;
  for (uint32_t pixel : pixels) count += pixel == color;
  return count;
}

void CheckIcon(HWND hwnd) {
  HICON icon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd, GCLP_HICON));
  ICONINFO info = {};
  // GetIconInfo makes copies of the colour and mask bitmaps that belong to the caller, hence the
  // two DeleteObject calls at the end.
  if (icon == nullptr || !GetIconInfo(icon, &info)) {
    Fail("the window class has no icon");
    return;
  }
  BITMAP bitmap = {};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT(bitmap.bmWidth == kIconSize && bitmap.bmHeight == kIconSize,
         "icon of %ld by %ld", static_cast<long>(bitmap.bmWidth),
         static_cast<long>(bitmap.bmHeight));
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(memory, info.hbmColor);
  const std::vector<uint32_t> pixels = ReadPixels(memory, kIconSize, kIconSize);
  SelectObject(memory, old);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  int wrong = 0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      wrong += pixels[y * kIconSize + x] != DroneIconColor(x, y);
    }
  }
  EXPECT(wrong == 0, "%d icon pixels differ from the drone icon's table",
         wrong);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
}

// The window right after M_BEGIN: one top-level window of the properties'
// size and place, showing only its background.
HWND CheckNewWindow() {
  group = "window";
  std::vector<HWND> windows = LibraryWindows();
  // With several windows the first is still returned so that later checks can run. With none the
  // result is null, and main then leaves out the checks that need a window.
  if (windows.size() != 1) {
    Fail("%u windows captioned TELMARO", static_cast<unsigned>(windows.size()));
    return windows.empty() ? nullptr : windows[0];
  }
  HWND hwnd = windows[0];
  EXPECT(IsWindowVisible(hwnd), "not visible after M_BEGIN");
  // An owned window is top-level too, so the parent and the owner are checked separately.
  EXPECT(GetAncestor(hwnd, GA_PARENT) == GetDesktopWindow() &&
             GetWindow(hwnd, GW_OWNER) == nullptr,
         "not a top-level window of its own");
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  const LONG ex_style = GetWindowLongW(hwnd, GWL_EXSTYLE);
  // WS_OVERLAPPEDWINDOW is made of several bits, so the masked style is compared with the whole
  // mask; a test for non-zero would accept any one of them.
  EXPECT((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW,
         "style %08lx lacks a sizeable frame, system menu, minimise or "
         "maximise",
         static_cast<unsigned long>(style));
  EXPECT(!IsIconic(hwnd) && !IsZoomed(hwnd), "not in its normal state");

  RECT client = {};
  GetClientRect(hwnd, &client);
  EXPECT(client.right == kSide && client.bottom == kSide,
         "client area %ld by %ld", static_cast<long>(client.right),
         static_cast<long>(client.bottom));
  RECT outer = {};
  GetWindowRect(hwnd, &outer);
  RECT want = {0, 0, kSide, kSide};
  // Starts from a client area at (0, 0) and grows it by the frame, so left and top come out zero
  // or negative. With a left frame of 4 pixels want.left is -4, and the client area must start at
  // 10 + 4 = 14.
  AdjustWindowRectEx(&want, style & ~WS_VISIBLE, FALSE, ex_style);
  EXPECT(outer.left == 10 && outer.top == 10, "outer corner at (%ld, %ld)",
         static_cast<long>(outer.left), static_cast<long>(outer.top));
  EXPECT(outer.right - outer.left == want.right - want.left &&
             outer.bottom - outer.top == want.bottom - want.top,
         "outer size %ld by %ld, not %ld by %ld",
         static_cast<long>(outer.right - outer.left),
         static_cast<long>(outer.bottom - outer.top),
         static_cast<long>(want.right - want.left),
         static_cast<long>(want.bottom - want.top));
  POINT origin = {0, 0};
  ClientToScreen(hwnd, &origin);
  EXPECT(origin.x == 10 - want.left && origin.y == 10 - want.top,
         "client area at (%ld, %ld)", static_cast<long>(origin.x),
         static_cast<long>(origin.y));

  // A class brush may be given as a system colour's index plus one, since index 0 alone could not
  // be told from no brush.
  EXPECT(GetClassLongPtrW(hwnd, GCLP_HBRBACKGROUND) == COLOR_BTNFACE + 1,
         "class background is not the button-face colour");
  CheckIcon(hwnd);

  // The background only, once the system has painted it.
  const uint32_t face = FromColorRef(GetSysColor(COLOR_BTNFACE));
  std::vector<uint32_t> pixels;
  // Painting arrives through messages, so the check pumps and looks again, up to 30 times 100 ms
  // or about three seconds. It stops as soon as all 640000 pixels have the colour.
  for (int attempt = 0; attempt < 30; ++attempt) {
    Pump(100);
    pixels = ReadClient(hwnd);
    if (CountOf(pixels, face) == kSide * kSide) break;
  }
  EXPECT(CountOf(pixels, face) == kSide * kSide,
         "%d client pixels are not the button face %06lx",
         kSide * kSide - CountOf(pixels, face),
         static_cast<unsigned long>(face));
  return hwnd;
}

// ---------------------------------------------------------------------------
// The picture

std::vector<uint32_t> ReadPpm(const char* path) {
  std::vector<uint32_t> pixels;
  // Binary mode keeps the C library from translating line ends inside the pixel data.
  FILE* in = std::fopen(path, "rb");
  int width = 0, height = 0, depth = 0;
  // The fgetc takes the one whitespace byte after the header. A space at the end of the fscanf
  // format would skip more than that and swallow pixel bytes that look like whitespace.
  if (in == nullptr ||
      std::fscanf(in, "P6 %d %d %d", &width, &height, &depth) != 3 ||
      width != kSide || height != kSide || depth != 255 ||
      std::fgetc(in) == EOF) {
    Fail("cannot read the reference picture %s", path);
    if (in != nullptr) std::fclose(in);
    return pixels;
  }
  std::vector<unsigned char> rgb(3u * kSide * kSide);
  // A short file leaves the result empty, which CheckPicture takes as the sign to stop.
  if (std::fread(rgb.data(), 1, rgb.size(), in) != rgb.size()) {
    Fail("the reference picture %s is short", path);
  } else {
    pixels.resize(static_cast<size_t>(kSide) * kSide);
    for (size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    }
  }
  std::fclose(in);
  return pixels;
}

// The two text cells of the score box, with room for either platform's
// font: the total's down to where the turn's begins.
bool InTextCell(int x, int y) {
  const ScoreBoxLayout& box = kScoreBox;
  return (x >= box.total_x && y >= box.total_y && y < box.turn_y) ||
         (x >= box.turn_x && y >= box.turn_y && y < box.bottom);
}

// The score box as GDI writes it with the window's font: the expected texts
// in the expected place, colours and background.
std::vector<uint32_t> ExpectedScoreBox(const char* total, const char* turn) {
  const BITMAPINFO info = TopDownDib(kSide, kSide);
  void* bits = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP dib =
      CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old_bitmap = SelectObject(memory, dib);
  wchar_t family[LF_FACESIZE];
  MultiByteToWideChar(CP_UTF8, 0, kPictureFontFamily, -1, family, LF_FACESIZE);
  // A negative height asks for the character height in pixels instead of the cell height. The
  // score box is compared pixel by pixel, so the font has to be created just as the window's is.
  HFONT font =
      CreateFontW(-kPictureFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                  DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                  DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, family);
  HGDIOBJ old_font = SelectObject(memory, font);
  const ScoreBoxLayout& box = kScoreBox;
  const RECT rect = {box.left, box.top, box.right, box.bottom};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  // Only the box is painted. The rest of the bitmap means nothing, and CheckPicture compares this
  // result inside the box alone.
  FillRect(memory, &rect, white);
  SetTextColor(memory, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(memory, RGB(255, 255, 255));
  SetBkMode(memory, OPAQUE);
  wchar_t wide[64];
  MultiByteToWideChar(CP_UTF8, 0, total, -1, wide, 64);
  TextOutW(memory, box.total_x, box.total_y, wide,
           static_cast<int>(std::wcslen(wide)));
  MultiByteToWideChar(CP_UTF8, 0, turn, -1, wide, 64);
  TextOutW(memory, box.turn_x, box.turn_y, wide,
           static_cast<int>(std::wcslen(wide)));
  GdiFlush();
  std::vector<uint32_t> pixels(static_cast<size_t>(kSide) * kSide);
  const uint32_t* source = static_cast<const uint32_t*>(bits);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = source[i] & 0xFFFFFF;
  SelectObject(memory, old_font);
  SelectObject(memory, old_bitmap);
  DeleteObject(font);
  DeleteObject(white);
  DeleteObject(dib);
  DeleteDC(memory);
  return pixels;
}

void CheckPicture(const Module& module, HWND hwnd, const char* reference) {
  group = "picture";
  const VelkorExports& m = module.m;
  for (int turn = 0; turn < SCRIPT_PICTURE_TURNS; ++turn) {
    ScriptTurn(&m, turn, 2);
  }
  Pump(200);  // whatever the system repaints comes before the picture
  // Read before the drawing call, because M_OTRIS counts a turn itself and the box is expected to
  // show the values from before that count.
  const float total = m.M_GET_SCORE();
  const float turn = m.M_GET_HOD();
  m.M_OTRIS(1);
  const std::vector<uint32_t> window = ReadClient(hwnd);
  const std::vector<uint32_t> linux_picture = ReadPpm(reference);
  if (linux_picture.empty()) return;

  int differ = 0;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      if (InTextCell(x, y)) continue;
      const uint32_t want = linux_picture[y * kSide + x];
      const uint32_t got = window[y * kSide + x];
      // The counter goes up for each pixel that differs, but only the first ten are printed; the
      // total follows after the loop.
      if (got != want && ++differ <= 10) {
        Fail("pixel (%d, %d) is %06lx, the software canvas has %06lx", x, y,
             static_cast<unsigned long>(got), static_cast<unsigned long>(want));
      }
    }
  }
  EXPECT(differ == 0, "%d pixels outside the text cells differ", differ);

  char total_text[64], turn_text[16];
  FormatTotal(total, DecimalSeparator(), total_text, sizeof total_text);
  FormatTurn(static_cast<int32_t>(turn), turn_text, sizeof turn_text);
  const std::vector<uint32_t> expected =
      ExpectedScoreBox(total_text, turn_text);
  int dark_total = 0, dark_turn = 0, wrong = 0;
  const ScoreBoxLayout& box = kScoreBox;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      const uint32_t got = window[y * kSide + x];
      wrong += got != expected[y * kSide + x];
      // Dark means that all three channels are below 96. Counting such pixels guards against a
      // blank window and a blank expected box, which would match each other exactly without any
      // text.
      const bool dark = ((got >> 16) & 0xFF) < 96 && ((got >> 8) & 0xFF) < 96 &&
                        (got & 0xFF) < 96;
      if (dark && y < box.turn_y) ++dark_total;
      if (dark && y >= box.turn_y) ++dark_turn;
    }
  }
  EXPECT(wrong == 0,
         "%d score box pixels differ from \"%s\" and \"%s\" in "
         "Tahoma on white",
         wrong, total_text, turn_text);
  EXPECT(dark_total > 0 && dark_turn > 0, "no glyphs in the text cells");
  EXPECT(CountOf(window, 0xFFFFFF) > 0, "no white at all");
}

// The DLL's own calls of GetDC and ReleaseDC, counted by patching its import
// address table.
int dc_taken = 0;
int dc_released = 0;

// This GetDC goes through the host's own import table, which PatchImport leaves alone. The wrapper
// therefore does not call itself, and the calls in ReadClient are not counted.
HDC WINAPI CountingGetDC(HWND hwnd) {
  ++dc_taken;
  return GetDC(hwnd);
}

int WINAPI CountingReleaseDC(HWND hwnd, HDC dc) {
  ++dc_released;
  return ReleaseDC(hwnd, dc);
}

// Returns false if the module does not import that function by name from that DLL. A patch stays
// in place until the module is unloaded, so calls made after the check go through the wrapper too.
bool PatchImport(HMODULE module, const char* dll, const char* name,
                 void* replacement) {
  // A module handle is the address the module was loaded at, and the offsets in its headers count
  // from there.
  auto* base = reinterpret_cast<uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* descriptor =
      reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  // The table has no length; an entry whose Name is 0 ends it. DLL names are compared without
  // regard to case, since Windows does not distinguish it there.
  for (; descriptor->Name != 0; ++descriptor) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + descriptor->Name),
                  dll) != 0) {
      continue;
    }
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA32*>(
        base + descriptor->OriginalFirstThunk);
    auto* slots =
        reinterpret_cast<IMAGE_THUNK_DATA32*>(base + descriptor->FirstThunk);
    // The two arrays run in parallel: the first keeps the names, the second holds the addresses
    // that the loader filled in. They have to advance together, and a zero entry ends them. An
    // entry imported by ordinal has no name to compare.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL32(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
          base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) !=
          0) {
        continue;
      }
      DWORD old = 0;
      // The address table may be read-only once the module is loaded, and writing to it would then
      // fault. The old protection is put back right after the write.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function,
                     PAGE_READWRITE, &old);
      slots->u1.Function = static_cast<DWORD>(Word(replacement));
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      return true;
    }
  }
  return false;
}

// Count-only calls leave every pixel as it was, take no device context at
// all, and still count the turn; a drawing call takes one and gives it back.
void CheckCountOnly(const Module& module, HWND hwnd) {
  group = "count only";
  const VelkorExports& m = module.m;
  EXPECT(PatchImport(module.handle, "user32.dll", "GetDC",
                     reinterpret_cast<void*>(CountingGetDC)) &&
             PatchImport(module.handle, "user32.dll", "ReleaseDC",
                         reinterpret_cast<void*>(CountingReleaseDC)),
         "the DLL imports no GetDC and ReleaseDC");
  const std::vector<uint32_t> before = ReadClient(hwnd);
  const float turn = m.M_GET_HOD();
  // 258 is 0x102, so all three values have 2 in the low byte and must count without drawing,
  // whatever the upper bytes hold. Three calls make the + 3 below.
  for (uint32_t mode : {2u, 258u, 0xFFFFFF02u}) {
    m.M_HOD();
    m.M_OTRIS(mode);
  }
  EXPECT(ReadClient(hwnd) == before, "a count-only call changed the window");
  EXPECT(m.M_GET_HOD() == turn + 3, "count-only calls did not count");
  EXPECT(dc_taken == 0 && dc_released == 0,
         "count-only calls took %d device contexts and released %d", dc_taken,
         dc_released);
  // Both counters still have to be 0 at this point, so the 1 and 1 expected below belong to this
  // call alone.
  m.M_OTRIS(1);
  EXPECT(dc_taken == 1 && dc_released == 1,
         "a drawing call took %d device contexts and released %d", dc_taken,
         dc_released);
}

// A close request from the host's loop hides the window; the turns go on.
void CheckClose(const Module& module, HWND hwnd) {
  group = "close";
  const VelkorExports& m = module.m;
  // A posted message waits in the queue until Pump dispatches it, so the window hides only once
  // the host's loop runs.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  Pump(100);
  EXPECT(IsWindow(hwnd), "closing destroyed the window");
  EXPECT(!IsWindowVisible(hwnd), "closing did not hide the window");
  const float turn = m.M_GET_HOD();
  m.M_OTRIS(1);
  m.M_OTRIS(2);
  // Beginning again during a run must neither reset the turn nor bring the window back, so only
  // the two M_OTRIS calls count.
  m.M_BEGIN();
  EXPECT(m.M_GET_HOD() == turn + 2, "turns stopped while hidden");
  EXPECT(!IsWindowVisible(hwnd), "something showed the window again");
  EXPECT(LibraryWindows().size() == 1, "%u library windows after closing",
         static_cast<unsigned>(LibraryWindows().size()));
}

// FreeLibrary takes the window and its class with it.
void Unload(Module& module, HWND hwnd) {
  group = "unload";
  wchar_t class_name[64] = L"";
  // The name has to be read while the window exists, since FreeLibrary takes the window away.
  // Without a window it stays empty, and the check of the class below is passed over.
  if (hwnd != nullptr) GetClassNameW(hwnd, class_name, 64);
  // Window classes are registered per module, so the lookup below needs the old handle after
  // module.handle has been cleared. It serves only as a key there.
  HINSTANCE instance = module.handle;
  EXPECT(FreeLibrary(module.handle), "FreeLibrary failed");
  module.handle = nullptr;
  EXPECT(hwnd == nullptr || !IsWindow(hwnd), "the window outlived the module");
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  EXPECT(class_name[0] == 0 ||
             !GetClassInfoExW(instance, class_name, &window_class),
         "the window class outlived the module");
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 tells wrong usage apart from 1, which stands for a failed load or a failed check.
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: host.exe <velkor_dll.dll> <reference.ppm> "
                 "[<decimal separator>]\n");
    return 2;
  }
  if (argc == 4) {
    group = "regional settings";
    EXPECT(std::strcmp(DecimalSeparator(), argv[3]) == 0,
           "the decimal separator is \"%s\", not \"%s\"", DecimalSeparator(),
           argv[3]);
  }
  // The first load: exports, the convention under foreign control words,
  // the new window.
  Module module = Load(argv[1]);
  if (module.handle == nullptr) return 1;
  {
    group = "calling convention";
    // M_BEGIN goes through the thunk here because CheckCallingConvention leaves it out, and its
    // first call is the one that creates the window.
    CheckedExportCall(module, "M_BEGIN", {}, 0x027F);
    HWND hwnd = CheckNewWindow();
    CheckCallingConvention(module);
    Unload(module, hwnd);
  }
  // A second load starts afresh: the picture, count-only calls, closing.
  module = Load(argv[1]);
  if (module.handle == nullptr) return 1;
  {
    module.m.M_BEGIN();
    group = "reload";
    // None of the expected values is 1, so the check below also shows that M_GET wrote all three.
    // The first load has aimed drone 1 and counted turns, and state that outlived it would show up
    // here.
    float x = 1, y = 1, z = 1;
    module.m.M_GET(1, &x, &y, &z);
    EXPECT(module.m.M_GET_HOD() == 0 && x == 0 && y == 50 && z == -100,
           "the second load did not start a new run");
    HWND hwnd = CheckNewWindow();
    if (hwnd != nullptr) {
      // The order matters. CheckPicture plays the script that gives CheckSingleResults a run in
      // progress, CheckCountOnly reads pixels and so needs a visible window, and CheckClose comes
      // last because the window stays hidden after it.
      CheckPicture(module, hwnd, argv[2]);
      CheckSingleResults(module);
      CheckCountOnly(module, hwnd);
      CheckClose(module, hwnd);
    }
    Unload(module, hwnd);
  }
  std::printf("%s\n", failures == 0 ? "all checks passed" : "checks failed");
  return failures == 0 ? 0 : 1;
}
