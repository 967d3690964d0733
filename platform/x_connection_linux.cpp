// Connecting within a deadline. xcb_connect waits for as long as a silent
// server keeps quiet, so the socket is opened here (non-blocking connect, poll
// with a deadline), and a first set-up is exchanged here too, within the
// deadline and checked field by field. Only a server that has answered
// soundly gets a second connection handed to xcb_connect_to_fd, whose own
// set-up then comes back at once. (xcb cannot be handed a set-up reply ready
// in advance: while it writes its request it reads whatever has come as
// replies.)
#include "platform/x_connection_linux.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// ---- Time ------------------------------------------------------------------

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Milliseconds left until the deadline, for poll; 0 once it has passed.
int Remaining(long long deadline) {
  const long long left = deadline - NowMs();
  return left <= 0 ? 0 : left > 60000 ? 60000 : static_cast<int>(left);
}

// Waits for the events on fd until the deadline; false when it passed or
// the socket failed.
bool WaitFor(int fd, short events, long long deadline) {
  for (;;) {
    pollfd p = {fd, events, 0};
    const int ready = poll(&p, 1, Remaining(deadline));
    if (ready > 0) return (p.revents & events) != 0;
    if (ready == 0 || errno != EINTR) return false;
  }
}

bool SendAll(int fd, const void* data, size_t size, long long deadline) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = send(fd, at, size, MSG_NOSIGNAL);
    if (sent > 0) {
      at += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// *closed tells a server that hung up from one that failed or kept quiet.
bool ReceiveAll(int fd, void* data, size_t size, long long deadline,
                bool* closed = nullptr) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = recv(fd, at, size, 0);
    if (got > 0) {
      at += got;
      size -= static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLIN, deadline)) return false;
    } else {
      if (closed != nullptr && (got == 0 || errno == ECONNRESET)) {
        *closed = true;
      }
      return false;
    }
  }
  return true;
}

// ---- The display's name: [tcp/|unix/][host]:display[.screen] ----------------

struct DisplayName {
  char host[256] = "";  // empty or "unix": this machine's socket
  char number[16] = "";
  int display = 0;
  int screen = 0;
};

bool ParseDisplay(const char* name, DisplayName* out) {
  if (name == nullptr || name[0] == '\0') return false;
  const char* colon = std::strrchr(name, ':');
  if (colon == nullptr) return false;
  const char* host = name;
  bool tcp = false;
  if (std::strncmp(host, "unix/", 5) == 0) {
    host += 5;
  } else if (std::strncmp(host, "tcp/", 4) == 0) {
    host += 4;
    tcp = true;
  }
  if (colon < host) return false;
  size_t host_length = static_cast<size_t>(colon - host);
  // "[::1]:0": the brackets are not part of the address.
  if (host_length >= 2 && host[0] == '[' && host[host_length - 1] == ']') {
    ++host;
    host_length -= 2;
  }
  if (host_length >= sizeof out->host) return false;
  std::memcpy(out->host, host, host_length);
  out->host[host_length] = '\0';
  if (tcp && host_length == 0) return false;
  if (host_length > 0 && host[0] == '/') return false;  // no such sockets here

  const char* digits = colon + 1;
  size_t count = 0;
  long display = 0;
  while (digits[count] >= '0' && digits[count] <= '9') {
    display = display * 10 + (digits[count] - '0');
    if (++count > 5 || display > 65535 - 6000) return false;
  }
  if (count == 0) return false;
  std::memcpy(out->number, digits, count);
  out->number[count] = '\0';
  out->display = static_cast<int>(display);
  const char* rest = digits + count;
  if (*rest == '.') {
    ++rest;
    long screen = 0;
    size_t screen_digits = 0;
    while (rest[screen_digits] >= '0' && rest[screen_digits] <= '9') {
      screen = screen * 10 + (rest[screen_digits] - '0');
      if (++screen_digits > 3) return false;
    }
    if (screen_digits == 0) return false;
    rest += screen_digits;
    out->screen = static_cast<int>(screen);
  }
  return *rest == '\0';
}

