// Faults of the display under a run: no display, a display that goes away
// or lags, servers that are no X servers, authority files of every kind, the
// window closed or destroyed by others; and the host's own signals and
// children while the library talks to its server. Every scenario runs in a
// fresh process on the core, as a host that has just loaded the library.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/framebuffer.h"
#include "display/glyph_font.h"
#include "display/picture.h"
#include "interface/Unit1.h"
#include "interface/library_state.h"
#include "interface/window.h"
#include "interface/window_queries.h"
#include "simulation/arena.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/game_digest.h"
#include "tests/support/lagging_x_proxy.h"
#include "tests/support/output_capture.h"
#include "tests/support/platform_faults.h"
#include "tests/support/private_x_server.h"
#include "velkor_dll.h"

// Xlib's macros (None, Bool, Status) go last, after every C++ header.
#include "tests/support/close_request_linux.h"

namespace {

namespace fs = std::filesystem;

// A display name that no server answers to.
std::string UnusedDisplay() {
  for (int n = 4000; n < 4100; ++n) {
    const std::string number = std::to_string(n);
    if (!Exists("/tmp/.X11-unix/X" + number) &&
        !Exists("/tmp/.X" + number + "-lock")) {
      return ":" + number;
    }
  }
  return ":4099";
}

// ---------------------------------------------------------------------------
// The display: whatever becomes of it, the game goes on exactly as in a run
// without one, its state stays readable and the library prints nothing.

enum class Fault {
  Nothing,
  ServerEnds,        // the server shuts down in order (SIGTERM)
  ServerKilled,      // the server dies at once (SIGKILL)
  ServerStopped,     // the server stops answering (SIGSTOP)
  ClientKilled,      // another client kills our connection, as xkill does
  WindowClosed,      // the user closes the window
  WindowDestroyed,   // another client destroys the window
  ExposeThenShrink,  // a part uncovered, then cut off before the next frame
  DragAndDrop,       // a drag-and-drop source talks to the window
  ForeignEvents,     // messages of all kinds, and the pointer over the window
  ServerLags,        // from then on every answer comes 2 s late
};

enum class DisplayName {
  Unset,
  Empty,
  Unused,
  Garbage,
  Private,         // an Xvfb of the test's own
  PrivateOverTcp,  // the same reached over TCP: frames sent, not shared
  Authorised,      // one that wants a cookie; XAUTHORITY as the case says
  // Servers that are not X servers, on a display of their own:
  Silent,            // takes the connection and never answers
  HangsUp,           // closes it at once
  Babbles,           // answers with noise
  Refuses,           // refuses the connection, giving a reason
  SetupThenHangsUp,  // a sound set-up, then closes
  SetupThenSilent,   // a sound set-up, then never answers again
  FirstSetupOnly,    // a sound set-up on the first connection, then silence
  // A private Xvfb behind a proxy that holds back what the server says:
  Proxied,  // not at first
  Lagging,  // every answer 2 s late from the start
};

// What XAUTHORITY names, for the Authorised display. ByHostName: the right
// cookie in an entry for this machine's name and the display's number, after
// entries for another display, another machine and another kind of cookie.
enum class Cookie {
  Right,
  Wrong,
  ByHostName,
  GarbageFile,
  Fifo,
  Directory,
  Missing
};

struct DisplayCase {
  const char* name;
  DisplayName screen;
  Fault fault;
  int fault_turn;  // kTurns: after the last call, just before the unload
  bool on_screen_at_end;
  bool visible_at_end;
  Cookie cookie = Cookie::Right;
  int kill_during_begin_us = -1;  // the server killed that long into M_BEGIN
};

// A Unix socket that answers the way a broken or hostile server would, on
// the abstract name of a display number nothing else uses.
class FakeXServer {
 public:
  explicit FakeXServer(DisplayName how) {
    listener_ = ListenOnFreeDisplay(4100, &name_);
    if (listener_ < 0 || how == DisplayName::Silent) return;  // no accept
    pid_ = fork();
    if (pid_ != 0) return;
    for (;;) {
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      char request[4096];
      if (how != DisplayName::HangsUp) (void)!read(c, request, sizeof request);
      if (how == DisplayName::FirstSetupOnly && served_++ > 0) continue;
      Answer(c, how == DisplayName::FirstSetupOnly
                    ? DisplayName::SetupThenSilent
                    : how);
    }
  }
  ~FakeXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (listener_ >= 0) close(listener_);
  }
  const std::string& Name() const { return name_; }

