// A connection of our own to an X server, for a library that lives in
// somebody else's process: opened within a deadline, every reply awaited
// within one, errors kept on this connection alone, and a forked child that
// lets go of it without a word to the server. Knows nothing of windows.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

class XConnection {
 public:
  // How long connecting, and then any one reply outside a Within scope, may
  // take before the server is given up for lost.
  static constexpr int kDeadlineMs = 5000;

  // Milliseconds on a monotonic clock, for deadlines.
  static long long Now();

  // Connects to the display named (DISPLAY's syntax), authorising with the
  // cookie from the user's authority file; null on any failure or when the
  // deadline (a Now() time) passes, whatever the server does. Prints
  // nothing. A thread of its own watches xcb's set-up and is gone before
  // this returns.
  static XConnection* Open(const char* display_name,
                           long long deadline = Now() + kDeadlineMs);
  // Disconnects; in a forked child only frees what this process holds.
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  xcb_connection_t* Get() const { return connection_; }
  const xcb_setup_t* Setup() const { return xcb_get_setup(connection_); }
  const xcb_screen_t* Screen() const { return screen_; }
  // The server runs on this machine (a Unix-domain socket): memory can be
  // shared with it.
  bool Local() const { return local_; }

  // Still usable from this process: not lost, and not inherited by a fork.
  bool Usable();

  // While it lasts, every wait on the connection ends by the deadline given
  // (or the enclosing scope's, if sooner): a call of several round trips is
  // bounded as a whole.
  class Within {
   public:
    Within(XConnection* x, long long deadline);
    ~Within() { x_->deadline_ = saved_; }
    Within(const Within&) = delete;
    Within& operator=(const Within&) = delete;

   private:
    XConnection* x_;
    long long saved_;
  };

  // Waits, within the deadline, for the reply (or error) of the request with
  // that sequence number; false when the connection is lost meanwhile. A
  // request without a reply is settled once a later reply has come.
  bool Await(unsigned int sequence, void** reply, xcb_generic_error_t** error);
  // A round trip: every request sent so far has been handled. False: lost.
  bool Sync();
  // Waits, within the deadline, until bytes more can be written without
  // blocking: what was sent before has been taken by the server. False:
  // lost. xcb's own writes wait for as long as a server that stopped reading
  // keeps still; a large request is sent only once it surely fits.
  bool RoomFor(size_t bytes);
  // The most a request may hold so that RoomFor can ever grant it.
  size_t LargestWrite();

 private:
  XConnection(xcb_connection_t* connection, const xcb_screen_t* screen,
              bool local);

  // The deadline of the waits now; kDeadlineMs from each wait's start
  // outside a Within scope.
  long long Deadline() const;

  xcb_connection_t* connection_;
  const xcb_screen_t* screen_;
  bool local_;
  bool lost_ = false;
  long long deadline_ = 0;  // 0: no Within scope
  pid_t owner_;             // the process that connected
};

// Holds SIGPIPE back on the calling thread while xcb writes to a socket whose
// server may be gone (xcb writes without MSG_NOSIGNAL): the thread's mask is
// put back as it was, and the SIGPIPE that a write of this thread raised
// meanwhile is taken. A write raises it on the writing thread alone; one sent
// to the process (kill) is pending on the process and is left for the host,
// as is one that was pending on the thread before. Nothing process-wide
// changes.
class QuietPipe {
 public:
  QuietPipe();
  ~QuietPipe();
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  sigset_t saved_;
  bool was_pending_on_thread_ = false;
};
