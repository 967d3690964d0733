#include "interface/font_lookup_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "display/glyph_font.h"

struct FontLookup {
  pid_t child;
  int answer;  // the child's answer: the index, a space, the file's path
};

namespace {

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

[[noreturn]] void LookUp(const char* family, int answer) {
  // fontconfig's complaints (out of memory, say) are not the host's to see.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
  try {
    std::string file;
    int index = 0;
    if (MatchFontFile(family, &file, &index)) {
      const std::string text = std::to_string(index) + " " + file;
      const char* at = text.data();
      for (size_t left = text.size(); left > 0;) {
        const ssize_t sent = write(answer, at, left);
        if (sent <= 0 && errno != EINTR) break;
        if (sent > 0) at += sent, left -= size_t(sent);
      }
    }
  } catch (...) {
    // No memory: no answer.
  }
  _exit(0);
}

}  // namespace

FontLookup* StartFontLookup(const char* family) {
  FontLookup* lookup = new (std::nothrow) FontLookup;
  int fds[2];
  if (lookup == nullptr || pipe2(fds, O_CLOEXEC) != 0) {
    delete lookup;
    return nullptr;
  }
  // A copy of this process without an exit signal: the host gets no
  // SIGCHLD, and its own wait(-1) does not take the child (only __WALL
  // does). Raw clone rather than fork, so that none of the host's fork
  // handlers runs for a child that only reads font files.
  const long child = syscall(SYS_clone, 0L, nullptr, nullptr, nullptr, 0L);
  if (child == 0) {
    close(fds[0]);
    LookUp(family, fds[1]);
  }
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    delete lookup;
    return nullptr;
  }
  lookup->child = pid_t(child);
  lookup->answer = fds[0];
  return lookup;
}

bool FinishFontLookup(FontLookup* lookup, long long deadline, char* file,
                      size_t file_size, int* index) {
  if (lookup == nullptr || file_size == 0) return false;
  char text[4096 + 16];
  size_t size = 0;
  bool complete = false;
  for (;;) {
    const long long left = deadline - NowMs();
    pollfd p = {lookup->answer, POLLIN, 0};
    const int ready = poll(&p, 1, left <= 0 ? 0 : int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got =
        read(lookup->answer, text + size, sizeof text - 1 - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      complete = got == 0;  // the child wrote all and is gone
      break;
    }
    size += size_t(got);
    if (size == sizeof text - 1) break;  // no path is that long
  }
  close(lookup->answer);
  if (!complete) kill(lookup->child, SIGKILL);
  while (waitpid(lookup->child, nullptr, __WALL) < 0 && errno == EINTR) {
  }
  delete lookup;
  text[size] = '\0';
  char* path = nullptr;
  const long found = complete ? std::strtol(text, &path, 10) : -1;
  if (found < 0 || path == text || *path != ' ' ||
      std::strlen(path + 1) + 1 > file_size || path[1] == '\0') {
    return false;
  }
  *index = int(found);
  std::memcpy(file, path + 1, std::strlen(path + 1) + 1);
  return true;
}