 private:
  static void Answer(int c, DisplayName how) {
    switch (how) {
      case DisplayName::Babbles: {
        unsigned char noise[4096];
        uint32_t state = 12345;
        for (unsigned char& byte : noise) {
          state = state * 1103515245u + 12345u;
          byte = static_cast<unsigned char>(state >> 24);
        }
        noise[0] = 1;  // "success", and then nonsense
        (void)!write(c, noise, sizeof noise);
        return;  // left open
      }
      case DisplayName::Refuses: {
        const unsigned char refusal[] = {
            0, 8, 11, 0, 0, 0, 2, 0, 'g', 'o', ' ', 'a', 'w', 'a', 'y', '!'};
        (void)!write(c, refusal, sizeof refusal);
        close(c);
        return;
      }
      case DisplayName::SetupThenHangsUp:
      case DisplayName::SetupThenSilent: {
        const std::vector<unsigned char> setup = SoundSetup();
        (void)!write(c, setup.data(), setup.size());
        if (how == DisplayName::SetupThenHangsUp) close(c);
        return;  // else left open, read by no one
      }
      default:
        close(c);
        return;
    }
  }

  // One screen of 1024 x 768 with one 24-bit TrueColor visual.
  static std::vector<unsigned char> SoundSetup() {
    std::vector<unsigned char> b;
    const auto u8 = [&b](unsigned v) { b.push_back(uint8_t(v)); };
    const auto u16 = [&](unsigned v) { u8(v), u8(v >> 8); };
    const auto u32 = [&](uint32_t v) { u16(v), u16(v >> 16); };
    u8(1), u8(0), u16(11), u16(0), u16(29);            // status, 11.0, length
    u32(0), u32(0x00200000), u32(0x001FFFFF), u32(0);  // release, ids, motion
    u16(4), u16(65535), u8(1), u8(1);                  // vendor, request, 1, 1
    u8(0), u8(0), u8(32), u8(32), u8(8), u8(255), u32(0);
    b.insert(b.end(), {'f', 'a', 'k', 'e'});
    u8(24), u8(32), u8(32), u8(0), u32(0);                 // a pixmap format
    u32(0x100), u32(0x20), u32(0xFFFFFF), u32(0), u32(0);  // the screen
    u16(1024), u16(768), u16(270), u16(203), u16(1), u16(1);
    u32(0x21), u8(0), u8(0), u8(24), u8(1);
    u8(24), u8(0), u16(1), u32(0);  // its depth
    u32(0x21), u8(4), u8(8), u16(256), u32(0xFF0000), u32(0xFF00), u32(0xFF),
        u32(0);  // its visual
    return b;
  }

  int listener_ = -1;
  pid_t pid_ = -1;
  int served_ = 0;  // connections answered, in the server's process
  std::string name_;
};

constexpr uint16_t kAnyAddress = 0xFFFF;  // the authority file's families
constexpr uint16_t kLocalHost = 256;

// One entry of an authority file: the family (2 bytes, big-endian), then the
// address, display number, kind and the 16-byte cookie, each after its 2-byte
// length.
std::string AuthorityEntry(uint16_t family, const std::string& address,
                           const std::string& number,
                           const unsigned char* cookie,
                           const std::string& kind = "MIT-MAGIC-COOKIE-1") {
  std::string entry;
  const auto put16 = [&entry](size_t value) {
    entry += char(value >> 8);
    entry += char(value & 0xFF);
  };
  const auto field = [&](const std::string& bytes) {
    put16(bytes.size());
    entry += bytes;
  };
  put16(family);
  field(address);
  field(number);
  field(kind);
  field(std::string(reinterpret_cast<const char*>(cookie), 16));
  return entry;
}

// An authority file with one cookie for any display.
void WriteAuthority(const std::string& path, const unsigned char* cookie) {
  std::ofstream(path, std::ios::binary)
      << AuthorityEntry(kAnyAddress, "", "", cookie);
}

constexpr int kTurns = 240;

struct RunRecord {
  uint64_t trace = 0;
  uint64_t picture = 0;
  int begun = 0;
  int on_screen_at_start = 0;
  int on_screen_at_end = 0;
  int visible_at_end = 0;
  std::string output;
};

