#include "running_programs.hpp"

#include <set>

#include "common/thread_annotations.hpp"
#include "kiroapi.hpp"

namespace {

// The programs under way, each with a group of its own.
struct RunningPrograms {
  common::Mutex lock;
  std::set<const platform::Process*> programs GUARDED_BY(lock);
  bool ended GUARDED_BY(lock) = false;
};
RunningPrograms& runningPrograms() {
  static RunningPrograms programs;
  return programs;
}

}  // namespace

ListedProgram::ListedProgram(const Start& start) {
  RunningPrograms& running = runningPrograms();
  common::MutexLock guard(running.lock);
  if (running.ended) {
    failure_ = platform::Failed("the window has closed");
    return;
  }
  platform::Result<platform::Process> started = start();
  if (!started) {
    failure_ = started.error();
    return;
  }
  process_ = std::move(*started);
  listed_ = running.programs.insert(&process_).second;
}

ListedProgram::~ListedProgram() {
  if (!listed_) return;
  process_.EndGroup();
  Finish();
}

void ListedProgram::HangUp() {
  if (listed_) platform::HangUp({&process_}, kHangUpGrace);
}

void ListedProgram::Unlist() {
  if (!listed_) return;
  process_.WaitForExit();
  {
    RunningPrograms& running = runningPrograms();
    common::MutexLock guard(running.lock);
    running.programs.erase(&process_);
  }
  listed_ = false;
}

int ListedProgram::Finish() {
  Unlist();
  return process_.Collect();
}

void EndRunningPrograms() {
  RunningPrograms& running = runningPrograms();
  // Held through the grace: a listed program cannot be collected meanwhile, so its group's id
  // cannot pass to another.
  common::MutexLock guard(running.lock);
  running.ended = true;
  platform::HangUp({running.programs.begin(), running.programs.end()}, kHangUpGrace);
}
