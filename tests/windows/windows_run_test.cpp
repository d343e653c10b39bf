// A page's program runs on Windows: the program's exit code and its two outputs apart, input fed
// while the outputs are read, its own directory and variables, and the ends a run can come to
// early (its deadline, a stop from another thread), and output held while the page may not take it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include "platform/platform.hpp"
#include "platform/program_run.hpp"
#include "support/pace.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::OutputStream;
using platform::PumpEnd;

std::string standin() {
  return platform::JoinPath({platform::DirectoryPart(platform::ExecutablePath()), "standin.exe"});
}

platform::ProgramRunRequest standinRun(std::vector<std::string> arguments) {
  platform::ProgramRunRequest request;
  request.program = standin();
  request.argv = {request.program};
  request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
  return request;
}

struct Ran {
  PumpEnd end = PumpEnd::Failed;
  std::string output, errors;
  platform::ProgramExit exit;
};

// Starts the run, pumps it to its end and collects it; a run that did not end by itself is ended
// as the page's run ends it, with its job.
Ran runToEnd(const platform::ProgramRunRequest& request, std::string_view input = {},
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
  platform::Result<platform::Process> program = platform::StartProgramRun(request);
  EXPECT_TRUE(program) << program.error().Message();
  Ran ran;
  if (!program) return ran;
  platform::RunControl control;
  platform::PumpHandlers handlers;
  handlers.output = [&](OutputStream stream, std::string_view bytes) {
    (stream == OutputStream::Output ? ran.output : ran.errors) += bytes;
  };
  handlers.quiet = [] {};
  handlers.mayRead = [] { return true; };
  ran.end = platform::ProgramPump::Run(*program, input, deadline, control, handlers);
  if (ran.end != PumpEnd::OutputsEnded) program->EndGroup();
  ran.exit = platform::CollectExit(*program);
  return ran;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::replace(text.begin(), text.end(), '/', '\\');
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

TEST(WindowsRun, GivesTheExitCodeAndTheTwoOutputsApart) {
  for (const int code : {0, 3, 255, 70000}) {
    const Ran ran = runToEnd(standinRun({"streams", std::to_string(code)}));
    EXPECT_EQ(ran.end, PumpEnd::OutputsEnded);
    EXPECT_EQ(ran.output, "to output");
    EXPECT_EQ(ran.errors, "to errors");
    EXPECT_EQ(ran.exit.code, code);
    EXPECT_EQ(ran.exit.signal, "");
  }
}

TEST(WindowsRun, InputLargerThanThePipesComesBackWhole) {
  // Every byte value, line ends and NULs among them, so no translation can pass unseen.
  std::string input(1 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<char>((i * 7 + i / 251) % 256);
  platform::ProgramRunRequest request = standinRun({"echo"});
  request.feedsInput = true;
  const Ran ran = runToEnd(request, input);
  EXPECT_EQ(ran.end, PumpEnd::OutputsEnded);
  EXPECT_EQ(ran.exit.code, 0);
  ASSERT_EQ(ran.output.size(), input.size());
  EXPECT_TRUE(ran.output == input);
  // Without input fed, standard input is the null device: it ends at once.
  const Ran unfed = runToEnd(standinRun({"echo"}));
  EXPECT_EQ(unfed.exit.code, 0);
  EXPECT_EQ(unfed.output, "");
}

TEST(WindowsRun, RunsInItsDirectoryWithItsVariablesLaidOverTheLaunchers) {
  TempDir dir;
  platform::ProgramRunRequest where = standinRun({"where"});
  where.workingDirectory = dir.path();
  EXPECT_EQ(lowered(runToEnd(where).output), lowered(dir.path()));

  ASSERT_TRUE(platform::SetEnv("Velmora_Run_Replaced", "launcher's"));
  ASSERT_TRUE(platform::SetEnv("Velmora_Run_Kept", "kept"));
  struct Case {
    std::string name;
    std::string expected;  // every entry of that name, in any case, that the program sees
  } cases[] = {
      {"VELMORA_RUN_REPLACED", "VELMORA_RUN_REPLACED=run's\n"},
      {"velmora_run_added", "velmora_run_added=new\n"},
      {"Velmora_Run_Kept", "Velmora_Run_Kept=kept\n"},
  };
  platform::ProgramRunRequest request;
  for (const Case& entry : cases) {
    request = standinRun({"variable", entry.name});
    request.variables = {{"VELMORA_RUN_REPLACED", "run's"}, {"velmora_run_added", "new"}};
    EXPECT_EQ(runToEnd(request).output, entry.expected) << entry.name;
  }
  // The launcher's own environment is untouched.
  EXPECT_EQ(platform::GetEnvOrEmpty("Velmora_Run_Replaced"), "launcher's");
  EXPECT_EQ(runToEnd(standinRun({"variable", "velmora_run_replaced"})).output,
            "Velmora_Run_Replaced=launcher's\n");
}

TEST(WindowsRun, AFailedStartNamesItsStep) {
  TempDir dir;
  platform::ProgramRunRequest request = standinRun({"echo"});
  request.workingDirectory = dir / "missing";
  platform::Result<platform::Process> started = platform::StartProgramRun(request);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message().rfind("chdir " + request.workingDirectory + ": ", 0), 0u)
      << started.error().Message();
  request.workingDirectory.clear();
  request.program = dir / "missing.exe";
  started = platform::StartProgramRun(request);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message().rfind("fork/exec " + request.program + ": ", 0), 0u)
      << started.error().Message();
}

