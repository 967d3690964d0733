// An X server of the test's own (Xvfb), which it may stop or end whenever it
// likes, for the tests that put the library's window through the faults of a
// display.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// An X server of the test's own, which it may end whenever it likes.
class PrivateXServer {
 public:
  // With the screen given (WIDTHxHEIGHTxDEPTH) and further arguments.
  explicit PrivateXServer(const std::string& screen = "1024x1024x24",
                          const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {
        "Xvfb",      "-displayfd", std::to_string(fds[1]),
        "-nolisten", "tcp",        "-screen",
        "0",         screen};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    // The server writes the number in pieces and fails when the pipe is
    // closed before the newline; EOF means it did not start.
    std::string number;
    char ch;
    while (pid_ > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    if (number.empty() ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return;
    }
    name_ = ":" + number;  // written once the server listens
  }
  ~PrivateXServer() { End(SIGTERM); }

  // Empty when no server could be started.
  const std::string& Name() const { return name_; }

  pid_t Pid() const { return pid_; }

  void End(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);  // a stopped server takes its signal too
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

inline bool XvfbInstalled() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
  }
  return false;
}
