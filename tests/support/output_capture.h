// This process's stdout and stderr, caught in a file: for the tests that
// check the library prints nothing, or only what a third party prints.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

// Sends stdout and stderr to a file until Text() is called (or the capture
// ends), then puts them back.
class OutputCapture {
 public:
  OutputCapture() : sink_(std::tmpfile()) {
    std::fflush(nullptr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(fileno(sink_), 1);
    dup2(fileno(sink_), 2);
  }
  ~OutputCapture() { Text(); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  std::string Text() {
    if (sink_ == nullptr) return text_;
    std::fflush(nullptr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
    std::rewind(sink_);
    for (int ch; (ch = std::fgetc(sink_)) != EOF;) text_.push_back(char(ch));
    std::fclose(sink_);
    sink_ = nullptr;
    return text_;
  }

 private:
  FILE* sink_;
  int saved_out_ = -1;
  int saved_err_ = -1;
  std::string text_;
};