TEST(WindowsRun, ADeadlineEndsTheWaitForAProgramThatDoesNotEnd) {
  // Long enough for the stand-in to start and say it is ready on a busy machine; it never ends.
  const Ran ran = runToEnd(standinRun({"chatter"}), {},
                           std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(2)));
  EXPECT_EQ(ran.end, PumpEnd::TimedOut);
  EXPECT_EQ(ran.output, "ready\n");
  // Ended with its job.
  EXPECT_EQ(ran.exit.code, 1);
}

TEST(WindowsRun, AStopFromAnotherThreadEndsThePump) {
  platform::Result<platform::Process> program = platform::StartProgramRun(standinRun({"chatter"}));
  ASSERT_TRUE(program) << program.error().Message();
  platform::RunControl control;
  std::atomic<bool> ready{false};
  platform::PumpHandlers handlers;
  handlers.output = [&](OutputStream, std::string_view) { ready = true; };
  handlers.quiet = [] {};
  handlers.mayRead = [] { return true; };
  // The pump waits with no deadline on a program that writes nothing more: only the stop can
  // end it.
  std::thread stopper([&] {
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    control.Stop();
  });
  EXPECT_EQ(platform::ProgramPump::Run(*program, {}, std::nullopt, control, handlers),
            PumpEnd::Stopped);
  stopper.join();
  program->EndGroup();
  EXPECT_EQ(platform::CollectExit(*program).code, 1);
}

TEST(WindowsRun, OutputWaitsUnreadWhileThePageMayNotTakeIt) {
  constexpr std::size_t kWritten = 4 << 20;  // far more than the pipe holds
  platform::ProgramRunRequest request;
  request.program = platform::ExecutablePath();
  request.argv = {request.program, "--write", std::to_string(kWritten)};
  platform::Result<platform::Process> program = platform::StartProgramRun(request);
  ASSERT_TRUE(program) << program.error().Message();
  platform::RunControl control;
  std::atomic<bool> allowed{false};
  std::atomic<std::size_t> taken{0}, takenWhileHeld{0};
  platform::PumpHandlers handlers;
  handlers.output = [&](OutputStream, std::string_view bytes) {
    taken += bytes.size();
    if (!allowed) takenWhileHeld += bytes.size();
  };
  handlers.quiet = [] {};
  handlers.mayRead = [&] { return allowed.load(); };
  std::thread releaser([&] {
    // However long the hold, nothing may be handed on during it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(taken.load(), 0u);
    allowed = true;
    control.Wake();
  });
  EXPECT_EQ(platform::ProgramPump::Run(*program, {}, std::nullopt, control, handlers),
            PumpEnd::OutputsEnded);
  releaser.join();
  EXPECT_EQ(takenWhileHeld.load(), 0u);
  EXPECT_EQ(taken.load(), kWritten);
  EXPECT_EQ(platform::CollectExit(*program).code, 0);
}

}  // namespace