void Strike(Fault fault, PrivateXServer* server, LaggingProxy* proxy,
            Display* observer, unsigned long window) {
  switch (fault) {
    case Fault::Nothing:
      break;
    case Fault::ServerLags:
      proxy->Lag(2000);
      break;
    case Fault::ServerEnds:
      server->End(SIGTERM);
      break;
    case Fault::ServerKilled:
      server->End(SIGKILL);
      break;
    case Fault::ClientKilled:
      XKillClient(observer, window);
      XSync(observer, False);
      break;
    case Fault::ServerStopped:
      kill(server->Pid(), SIGSTOP);
      break;
    case Fault::WindowClosed:
      RequestClose(observer, window);
      break;
    case Fault::WindowDestroyed:
      XDestroyWindow(observer, window);
      XSync(observer, False);
      break;
    case Fault::ExposeThenShrink: {
      Window cover = XCreateSimpleWindow(observer, DefaultRootWindow(observer),
                                         300, 300, 400, 400, 0, 0, 0);
      XSetWindowAttributes attributes{};
      attributes.override_redirect = True;
      XChangeWindowAttributes(observer, cover, CWOverrideRedirect, &attributes);
      XMapRaised(observer, cover);
      XSync(observer, False);
      XDestroyWindow(observer, cover);
      XResizeWindow(observer, window, 200, 150);
      XSync(observer, False);
      break;
    }
    case Fault::DragAndDrop:
    case Fault::ForeignEvents: {
      const char* kinds[] = {"XdndEnter", "XdndPosition", "XdndDrop",
                             "XdndLeave", "_NET_WM_PING", "WM_PROTOCOLS"};
      for (int i = 0; i < (fault == Fault::DragAndDrop ? 6 : 600); ++i) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(observer, kinds[i % 6], False);
        event.xclient.format = i % 3 == 0 ? 8 : 32;
        for (int k = 0; k < 5; ++k) event.xclient.data.l[k] = i * 7919 + k;
        if (kinds[i % 6][0] == 'X') event.xclient.data.l[0] = long(window);
        XSendEvent(observer, window, False, NoEventMask, &event);
        if (fault == Fault::ForeignEvents) {
          XWarpPointer(observer, None, window, 0, 0, 0, 0, i % 800, i % 700);
        }
      }
      XSync(observer, False);
      break;
    }
  }
}

// The same calls in every scenario: drones that climb, sink, drift into the
// walls and through the scoring window; mostly drawing, now and then only
// counting; a second M_BEGIN halfway.
uint64_t PlayTurn(int turn, uint64_t trace) {
  for (int32_t slot = 1; slot <= 4; ++slot) {
    M_UPR(slot, 124.0f + (turn * 7 + slot * 13) % 9,
          124.0f + (turn * 5 + slot * 3) % 9, turn % 40 < 20 ? 160.0f : 110.0f);
  }
  M_HOD();
  M_HOD();
  if (turn == kTurns / 2) M_BEGIN();
  M_OTRIS(turn % 4 == 3 ? 2 : 1);
  return AddGameState(trace);
}

