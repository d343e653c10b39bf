// The programs a page started and that still run, each in a group of its own, so that the window's
// end can end them.
#pragma once

#include <chrono>
#include <functional>

#include "platform/platform.hpp"

// How long the programs still running at window close, or at the end of their run's time, have to
// end after their hang-up.
constexpr auto kHangUpGrace = std::chrono::seconds(2);

// A program started and listed among the running ones. It leaves the list only once it has exited
// and before it is collected, while its id is still reserved, so ending the listed groups can never
// reach another process. Let go unfinished (an exception), it is ended first.
class ListedProgram {
 public:
  using Start = std::function<platform::Result<platform::Process>()>;
  // Starts the program unless the window's programs have been ended already.
  explicit ListedProgram(const Start& start);
  ~ListedProgram();
  ListedProgram(const ListedProgram&) = delete;
  ListedProgram& operator=(const ListedProgram&) = delete;

  platform::Process& process() { return process_; }
  // Why the program did not start; empty when it did.
  const platform::Failure& failure() const { return failure_; }
  // Treats the program as the window's end treats it (platform::HangUp with kHangUpGrace).
  void HangUp();
  // Waits for the program to exit and takes it off the list; it is then collected by the caller.
  void Unlist();
  // Unlist, then the exit status as Collect gives it.
  int Finish();

 private:
  platform::Process process_;
  platform::Failure failure_;
  bool listed_ = false;  // from its start until Unlist
};
