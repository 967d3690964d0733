// Scratch folders and child programs for the tests that need another
// process: a locale compiled for them, a copy of the test binary.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

// A fresh folder under the system's temporary one, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velkor_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs args (a bare name is looked up on PATH) with stdout and stderr
// discarded; the exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  for (const std::string& entry : env) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int error =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status;
  if (error != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// This process's environment without anything that selects a locale, and
// without the variable (if any) through which a child is told where to
// report.
inline std::vector<std::string> EnvironmentWithoutLocale(
    const char* report_variable = nullptr) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    bool selects = false;
    for (const char* prefix : {"LC_", "LANG=", "LANGUAGE=", "LOCPATH="}) {
      selects |= text.rfind(prefix, 0) == 0;
    }
    if (report_variable != nullptr) {
      selects |= text.rfind(std::string(report_variable) + "=", 0) == 0;
    }
    if (!selects) env.push_back(text);
  }
  return env;
}

// Runs the tests of this very binary that filter selects, disabled ones
// included (the children's side of a test is disabled so that it runs only
// when asked for), in the environment env; the exit status, or -1.
// A cross build's tests run under an emulator (VELKOR_TEST_EMULATOR, its
// words split by spaces), which the child needs too.
inline int RunThisBinary(const std::string& filter,
                         const std::vector<std::string>& env) {
  std::vector<std::string> args;
  std::string self = "/proc/self/exe";
#ifdef VELKOR_TEST_EMULATOR
  const std::string emulator = VELKOR_TEST_EMULATOR;
  for (size_t start = 0; start < emulator.size();) {
    const size_t end = std::min(emulator.find(' ', start), emulator.size());
    if (end > start) args.push_back(emulator.substr(start, end - start));
    start = end + 1;
  }
  std::error_code failed;
  self = std::filesystem::read_symlink(self, failed).string();
#endif
  args.push_back(self);
  args.push_back("--gtest_filter=" + filter);
  args.push_back("--gtest_also_run_disabled_tests");
  return RunProgram(args, env);
}

// Compiles de_DE.UTF-8, whose decimal separator is a comma, into dir; the
// locale's path, or empty where it cannot be built here.
inline std::string CompileCommaLocale(const std::string& dir,
                                      const std::vector<std::string>& env) {
  struct stat info;
  if (dir.empty() || stat("/usr/share/i18n/locales/de_DE", &info) != 0) {
    return "";
  }
  const std::string out = dir + "/de_DE.UTF-8";
  // localedef exits with 1 for mere warnings, so judge by what it wrote.
  // The build machine's localedef writes its own byte order unless told;
  // a big-endian target (s390x under qemu) reads only its own.
  std::vector<std::string> args = {"localedef", "-i", "de_DE", "-f", "UTF-8"};
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  args.push_back("--big-endian");
#endif
  args.push_back(out);
  RunProgram(args, env);
  return stat((out + "/LC_NUMERIC").c_str(), &info) == 0 ? out : "";
}
