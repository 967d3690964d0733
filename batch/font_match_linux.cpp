#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "batch/font_match.h"
#include "display/glyph_font.h"

namespace {

// A lookup from fontconfig's cache takes milliseconds; scanning the font
// folders without one, a second or two.
constexpr std::chrono::seconds kLookupTime{10};

// What the child sends: the face index, the path's length, the path.
struct Header {
  int32_t index;
  uint32_t length;
};
constexpr size_t kMaxPath = 4096;

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

[[noreturn]] void RunChild(const char* family, int out) {
  // The host's handlers (a crash reporter, say) are not for this process.
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action;
    if (sigaction(signal, nullptr, &action) == 0 &&
        action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN) {
      action.sa_handler = SIG_DFL;
      action.sa_flags = 0;
      sigaction(signal, &action, nullptr);
    }
  }
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) dup2(null, STDERR_FILENO);
  std::string file;
  int index = 0;
  bool sent = false;
  if (MatchFontFile(family, &file, &index) && !file.empty() &&
      file.size() <= kMaxPath) {
    const Header header{index, static_cast<uint32_t>(file.size())};
    sent =
        WriteAll(out, reinterpret_cast<const char*>(&header), sizeof header) &&
        WriteAll(out, file.data(), file.size());
  }
  _exit(sent ? 0 : 1);
}

// Reads what the child sends until it closes the pipe, for as long as the
// deadline allows; the bytes read, or -1 where time ran out.
ssize_t ReadUntilClosed(int in, char* buffer, size_t size,
                        std::chrono::steady_clock::time_point deadline) {
  size_t got = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    pollfd wait{in, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) continue;    // the deadline is looked at again above
    if (got == size) return -1;  // more than a path: not our child's words
    const ssize_t n = read(in, buffer + got, size - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return -1;
    if (n == 0) return static_cast<ssize_t>(got);
    got += static_cast<size_t>(n);
  }
}

// One lookup in a child of its own.
bool MatchOnce(const char* family, std::string* file, int* index,
               std::chrono::steady_clock::time_point deadline) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    RunChild(family, ends[1]);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return false;
  }
  char message[sizeof(Header) + kMaxPath];
  const ssize_t got =
      ReadUntilClosed(ends[0], message, sizeof message, deadline);
  close(ends[0]);
  // The child is waited for here, so that no zombie is left: killed first
  // where it ran out of time. Where the host reaps children of its own
  // accord (SIGCHLD ignored, or waitpid(-1)), waitpid finds none: the
  // message decides.
  if (got < 0) kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got < static_cast<ssize_t>(sizeof(Header))) return false;
  Header header;
  std::memcpy(&header, message, sizeof header);
  if (header.length == 0 || header.length > kMaxPath ||
      static_cast<size_t>(got) != sizeof header + header.length) {
    return false;
  }
  file->assign(message + sizeof header, header.length);
  *index = header.index;
  return true;
}

}  // namespace

// Twice, in two children: an allocation that fails inside fontconfig may
// also go unreported, leaving out a font folder or the application's font,
// and then another font matches. Memory that runs short for a moment fails
// one of the two lookups at most; one that stays short fails the second or
// what follows it.
bool MatchFontInChild(const char* family, std::string* file, int* index) {
  const auto deadline = std::chrono::steady_clock::now() + kLookupTime;
  std::string again;
  int index_again = 0;
  return MatchOnce(family, file, index, deadline) &&
         MatchOnce(family, &again, &index_again, deadline) && again == *file &&
         index_again == *index;
}