bool IsLocalHost(const char* host) {
  return host[0] == '\0' || std::strcmp(host, "unix") == 0;
}

// ---- The socket -------------------------------------------------------------

// Connects fd to the address within the deadline.
bool ConnectWithin(int fd, const sockaddr* address, socklen_t length,
                   long long deadline) {
  for (;;) {
    if (connect(fd, address, length) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS) break;
    // A Unix socket whose backlog is full: try again until the deadline.
    if (errno == EAGAIN && Remaining(deadline) > 0) {
      poll(nullptr, 0, 10);
      continue;
    }
    return false;
  }
  if (!WaitFor(fd, POLLOUT, deadline)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

int OpenUnixSocket(int display, long long deadline) {
  // The abstract name first, as the server offers both; then the file.
  for (int abstract = 1; abstract >= 0; --abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    char* path = address.sun_path + abstract;
    std::snprintf(path, sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d",
                  display);
    const socklen_t length = static_cast<socklen_t>(
        offsetof(sockaddr_un, sun_path) + abstract + std::strlen(path));
    const int fd =
        socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (ConnectWithin(fd, reinterpret_cast<sockaddr*>(&address), length,
                      deadline)) {
      return fd;
    }
    close(fd);
  }
  return -1;
}

// The address the server was reached at, for the authority lookup.
struct PeerAddress {
  int family = 0;  // the authority file's: 0 Internet, 6 Internet6
  unsigned char bytes[16];
  int length = 0;
  bool loopback = false;
};

// Name lookup goes through the system's resolver, whose own timeouts apply;
// numeric addresses and the names in /etc/hosts are answered at once.
int OpenTcpSocket(const char* host, int display, long long deadline,
                  PeerAddress* peer) {
  char port[16];
  std::snprintf(port, sizeof port, "%d", 6000 + display);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                a->ai_protocol);
    if (fd < 0) continue;
    if (!ConnectWithin(fd, a->ai_addr, a->ai_addrlen, deadline)) {
      close(fd);
      fd = -1;
      continue;
    }
    if (a->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      peer->family = 0;
      peer->length = 4;
      std::memcpy(peer->bytes, &in->sin_addr, 4);
      peer->loopback = peer->bytes[0] == 127;
    } else if (a->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      peer->family = 6;
      peer->length = 16;
      std::memcpy(peer->bytes, &in6->sin6_addr, 16);
      peer->loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
  }
  freeaddrinfo(found);
  return fd;
}

// ---- The cookie from the authority file
// ---------------------------------------

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr int kFamilyLocal = 256;
constexpr int kFamilyWild = 65535;

struct Cookie {
  unsigned char data[64];
  int length = 0;
};

// Reads at most max bytes of a regular file: a FIFO, a device or a directory
// in XAUTHORITY's place is not waited on.
int ReadSmallFile(const char* path, unsigned char* out, int max) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info;
  int total = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    total = 0;
    while (total < max) {
      const ssize_t got = read(fd, out + total, max - total);
      if (got > 0) {
        total += static_cast<int>(got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  close(fd);
  return total;
}

// XAUTHORITY, else ~/.Xauthority written into path; null when neither can
// be named.
const char* AuthorityFile(char* path, size_t path_size) {
  const char* file = std::getenv("XAUTHORITY");
  if (file != nullptr && file[0] != '\0') return file;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return nullptr;
  if (std::snprintf(path, path_size, "%s/.Xauthority", home) >=
      static_cast<int>(path_size)) {
    return nullptr;
  }
  return path;
}

struct AuthorityField {
  const unsigned char* bytes = nullptr;
  int length = 0;

  bool Is(const void* other, size_t other_length) const {
    return static_cast<size_t>(length) == other_length &&
           std::memcmp(bytes, other, other_length) == 0;
  }
};

// One entry: family (2 bytes, big-endian) and then address, display number,
// name and data, each a 2-byte length and bytes.
struct AuthorityEntry {
  int family = 0;
  AuthorityField address, number, kind, data;
};

// Reads the entry at *at and moves past it; false at the end of the text or
// where an entry runs past it.
bool NextEntry(const unsigned char* text, int size, int* at,
               AuthorityEntry* entry) {
  const auto field = [&](AuthorityField* f) {
    if (*at + 2 > size) return false;
    f->length = text[*at] << 8 | text[*at + 1];
    *at += 2;
    if (*at + f->length > size) return false;
    f->bytes = text + *at;
    *at += f->length;
    return true;
  };
  if (*at + 2 > size) return false;
  entry->family = text[*at] << 8 | text[*at + 1];
  *at += 2;
  return field(&entry->address) && field(&entry->number) &&
         field(&entry->kind) && field(&entry->data);
}

// A server reached through the loopback or a local socket is named by this
// machine's host name (`host`); any other by its address.
bool EntryFits(const AuthorityEntry& entry, const DisplayName& name,
               const PeerAddress& peer, const char* host) {
  const bool by_host = peer.length == 0 || peer.loopback;
  const bool address_matches =
      entry.family == kFamilyWild ||
      (by_host && entry.family == kFamilyLocal &&
       entry.address.Is(host, std::strlen(host))) ||
      (!by_host && entry.family == peer.family &&
       entry.address.Is(peer.bytes, static_cast<size_t>(peer.length)));
  const bool number_matches =
      entry.number.length == 0 ||
      entry.number.Is(name.number, std::strlen(name.number));
  return address_matches && number_matches &&
         entry.kind.Is(kCookieName, sizeof kCookieName - 1);
}

// The first entry of the authority file for this display with a cookie that
// fits in *cookie.
bool FindCookie(const DisplayName& name, const PeerAddress& peer,
                Cookie* cookie) {
  char path[4096];
  const char* file = AuthorityFile(path, sizeof path);
  if (file == nullptr) return false;
  constexpr int kMaxFile = 1 << 16;
  unsigned char* text = new (std::nothrow) unsigned char[kMaxFile];
  if (text == nullptr) return false;
  const int size = ReadSmallFile(file, text, kMaxFile);

  char host[256] = "";
  const bool by_host = peer.length == 0 || peer.loopback;
  if (by_host && gethostname(host, sizeof host - 1) != 0) host[0] = '\0';

  bool found = false;
  int at = 0;
  AuthorityEntry entry;
  while (!found && NextEntry(text, size, &at, &entry)) {
    if (EntryFits(entry, name, peer, host) &&
        entry.data.length <= static_cast<int>(sizeof cookie->data)) {
      std::memcpy(cookie->data, entry.data.bytes, entry.data.length);
      cookie->length = entry.data.length;
      found = true;
    }
  }
  delete[] text;
  return found;
}

// ---- The set-up
// --------------------------------------------------------------

uint16_t Read16(const unsigned char* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

int Pad4(int length) { return (length + 3) & ~3; }

bool SendSetupRequest(int fd, const Cookie& cookie, long long deadline) {
  unsigned char request[12 + 20 + 64] = {};
  request[0] = 'l';  // little-endian, this machine's order
  request[2] = 11;   // protocol 11.0
  const int name_length = cookie.length > 0 ? sizeof kCookieName - 1 : 0;
  request[6] = static_cast<unsigned char>(name_length);
  request[8] = static_cast<unsigned char>(cookie.length);
  int at = 12;
  std::memcpy(request + at, kCookieName, name_length);
  at += Pad4(name_length);
  std::memcpy(request + at, cookie.data, cookie.length);
  at += Pad4(cookie.length);
  return SendAll(fd, request, at, deadline);
}

// Walks the whole reply so that nothing xcb or we read later lies outside it.
bool SetupIsSound(const unsigned char* reply, int size, int screen) {
  if (size < 40 || reply[0] != 1 || Read16(reply + 2) != 11) return false;
  const int vendor_length = Read16(reply + 24);
  const int screens = reply[28];
  const int formats = reply[29];
  uint32_t id_mask;
  std::memcpy(&id_mask, reply + 16, 4);
  if (id_mask == 0 || screens == 0 || screen >= screens) return false;
  long at = 40 + Pad4(vendor_length) + 8L * formats;
  for (int s = 0; s < screens; ++s) {
    if (at + 40 > size) return false;
    const int depths = reply[at + 39];
    at += 40;
    for (int d = 0; d < depths; ++d) {
      if (at + 8 > size) return false;
      const int visuals = Read16(reply + at + 2);
      at += 8 + 24L * visuals;
    }
  }
  return at <= size;
}

// Exchanges the set-up on fd; the whole reply in *reply (freed by the
// caller), or null when the server refused, said nothing sound or said
// nothing in time.
unsigned char* ExchangeSetup(int fd, const Cookie& cookie, int screen,
                             long long deadline, int* size, bool* closed) {
  if (!SendSetupRequest(fd, cookie, deadline)) {
    *closed = errno == EPIPE || errno == ECONNRESET;
    return nullptr;
  }
  unsigned char header[8];
  if (!ReceiveAll(fd, header, sizeof header, deadline, closed)) {
    return nullptr;
  }
  if (header[0] != 1) return nullptr;  // refused, or asked for more
  *size = 8 + 4 * Read16(header + 6);
  unsigned char* reply = new (std::nothrow) unsigned char[*size];
  if (reply == nullptr) return nullptr;
  std::memcpy(reply, header, sizeof header);
  if (!ReceiveAll(fd, reply + 8, *size - 8, deadline) ||
      !SetupIsSound(reply, *size, screen)) {
    delete[] reply;
    return nullptr;
  }
  return reply;
}

// ---- The watch over xcb's own set-up
// ------------------------------------------

struct Watch {
  int socket;   // our own descriptor of it: xcb may close its own early
  int wake[2];  // written when xcb is done
  long long deadline;
  bool fired = false;
};

void* WatchSetup(void* arg) {
  Watch* watch = static_cast<Watch*>(arg);
  for (;;) {
    pollfd p = {watch->wake[0], POLLIN, 0};
    const int ready = poll(&p, 1, Remaining(watch->deadline));
    if (ready > 0) return nullptr;
    if (ready == 0 && Remaining(watch->deadline) == 0) break;
    if (ready < 0 && errno != EINTR) break;
  }
  // xcb's poll wakes on the shut socket, and its reads then fail.
  watch->fired = true;
  shutdown(watch->socket, SHUT_RDWR);
  return nullptr;
}

// xcb_connect_to_fd, given up by the deadline; an errored connection when it
// could not be had in time, or no thread could watch it.
xcb_connection_t* XcbConnectWithin(int fd, xcb_auth_info_t* auth,
                                   long long deadline) {
  Watch watch = {fcntl(fd, F_DUPFD_CLOEXEC, 0), {-1, -1}, deadline};
  if (watch.socket < 0 || pipe2(watch.wake, O_CLOEXEC) != 0) {
    if (watch.socket >= 0) close(watch.socket);
    close(fd);
    return nullptr;
  }
  // The host's signals are never delivered to our thread.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pthread_t watcher;
  const bool watching =
      pthread_create(&watcher, nullptr, WatchSetup, &watch) == 0;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  xcb_connection_t* connection = nullptr;
  if (watching) {
    connection = xcb_connect_to_fd(fd, auth);
    const char done = 1;
    while (write(watch.wake[1], &done, 1) < 0 && errno == EINTR) {
    }
    pthread_join(watcher, nullptr);
  } else {
    close(fd);
  }
  close(watch.wake[0]);
  close(watch.wake[1]);
  close(watch.socket);
  if (connection != nullptr && watch.fired) {
    xcb_disconnect(connection);  // in time or not, its socket is shut
    connection = nullptr;
  }
  return connection;
}

}  // namespace

long long XConnection::Now() { return NowMs(); }

XConnection::Within::Within(XConnection* x, long long deadline)
    : x_(x), saved_(x->deadline_) {
  if (saved_ == 0 || deadline < saved_) x->deadline_ = deadline;
}

long long XConnection::Deadline() const {
  return deadline_ != 0 ? deadline_ : NowMs() + kDeadlineMs;
}

XConnection* XConnection::Open(const char* display_name, long long deadline) {
  QuietPipe quiet;  // xcb writes its set-up to a server that may have gone
  DisplayName name;
  if (!ParseDisplay(display_name, &name)) return nullptr;
  PeerAddress peer;
  const bool local = IsLocalHost(name.host);
  const auto open_socket = [&] {
    return local ? OpenUnixSocket(name.display, deadline)
                 : OpenTcpSocket(name.host, name.display, deadline, &peer);
  };
  Cookie cookie;
  int first = -1;
  unsigned char* reply = nullptr;
  // A server resetting after its last client left hangs up on the
  // connections that come meanwhile: those are tried again.
  for (bool closed = true; closed && reply == nullptr && Remaining(deadline);) {
    if (first >= 0) {
      close(first);
      poll(nullptr, 0, 10);
    }
    first = open_socket();
    if (first < 0) return nullptr;
    if (cookie.length == 0) FindCookie(name, peer, &cookie);
    closed = false;
    int size = 0;
    reply = ExchangeSetup(first, cookie, name.screen, deadline, &size, &closed);
  }
  delete[] reply;
  // The server has answered soundly and in time: xcb's own set-up on a
  // second connection gets the same answer at once. The first stays open
  // until then, since a server whose last client leaves resets and drops
  // the connections that come meanwhile.
  const int fd = reply != nullptr ? open_socket() : -1;
  if (fd < 0) {
    close(first);
    return nullptr;
  }
  xcb_auth_info_t auth{};
  char auth_name[] = "MIT-MAGIC-COOKIE-1";
  if (cookie.length > 0) {
    auth.namelen = sizeof auth_name - 1;
    auth.name = auth_name;
    auth.datalen = cookie.length;
    auth.data = reinterpret_cast<char*>(cookie.data);
  }
  xcb_connection_t* connection = XcbConnectWithin(fd, &auth, deadline);
  close(first);
  if (connection == nullptr) return nullptr;
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  if (!SetupIsSound(
          reinterpret_cast<const unsigned char*>(xcb_get_setup(connection)),
          8 + 4 * xcb_get_setup(connection)->length, name.screen)) {
    xcb_disconnect(connection);
    return nullptr;
  }

  xcb_screen_iterator_t screens =
      xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < name.screen; ++i) xcb_screen_next(&screens);
  XConnection* result =
      new (std::nothrow) XConnection(connection, screens.data, local);
  if (result == nullptr) xcb_disconnect(connection);
  return result;
}

XConnection::XConnection(xcb_connection_t* connection,
                         const xcb_screen_t* screen, bool local)
    : connection_(connection),
      screen_(screen),
      local_(local),
      owner_(getpid()) {}

XConnection::~XConnection() {
  if (getpid() != owner_) {
    // The socket is the parent's too: xcb_disconnect shuts it down, which
    // would end the parent's connection. It shuts down a stand-in instead.
    const int fd = xcb_get_file_descriptor(connection_);
    const int stand_in = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (stand_in >= 0) {
      dup2(stand_in, fd);
      close(stand_in);
    }
  }
  xcb_disconnect(connection_);
}

bool XConnection::Usable() {
  if (lost_) return false;
  if (getpid() != owner_ || xcb_connection_has_error(connection_) != 0) {
    lost_ = true;
  }
  return !lost_;
}

bool XConnection::Await(unsigned int sequence, void** reply,
                        xcb_generic_error_t** error) {
  *reply = nullptr;
  if (error != nullptr) *error = nullptr;
  if (!Usable()) return false;
  QuietPipe quiet;
  if (xcb_flush(connection_) <= 0) {
    lost_ = true;
    return false;
  }
  const long long deadline = Deadline();
  const int fd = xcb_get_file_descriptor(connection_);
  for (;;) {
    if (xcb_poll_for_reply(connection_, sequence, reply, error) != 0) break;
    if (xcb_connection_has_error(connection_) != 0 ||
        !WaitFor(fd, POLLIN, deadline)) {
      lost_ = true;
      return false;
    }
  }
  if (xcb_connection_has_error(connection_) != 0) lost_ = true;
  return !lost_;
}

bool XConnection::Sync() {
  if (!Usable()) return false;
  const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection_);
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  const bool answered = Await(cookie.sequence, &reply, &error);
  std::free(reply);
  std::free(error);
  return answered;
}

size_t XConnection::LargestWrite() {
  int buffer = 0;
  socklen_t size = sizeof buffer;
  const int fd = xcb_get_file_descriptor(connection_);
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &size) != 0) return 0;
  return buffer > 0 ? static_cast<size_t>(buffer) / 4 : 0;
}

