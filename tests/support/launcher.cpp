/*
 * Starts the launcher, or another program, as a child process and lets tests watch it from
 * outside. Its output goes to files that the waiting helpers read again and again until a text
 * appears, and its process data comes from /proc. Each child leads a process group of its own, so
 * destroying the ChildProcess also ends what it started in that group.
 */
#include "support/launcher.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <grp.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/pace.hpp"

extern char** environ;

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingDir,
                           const std::map<std::string, std::string>& env, ChildStreams streams) {
  // Inherited variables named in env are left out here and added again below only if their value
  // is not empty, so an empty value removes a variable.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!env.count(name)) environment.push_back(text);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) environment.push_back(name + "=" + value);
  // The pointers reach into the strings, so each string vector must be complete before its
  // pointers are taken; growing it later would leave them dangling.
  std::vector<char*> envp, argv;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  for (auto& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = outputDir_ / "stdout", err = outputDir_ / "stderr";
  // A descriptor passed in replaces the output file, and Stdout() then has nothing from this child
  // to read.
  if (streams.out >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (streams.err >= 0)
    posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which the
  // destructor relies on when it signals -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  const int rc =
      posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

// A child not yet waited for is killed with its group and then reaped, so no zombie stays behind.
ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(-pid_, SIGKILL);
    WaitExit(std::chrono::seconds(10));
  } else {
    ::kill(-pid_, SIGKILL);  // whatever the launcher left running in its group
  }
}

std::string ChildProcess::Stdout() const {
  return ReadFile(outputDir_ / "stdout");
}
std::string ChildProcess::Stderr() const {
  return ReadFile(outputDir_ / "stderr");
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit,
               std::chrono::milliseconds pause) {
  // The condition is tested before the clock, so it is checked at least once even with a limit of
  // zero.
  const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

bool ChildProcess::WaitForStdout(const std::string& text, std::chrono::seconds limit) {
  return WaitUntil([&] { return Stdout().find(text) != std::string::npos; }, limit);
}

bool ChildProcess::WaitForStderr(const std::string& text, std::chrono::seconds limit) {
  return WaitUntil([&] { return Stderr().find(text) != std::string::npos; }, limit);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::seconds limit) {
  // A process can be reaped only once, so the first result is kept and returned to later callers.
  if (status_) return status_;
  WaitUntil(
      [&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Death by a signal is reported as a shell does it: SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      limit);
  return status_;
}

int ChildProcess::FirstChild() const {
  const std::string self = std::to_string(pid_);
  const std::string children = ReadFile("/proc/" + self + "/task/" + self + "/children");
  // The file lists ids separated by spaces, and stoi stops after the first; no child gives 0.
  return children.empty() ? 0 : std::stoi(children);
}

// Signals the process alone, not its group, so children it started keep running and a test can
// watch what becomes of them. The status is still to be collected by WaitExit.
void ChildProcess::Kill() {
  ::kill(pid_, SIGKILL);
}

std::map<std::string, std::string> WithFakeBrowser(std::map<std::string, std::string> env) {
  // A variable given as empty counts as given, so a test can have it removed from the child's
  // environment instead of getting the default.
  if (!env.count("VELMORA_BROWSER")) env["VELMORA_BROWSER"] = FAKE_BROWSER_BINARY;
  // Launchers that a test kills leave their profile directories here, not in the system's.
  static TempDir profiles;
  if (!env.count("TMPDIR")) env["TMPDIR"] = profiles.path();
  // Texts saved without HOMEPATH go under the home: a test's, never the account's own.
  static TempDir home;
  if (!env.count("HOME")) env["HOME"] = home.path();
  return env;
}

ChildProcess StartLauncher(const std::string& workingDir, std::map<std::string, std::string> env) {
  return ChildProcess(VELMORA_BINARY, {}, workingDir, WithFakeBrowser(std::move(env)));
}

int ServerPort(ChildProcess& launcher) {
  // The pattern includes the line's end, so a half-written line cannot yield a port cut short,
  // such as 80 for 8080.
  static const std::regex kLine(R"(\[Server\] http://127\.0\.0\.1:(\d+)\n)");
  std::smatch match;
  // The match refers into this string, so it is declared outside the lambda and must outlive the
  // use of match below.
  std::string out;
  const bool found = WaitUntil(
      [&] {
        out = launcher.Stdout();
        return std::regex_search(out, match, kLine);
      },
      std::chrono::seconds(20));
  return found ? std::stoi(match[1].str()) : 0;
}

// The check runs in a forked child, so its changes to variables are lost and only its verdict
// returns, as the exit code. Failing to drop the rights exits with 2 and thus also counts as
// false.
bool AsNobody(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool ProcessEnds(int pid) {
  // 250 rounds of 20 ms give the process about five seconds.
  for (int i = 0; i < 250; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string state;
    // Skips past the command name, which may hold spaces, to the state letter: "12 (name) S 1"
    // gives "S". A zombie, "Z", has ended and merely waits to be reaped.
    if (!stat || !(stat.ignore(4096, ')') >> state) || state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

long PeakResidentKiB(int pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  // The label is six characters long; stol skips the blanks after it and stops at the unit. A
  // process that is gone gives 0.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