void RunScenario(const DisplayCase& c, const std::string& dir,
                 const std::string& report) {
  // However the server behaves, every call returns: a scenario that hangs
  // dies here.
  alarm(180);
  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<FakeXServer> fake;
  std::unique_ptr<LaggingProxy> proxy;
  switch (c.screen) {
    case DisplayName::Unset:
      unsetenv("DISPLAY");
      break;
    case DisplayName::Empty:
      setenv("DISPLAY", "", 1);
      break;
    case DisplayName::Unused:
      setenv("DISPLAY", UnusedDisplay().c_str(), 1);
      break;
    case DisplayName::Garbage:
      setenv("DISPLAY", "not a display", 1);
      break;
    case DisplayName::Private:
      server = std::make_unique<PrivateXServer>();
      ASSERT_FALSE(server->Name().empty());
      setenv("DISPLAY", server->Name().c_str(), 1);
      break;
    case DisplayName::Proxied:
    case DisplayName::Lagging:
      server = std::make_unique<PrivateXServer>();
      ASSERT_FALSE(server->Name().empty());
      proxy = std::make_unique<LaggingProxy>(
          server->Name(), c.screen == DisplayName::Lagging ? 2000 : 0);
      ASSERT_FALSE(proxy->Name().empty());
      setenv("DISPLAY", proxy->Name().c_str(), 1);
      break;
    case DisplayName::PrivateOverTcp:
      server = std::make_unique<PrivateXServer>(
          "1024x1024x24", std::vector<std::string>{"-listen", "tcp"});
      ASSERT_FALSE(server->Name().empty());
      setenv("DISPLAY", ("127.0.0.1" + server->Name()).c_str(), 1);
      break;
    case DisplayName::Authorised: {
      const unsigned char right[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
      unsigned char wrong[16] = {9};
      WriteAuthority(dir + "/server", right);
      server = std::make_unique<PrivateXServer>(
          "1024x1024x24", std::vector<std::string>{"-auth", dir + "/server"});
      ASSERT_FALSE(server->Name().empty());
      setenv("DISPLAY", server->Name().c_str(), 1);
      const std::string client = dir + "/client";
      switch (c.cookie) {
        case Cookie::Right:
          WriteAuthority(client, right);
          break;
        case Cookie::Wrong:
          WriteAuthority(client, wrong);
          break;
        case Cookie::ByHostName: {
          char host[256] = "";
          ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
          const std::string number = server->Name().substr(1);  // ":N"
          std::ofstream(client, std::ios::binary)
              << AuthorityEntry(kLocalHost, host, number + "9", wrong)
              << AuthorityEntry(kLocalHost, std::string(host) + "x", number,
                                wrong)
              << AuthorityEntry(kAnyAddress, "", "", wrong,
                                "XDM-AUTHORIZATION-1")
              << AuthorityEntry(kLocalHost, host, number, right);
          break;
        }
        case Cookie::GarbageFile:
          std::ofstream(client) << std::string(300, '\xff');
          break;
        case Cookie::Fifo:
          mkfifo(client.c_str(), 0600);
          break;
        case Cookie::Directory:
          fs::create_directory(client);
          break;
        case Cookie::Missing:
          break;
      }
      setenv("XAUTHORITY", client.c_str(), 1);
      break;
    }
    default:
      fake = std::make_unique<FakeXServer>(c.screen);
      ASSERT_FALSE(fake->Name().empty());
      setenv("DISPLAY", fake->Name().c_str(), 1);
      break;
  }
  Display* observer = nullptr;
  if (c.fault == Fault::ClientKilled || c.fault == Fault::WindowClosed ||
      c.fault == Fault::WindowDestroyed || c.fault == Fault::ExposeThenShrink ||
      c.fault == Fault::DragAndDrop || c.fault == Fault::ForeignEvents) {
    observer = XOpenDisplay(nullptr);
    ASSERT_NE(observer, nullptr);
  }
  pid_t killer = -1;
  if (c.kill_during_begin_us >= 0) {
    const pid_t victim = server->Pid();
    killer = fork();
    if (killer == 0) {
      usleep(c.kill_during_begin_us);
      kill(victim, SIGKILL);
      _exit(0);
    }
  }

  RunRecord record;
  OutputCapture capture;
  M_BEGIN();
  if (killer > 0) waitpid(killer, nullptr, 0);
  record.begun = Begun;
  NativeWindow* window = MainWindow->Window();
  record.on_screen_at_start = NativeWindowOnScreen(window);
  const unsigned long id = NativeWindowSystemId(window);
  uint64_t trace = kFnvStart;
  for (int turn = 0; turn < kTurns; ++turn) {
    if (turn == c.fault_turn) {
      Strike(c.fault, server.get(), proxy.get(), observer, id);
    }
    trace = PlayTurn(turn, trace);
  }
  if (c.fault_turn == kTurns) {
    Strike(c.fault, server.get(), proxy.get(), observer, id);
  }
  record.trace = trace;
  const Framebuffer* frame = NativeWindowFramebuffer(window);
  record.picture = Fnv(kFnvStart, frame->pixels, sizeof frame->pixels);
  record.on_screen_at_end = NativeWindowOnScreen(window);
  record.visible_at_end = NativeWindowVisible(window);
  MainWindow->Close();  // the module's unload path
  record.output = capture.Text();
  if (observer != nullptr && c.fault != Fault::ClientKilled) {
    XCloseDisplay(observer);
  }

  std::ofstream out(report);
  out << record.trace << ' ' << record.picture << ' ' << record.begun << ' '
      << record.on_screen_at_start << ' ' << record.on_screen_at_end << ' '
      << record.visible_at_end << '\n'
      << record.output;
}

RunRecord RunInFreshProcess(const DisplayCase& c) {
  TempDir dir;
  const std::string report = dir.path() + "/report";
  InFreshProcess([&] { RunScenario(c, dir.path(), report); });
  RunRecord record;
  std::ifstream in(report);
  in >> record.trace >> record.picture >> record.begun >>
      record.on_screen_at_start >> record.on_screen_at_end >>
      record.visible_at_end;
  in.get();
  std::stringstream rest;
  rest << in.rdbuf();
  record.output = rest.str();
  return record;
}

class DisplayFaults : public ::testing::TestWithParam<DisplayCase> {
 protected:
  static const RunRecord& Headless() {
    static const RunRecord record = RunInFreshProcess(
        {"headless", DisplayName::Unset, Fault::Nothing, 0, false, true});
    return record;
  }
};

TEST_P(DisplayFaults, TheGameGoesOnAsWithoutADisplayAndNothingIsPrinted) {
  const DisplayCase& c = GetParam();
  if ((c.screen == DisplayName::Private ||
       c.screen == DisplayName::PrivateOverTcp ||
       c.screen == DisplayName::Authorised ||
       c.screen == DisplayName::Proxied || c.screen == DisplayName::Lagging) &&
      !XvfbInstalled()) {
    GTEST_SKIP() << "no Xvfb to start a display of our own";
  }
  const RunRecord& headless = Headless();
  ASSERT_NE(headless.trace, 0u);
  const RunRecord record = RunInFreshProcess(c);
  EXPECT_TRUE(record.begun);
  if (c.kill_during_begin_us < 0) {
    EXPECT_EQ(
        record.on_screen_at_start,
        c.screen == DisplayName::Private ||
            c.screen == DisplayName::PrivateOverTcp ||
            c.screen == DisplayName::Proxied ||
            (c.screen == DisplayName::Authorised &&
             (c.cookie == Cookie::Right || c.cookie == Cookie::ByHostName)));
  }
  EXPECT_EQ(record.on_screen_at_end, c.on_screen_at_end);
  EXPECT_EQ(record.visible_at_end, c.visible_at_end);
  EXPECT_EQ(record.trace, headless.trace) << "the game went otherwise";
  EXPECT_EQ(record.picture, headless.picture) << "the last picture differs";
  EXPECT_EQ(record.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayFaults,
    ::testing::Values(
        DisplayCase{"DisplayUnset", DisplayName::Unset, Fault::Nothing, 0,
                    false, true},
        DisplayCase{"DisplayEmpty", DisplayName::Empty, Fault::Nothing, 0,
                    false, true},
        DisplayCase{"NoServerAtThatDisplay", DisplayName::Unused,
                    Fault::Nothing, 0, false, true},
        DisplayCase{"MalformedDisplayName", DisplayName::Garbage,
                    Fault::Nothing, 0, false, true},
        DisplayCase{"AWorkingDisplay", DisplayName::Private, Fault::Nothing, 0,
                    true, true},
        DisplayCase{"ServerEndsMidRun", DisplayName::Private, Fault::ServerEnds,
                    60, false, true},
        DisplayCase{"ServerKilledMidRun", DisplayName::Private,
                    Fault::ServerKilled, 60, false, true},
        DisplayCase{"ServerKilledJustBeforeUnload", DisplayName::Private,
                    Fault::ServerKilled, kTurns, true, true},
        DisplayCase{"OurConnectionKilledMidRun", DisplayName::Private,
                    Fault::ClientKilled, 60, false, true},
        DisplayCase{"UserClosesTheWindowMidRun", DisplayName::Private,
                    Fault::WindowClosed, 60, true, false},
        DisplayCase{"ServerStopsAnsweringMidRun", DisplayName::Private,
                    Fault::ServerStopped, 60, false, true},
        DisplayCase{"ServerOverTcpStopsAnsweringMidRun",
                    DisplayName::PrivateOverTcp, Fault::ServerStopped, 60,
                    false, true},
        DisplayCase{"ServerOverTcpKilledMidRun", DisplayName::PrivateOverTcp,
                    Fault::ServerKilled, 60, false, true},
        DisplayCase{"AnotherClientDestroysTheWindow", DisplayName::Private,
                    Fault::WindowDestroyed, 60, false, true},
        DisplayCase{"ExposureThenShrinkBeforeTheNextFrame",
                    DisplayName::Private, Fault::ExposeThenShrink, 60, true,
                    true},
        DisplayCase{"DragAndDropMessages", DisplayName::Private,
                    Fault::DragAndDrop, 60, true, true},
        DisplayCase{"ForeignMessagesAndPointerMoves", DisplayName::Private,
                    Fault::ForeignEvents, 60, true, true},
        DisplayCase{"ServerTakesTheConnectionAndKeepsQuiet",
                    DisplayName::Silent, Fault::Nothing, 0, false, true},
        DisplayCase{"ServerHangsUpAtOnce", DisplayName::HangsUp, Fault::Nothing,
                    0, false, true},
        DisplayCase{"ServerAnswersNoise", DisplayName::Babbles, Fault::Nothing,
                    0, false, true},
        DisplayCase{"ServerRefusesWithAReason", DisplayName::Refuses,
                    Fault::Nothing, 0, false, true},
        DisplayCase{"ServerHangsUpAfterTheSetup", DisplayName::SetupThenHangsUp,
                    Fault::Nothing, 0, false, true},
        DisplayCase{"ServerKeepsQuietAfterTheSetup",
                    DisplayName::SetupThenSilent, Fault::Nothing, 0, false,
                    true},
        // The set-up checked first comes, xcb's own on the next connection
        // never does.
        DisplayCase{"ServerAnswersOnlyTheFirstSetup",
                    DisplayName::FirstSetupOnly, Fault::Nothing, 0, false,
                    true},
        DisplayCase{"EveryAnswerTwoSecondsLate", DisplayName::Lagging,
                    Fault::Nothing, 0, false, true},
        DisplayCase{"AnswersTwoSecondsLateFromMidRun", DisplayName::Proxied,
                    Fault::ServerLags, 60, false, true},
        DisplayCase{"AProxiedDisplayThatKeepsUp", DisplayName::Proxied,
                    Fault::Nothing, 0, true, true},
        DisplayCase{"RightCookie", DisplayName::Authorised, Fault::Nothing, 0,
                    true, true, Cookie::Right},
        DisplayCase{"WrongCookie", DisplayName::Authorised, Fault::Nothing, 0,
                    false, true, Cookie::Wrong},
        DisplayCase{"CookieForThisMachinesName", DisplayName::Authorised,
                    Fault::Nothing, 0, true, true, Cookie::ByHostName},
        DisplayCase{"AuthorityFileOfGarbage", DisplayName::Authorised,
                    Fault::Nothing, 0, false, true, Cookie::GarbageFile},
        DisplayCase{"AuthorityFileIsAFifo", DisplayName::Authorised,
                    Fault::Nothing, 0, false, true, Cookie::Fifo},
        DisplayCase{"AuthorityFileIsADirectory", DisplayName::Authorised,
                    Fault::Nothing, 0, false, true, Cookie::Directory},
        DisplayCase{"AuthorityFileMissing", DisplayName::Authorised,
                    Fault::Nothing, 0, false, true, Cookie::Missing},
        DisplayCase{"ServerKilledAtTheStartOfBegin", DisplayName::Private,
                    Fault::Nothing, 0, false, true, Cookie::Right, 0},
        DisplayCase{"ServerKilled1msIntoBegin", DisplayName::Private,
                    Fault::Nothing, 0, false, true, Cookie::Right, 1000},
        DisplayCase{"ServerKilled2msIntoBegin", DisplayName::Private,
                    Fault::Nothing, 0, false, true, Cookie::Right, 2000},
        DisplayCase{"ServerKilled4msIntoBegin", DisplayName::Private,
                    Fault::Nothing, 0, false, true, Cookie::Right, 4000},
        DisplayCase{"ServerKilled8msIntoBegin", DisplayName::Private,
                    Fault::Nothing, 0, false, true, Cookie::Right, 8000},
        DisplayCase{"ServerKilled16msIntoBegin", DisplayName::Private,
                    Fault::Nothing, 0, false, true, Cookie::Right, 16000},
        DisplayCase{"ServerKilled24msIntoBegin", DisplayName::Private,
                    Fault::Nothing, 0, false, true, Cookie::Right, 24000}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) {
      return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// The host's signals: a SIGPIPE that another process sends the host while the
// library writes to its server is the host's, and reaches its handler; only
// what the library's own writes raise is taken.

struct PipeTally {
  volatile int caught;  // by the host's handler
  volatile int done;    // the sender has sent them all
};
PipeTally* tally = nullptr;

void CountPipe(int) { tally->caught = tally->caught + 1; }

TEST(SignalsOfTheHost, SigpipesSentToTheHostReachItsHandler) {
  if (!XvfbInstalled()) GTEST_SKIP() << "no Xvfb to start a display of our own";
  InFreshProcess([] {
    alarm(180);
    PrivateXServer server;
    ASSERT_FALSE(server.Name().empty());
    setenv("DISPLAY", server.Name().c_str(), 1);
    tally = static_cast<PipeTally*>(mmap(nullptr, sizeof(PipeTally),
                                         PROT_READ | PROT_WRITE,
                                         MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(tally, MAP_FAILED);
    struct sigaction action {};
    action.sa_handler = CountPipe;
    sigaction(SIGPIPE, &action, nullptr);
    M_BEGIN();
    ASSERT_TRUE(NativeWindowOnScreen(MainWindow->Window()));

    constexpr int kSent = 200;
    const pid_t host = getpid();
    const pid_t sender = fork();
    if (sender == 0) {
      // One at a time, each once the one before was caught or given up
      // (250 ms), so that none merges with the next.
      for (int i = 0; i < kSent; ++i) {
        const int before = tally->caught;
        kill(host, SIGPIPE);
        for (int wait = 0; wait < 250 && tally->caught == before; ++wait) {
          usleep(1000);
        }
      }
      tally->done = 1;
      _exit(0);
    }
    // Drawn turns: most of a turn is spent writing to the server.
    while (!tally->done) {
      M_HOD();
      M_OTRIS(1);
    }
    waitpid(sender, nullptr, 0);
    EXPECT_TRUE(NativeWindowOnScreen(MainWindow->Window()));
    EXPECT_EQ(tally->caught, kSent) << "the library took the host's SIGPIPEs";
    MainWindow->Close();
  });
}

volatile sig_atomic_t children_ended = 0;
void CountChild(int) { children_ended = children_ended + 1; }

// This process's children, living or not yet reaped.
std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) children.push_back(pid);
  }
  return children;
}

size_t ThreadsOfThisProcess() {
  size_t threads = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++threads;
  }
  return threads;
}

// M_BEGIN watches xcb's set-up with a thread and looks for the font in a
// child process: neither outlives the call, and the host hears of neither
// (no SIGCHLD, nothing for its wait(-1)). With a display and without.
TEST(SignalsOfTheHost, BeginLeavesNoThreadNorChildAndSendsNoSigchld) {
  for (const bool windowed : {true, false}) {
    if (windowed && !XvfbInstalled()) continue;
    InFreshProcess([windowed] {
      alarm(60);
      std::unique_ptr<PrivateXServer> server;
      if (windowed) {
        server = std::make_unique<PrivateXServer>();
        ASSERT_FALSE(server->Name().empty());
        setenv("DISPLAY", server->Name().c_str(), 1);
      } else {
        unsetenv("DISPLAY");
      }
      struct sigaction action {};
      action.sa_handler = CountChild;
      sigaction(SIGCHLD, &action, nullptr);
      const size_t threads = ThreadsOfThisProcess();
      M_BEGIN();
      ASSERT_TRUE(Begun);
      EXPECT_EQ(NativeWindowOnScreen(MainWindow->Window()), windowed);
      EXPECT_EQ(ThreadsOfThisProcess(), threads) << "a thread outlived M_BEGIN";
      EXPECT_EQ(children_ended, 0) << "the host was sent SIGCHLD";
      EXPECT_EQ(ChildrenOfThisProcess(), windowed
                                             ? std::vector<pid_t>{server->Pid()}
                                             : std::vector<pid_t>{})
          << "a child is left";
      // The font was found all the same: the score box shows glyphs.
      M_OTRIS(1);
      const bool ink =
          InkInScoreBox(*NativeWindowFramebuffer(MainWindow->Window()));
      MainWindow->Close();
      GlyphFont font;
      if (font.Open(kPictureFontFamily, kPictureFontPixels)) {
        EXPECT_TRUE(ink) << "no font in the window";
      }
    });
  }
}

}  // namespace
