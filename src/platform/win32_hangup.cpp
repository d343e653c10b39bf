// What a program's job becomes when the window closes: what shows a window lives on, with its
// whole line of processes; the rest is asked to close as a closed console asks, and after the
// grace ended.
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/processes.hpp"
#include "platform/program_rules.hpp"
#include "platform/win32_internal.hpp"

namespace platform {
namespace {

using Ids = std::set<unsigned long>;

struct WindowOwners {
  Ids programs;  // with a top-level window of their own, shown or hidden
  Ids consoles;  // hosts of a console
};

WindowOwners windowOwners() {
  WindowOwners owners;
  ::EnumWindows(
      [](HWND window, LPARAM found) -> BOOL {
        wchar_t className[256] = {};
        const int length = ::GetClassNameW(window, className, 256);
        const std::string name = Narrow({className, static_cast<std::size_t>(length)});
        DWORD owner = 0;
        if (!::GetWindowThreadProcessId(window, &owner)) return TRUE;
        auto& into = *reinterpret_cast<WindowOwners*>(found);
        if (IsConsoleWindow(name)) into.consoles.insert(owner);
        if (CountsAsProgramWindow(name)) into.programs.insert(owner);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&owners));
  return owners;
}

// Each running process and the one that started it.
std::map<unsigned long, unsigned long> parentsOfAll() {
  std::map<unsigned long, unsigned long> parents;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return parents;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry))
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  ::CloseHandle(snapshot);
  return parents;
}

// A program the close treats: its job, or its process alone when it was started without one.
struct Treated {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
};

// The processes of the treated programs that nothing keeps, and those it keeps (added to `kept`;
// a process once kept stays kept, even should its window go).
Ids unkept(const std::vector<Treated>& treated, Ids& kept) {
  const WindowOwners windowed = windowOwners();
  const std::map<unsigned long, unsigned long> parents = parentsOfAll();
  Ids left;
  for (const Treated& program : treated) {
    std::vector<JobMember> members;
    if (program.job) {
      for (const unsigned long id : ProcessesOfJob(program.job))
        members.push_back({id, parents.contains(id) ? parents.at(id) : 0});
    } else if (::WaitForSingleObject(program.process, 0) == WAIT_TIMEOUT) {
      members.push_back({::GetProcessId(program.process), 0});
    }
    const Ids keep = ProcessesToKeep(members, windowed.programs);
    kept.insert(keep.begin(), keep.end());
    for (const JobMember& member : members)
      if (!kept.contains(member.id) && !windowed.consoles.contains(member.id))
        left.insert(member.id);
  }
  return left;
}

// The treated process of that id, opened with the access, when it is still the one listed (not
// another that has taken its id since); null otherwise. The caller closes it.
HANDLE openTreated(const std::vector<Treated>& treated, unsigned long id, DWORD access) {
  for (const Treated& program : treated) {
    if (!program.job) {
      if (::GetProcessId(program.process) != id) continue;
      HANDLE copy = nullptr;
      ::DuplicateHandle(::GetCurrentProcess(), program.process, ::GetCurrentProcess(), &copy,
                        access, FALSE, 0);
      return copy;
    }
    HANDLE process = ::OpenProcess(access | PROCESS_QUERY_INFORMATION, FALSE, id);
    BOOL inJob = FALSE;
    if (process && ::IsProcessInJob(process, program.job, &inJob) && inJob) return process;
    if (process) ::CloseHandle(process);
  }
  return nullptr;
}

// Attaching to a console is the process's own, one console at a time.
std::mutex& consoleLock() {
  static std::mutex lock;
  return lock;
}

// Closes the consoles the processes run in, as the user closing their windows would: each
// process attached to one gets the console's close event (its handlers and exit routines run, a
// lock file is removed) and then ends. The launcher has no console of its own, so it attaches to
// each in turn to learn its window, and lets go before the close, which reaches only those
// attached. A console that anything else is attached to (a kept process, or one that left the
// job) stays open.
void closeConsolesOf(const Ids& ending) {
  std::lock_guard guard(consoleLock());
  // Attaching may set the standard handles to the console's; they are put back.
  const HANDLE standard[] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                             ::GetStdHandle(STD_ERROR_HANDLE)};
  std::set<HWND> consoles;
  for (const unsigned long id : ending) {
    if (!::AttachConsole(id)) continue;
    DWORD attached[64];
    const DWORD count = ::GetConsoleProcessList(attached, 64);
    bool onlyEnding = count > 0 && count <= 64;
    for (DWORD i = 0; onlyEnding && i < count; ++i)
      onlyEnding = attached[i] == ::GetCurrentProcessId() || ending.contains(attached[i]);
    const HWND console = ::GetConsoleWindow();
    if (console && onlyEnding) consoles.insert(console);
    ::FreeConsole();
  }
  ::SetStdHandle(STD_INPUT_HANDLE, standard[0]);
  ::SetStdHandle(STD_OUTPUT_HANDLE, standard[1]);
  ::SetStdHandle(STD_ERROR_HANDLE, standard[2]);
  for (const HWND console : consoles) ::PostMessageW(console, WM_CLOSE, 0, 0);
}

}  // namespace

void HangUp(const std::vector<const Process*>& programs, std::chrono::milliseconds grace) {
  std::vector<Treated> treated;
  for (const Process* program : programs)
    if (program->group_ || !program->collected_)
      treated.push_back({program->group_, program->process_});
  const std::vector<void*> leftovers = TakeLeftoverJobs();
  for (void* job : leftovers) treated.push_back({job, nullptr});

  Ids kept;
  Ids left = unkept(treated, kept);
  if (!left.empty()) closeConsolesOf(left);
  // The grace: what has closed is gone; what shows a window meanwhile (a program slow to open
  // it) is kept with its line.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = unkept(treated, kept);
  }
  for (const unsigned long id : left) {
    if (HANDLE process = openTreated(treated, id, PROCESS_TERMINATE)) {
      ::TerminateProcess(process, 1);
      ::CloseHandle(process);
    }
  }
  // What is left is kept, and outlives the job's last handle.
  for (const Treated& program : treated)
    if (program.job) SetJobLimits(program.job, false);
  for (void* job : leftovers) CloseJob(job);
}

}  // namespace platform
