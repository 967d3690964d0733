// A display of the test's own in front of a real X server, for the tests of
// servers that answer late or not at all.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// Listens on the abstract name of a display number nothing else uses, from
// first on; -1 when none is free.
inline int ListenOnFreeDisplay(int first, std::string* name) {
  for (int n = first; n < first + 100; ++n) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(fd, 8) == 0) {
      *name = ":" + std::to_string(n);
      return fd;
    }
    close(fd);
  }
  return -1;
}

// Stands between the library and a real server (":N"): passes on what the
// library says at once, and what the server says only lag_ms later, a lag
// that the test may change at any time. With first_only, connections after
// the first are taken and never answered.
class LaggingProxy {
 public:
  LaggingProxy(const std::string& server, int lag_ms, bool first_only = false)
      : first_only_(first_only) {
    lag_ = static_cast<int*>(mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE,
                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    *lag_ = lag_ms;
    const int listener = ListenOnFreeDisplay(4200, &name_);
    if (listener < 0) return;
    pid_ = fork();
    if (pid_ == 0) Serve(listener, server);
    close(listener);
  }
  ~LaggingProxy() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    munmap(lag_, sizeof(int));
  }
  const std::string& Name() const { return name_; }
  void Lag(int ms) { *lag_ = ms; }

 private:
  struct Held {
    long long due;
    std::string bytes;
  };
  struct Link {
    int client, server;
    std::vector<Held> held;  // from the server, oldest first
  };

  static long long NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
  }

  [[noreturn]] void Serve(int listener, const std::string& server) {
    std::vector<Link> links;
    for (;;) {
      std::vector<pollfd> fds = {{listener, POLLIN, 0}};
      long long next = -1;
      for (const Link& link : links) {
        fds.push_back({link.client, POLLIN, 0});
        fds.push_back({link.server, POLLIN, 0});
        if (!link.held.empty() && (next < 0 || link.held[0].due < next)) {
          next = link.held[0].due;
        }
      }
      const int wait = next < 0 ? 100 : int(std::max(0LL, next - NowMs()));
      poll(fds.data(), fds.size(), wait);
      const size_t polled = links.size();  // a link made now has no entry
      if (fds[0].revents & POLLIN) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int upstream = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + server.substr(1);
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const socklen_t length =
            socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (client >= 0 && first_only_ && accepted_++ > 0) {
          close(upstream);  // the client's descriptor stays open, unread
        } else if (client >= 0 &&
                   connect(upstream, reinterpret_cast<sockaddr*>(&address),
                           length) == 0) {
          links.push_back({client, upstream, {}});
        } else {
          close(client);
          close(upstream);
        }
      }
      char buffer[65536];
      for (size_t i = 0; i < links.size(); ++i) {
        Link& link = links[i];
        bool ended = false;
        if (i < polled && fds[1 + 2 * i].revents & (POLLIN | POLLHUP)) {
          const ssize_t got = read(link.client, buffer, sizeof buffer);
          if (got > 0) (void)!write(link.server, buffer, size_t(got));
          ended = got <= 0;
        }
        if (i < polled && fds[2 + 2 * i].revents & (POLLIN | POLLHUP)) {
          const ssize_t got = read(link.server, buffer, sizeof buffer);
          if (got > 0) {
            link.held.push_back({NowMs() + *lag_, std::string(buffer, got)});
          }
          ended = ended || got <= 0;
        }
        if (ended) {  // either side gone: so is the link
          close(link.client);
          close(link.server);
          links.erase(links.begin() + long(i));
          --i;
          continue;
        }
        while (!link.held.empty() && link.held[0].due <= NowMs()) {
          const std::string& bytes = link.held[0].bytes;
          (void)!send(link.client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          link.held.erase(link.held.begin());
        }
      }
    }
  }

  int* lag_ = nullptr;
  bool first_only_;
  int accepted_ = 0;  // in the proxy's process
  pid_t pid_ = -1;
  std::string name_;
};