bool XConnection::RoomFor(size_t bytes) {
  QuietPipe quiet;
  if (!Usable() || xcb_flush(connection_) <= 0) {
    lost_ = true;
    return false;
  }
  const long long deadline = Deadline();
  const int fd = xcb_get_file_descriptor(connection_);
  const size_t room = LargestWrite() * 2;
  for (;;) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0) break;  // no way to tell: go on
    if (static_cast<size_t>(queued) + bytes <= room) break;
    if (Remaining(deadline) == 0) {
      lost_ = true;
      return false;
    }
    poll(nullptr, 0, 1);
  }
  return true;
}

namespace {

// Whether SIGPIPE is pending on the calling thread itself rather than on the
// process: 1 or 0, -1 where /proc cannot tell. sigpending shows the two
// together; the thread's status keeps them apart.
int PipePendingOnThread() {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/status",
                static_cast<long>(syscall(SYS_gettid)));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[4096];
  size_t size = 0;
  for (;;) {
    const ssize_t got = read(fd, text + size, sizeof text - 1 - size);
    if (got > 0) {
      size += static_cast<size_t>(got);
      if (size < sizeof text - 1) continue;
    } else if (got < 0 && errno == EINTR) {
      continue;
    }
    break;
  }
  close(fd);
  text[size] = '\0';
  const char* line = std::strstr(text, "\nSigPnd:");
  if (line == nullptr) return -1;
  char* end = nullptr;
  const unsigned long long mask = std::strtoull(line + 8, &end, 16);
  if (end == line + 8) return -1;
  return (mask >> (SIGPIPE - 1) & 1) != 0 ? 1 : 0;
}

bool PipePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
}

}  // namespace

QuietPipe::QuietPipe() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &saved_);
  // Where /proc cannot tell, one pending before counts as the thread's.
  was_pending_on_thread_ = PipePending() && PipePendingOnThread() != 0;
}

QuietPipe::~QuietPipe() {
  if (!was_pending_on_thread_ && PipePending()) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const timespec now = {0, 0};
    const int on_thread = PipePendingOnThread();
    if (on_thread == 1) {
      // The thread's own signals are taken before the process's.
      sigtimedwait(&pipe_only, nullptr, &now);
    } else if (on_thread < 0) {
      // A write's SIGPIPE comes from the kernel as if this process had sent
      // it; any other is handed back to the process as it came.
      siginfo_t info{};
      if (sigtimedwait(&pipe_only, &info, &now) == SIGPIPE &&
          (info.si_code != SI_USER || info.si_pid != getpid())) {
        syscall(SYS_rt_sigqueueinfo, getpid(), SIGPIPE, &info);
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}
