// Kiroapi_run through the launcher and Chromium: results, failures, input, directory, variables,
// time limits and stops, live output, and the settings' lists of what a page may use.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "e2e/running_app.hpp"

namespace fs = std::filesystem;

namespace {

// The most resident memory, in KiB, the launcher may reach while a page follows a program's output
// live, as the README states it.
constexpr long kRunMemoryBoundKiB = 160 * 1024;

// Builds the JSON text of a settled run for comparison as text, so the order of the keys matters.
// The code and signal go in as they are, which is why a signal brings its own quotes and null has
// none; the outputs must be JSON-escaped already. For example, "3", "null", "partial\\n" and ""
// give {"code":3,"signal":null,"stdout":"partial\n","stderr":""}.
std::string result(const std::string& code, const std::string& signal, const std::string& out,
                   const std::string& err) {
  return R"({"code":)" + code + R"(,"signal":)" + signal + R"(,"stdout":")" + out +
         R"(","stderr":")" + err + R"("})";
}

}  // namespace

// A program that started resolves, even with exit code 3 or death by a signal; one that could not
// start, or a malformed call, rejects, and the outcome is then the error's own text.
TEST(ProgramRun, ResultsFailuresInputDirectoryAndVariables) {
  RunningApp app(R"({"port":0,"appid":"run-results"})");
  // Made with WriteFile and not writeScript: the case below needs a file that exists but may not
  // be executed.
  WriteFile(app.dir / "not-executable.sh", "#!/bin/sh\necho no\n");
  fs::create_directories(app.dir / "sub dir");
  ASSERT_TRUE(app.Start()) << app.launcher->Stderr();
  struct Case {
    std::string call, outcome;
  };
  // The cases share one launcher and run in this order. The look at RUN_ADDED must follow the run
  // that was given it, to show that the variable did not stay behind. At the end, Kiroapi_exec
  // answers an empty text for exit code 1 and for a call of eight strings, while Kiroapi_run above
  // takes ten.
  const Case cases[] = {
      {"Kiroapi_run(['sh', '-c', 'echo out; echo err >&2'])",
       result("0", "null", "out\\n", "err\\n")},
      {"Kiroapi_run(['sh', '-c', 'echo partial; exit 3'])", result("3", "null", "partial\\n", "")},
      {"Kiroapi_run(['sh', '-c', 'echo only >&2; exit 1'])", result("1", "null", "", "only\\n")},
      {"Kiroapi_run(['sh', '-c', 'kill -TERM $$'])", result("null", "\"SIGTERM\"", "", "")},
      {"Kiroapi_run(['no-such-tool-here'])",
       "Error: run: no-such-tool-here: no such program on PATH"},
      {"Kiroapi_run(['./not-executable.sh'])",
       "Error: run: ./not-executable.sh: permission denied"},
      {"Kiroapi_run(['./missing.sh'])", "Error: run: ./missing.sh: no such file or directory"},
      // No cap on the number of arguments.
      {"Kiroapi_run(['printf', '%s.', '1', '2', '3', '4', '5', '6', '7', '8'])",
       result("0", "null", "1.2.3.4.5.6.7.8.", "")},
      // Bad calls, each naming the argument.
      {"Kiroapi_run('sh')", "TypeError: run: args must be an array of strings"},
      {"Kiroapi_run([])", "TypeError: run: args must name a program"},
      {"Kiroapi_run(['sh', 1])", "TypeError: run: args[1] must be a string"},
      {"Kiroapi_run(['sh'], 'x')", "TypeError: run: options must be an object"},
      {"Kiroapi_run(['sh'], {timeout: '5'})", "TypeError: run: options.timeout must be a number"},
      {"Kiroapi_run(['sh'], {timeout: -1})",
       "TypeError: run: options.timeout must be a positive number of milliseconds"},
      {"Kiroapi_run(['sh'], {env: {A: 1}})", "TypeError: run: options.env.A must be a string"},
      {"Kiroapi_run(['sh'], {signal: {}})",
       "TypeError: run: options.signal must be an AbortSignal"},
      {"Kiroapi_run(['sh'], {onOutput: 'x'})",
       "TypeError: run: options.onOutput must be a function"},
      // Directory and variables, for this program only.
      {"Kiroapi_run(['sh', '-c', 'basename \"$PWD\"'], {cwd: 'sub dir'})",
       result("0", "null", "sub dir\\n", "")},
      {"Kiroapi_run(['pwd'], {cwd: 'nowhere'})",
       "Error: run: chdir nowhere: no such file or directory"},
      {"Kiroapi_run(['sh', '-c', 'echo \"$RUN_ADDED $HOME\"'], {env: {RUN_ADDED: 'a', HOME: "
       "'/else'}})",
       result("0", "null", "a /else\\n", "")},
      {"Kiroapi_getenv('RUN_ADDED')", "\"\""},
      // Without input, standard input is empty; with it, the program reads it to its end.
      {"Kiroapi_run(['wc', '-c'])", result("0", "null", "0\\n", "")},
      {"Kiroapi_run(['sh', '-c', 'read a; read b; echo $b$a'], {input: 'x\\ny\\n'})",
       result("0", "null", "yx\\n", "")},
      // The exec as it was.
      {"Kiroapi_exec(['sh', '-c', 'echo ran'])", "\"ran\\n\""},
      {"Kiroapi_exec(['sh', '-c', 'echo ran; exit 1'])", "\"\""},
      {"Kiroapi_exec(['sh', '-c', 'echo $#', '1', '2', '3', '4', '5'])", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(app.Run(c.call), c.outcome) << c.call;

  // An input larger than a pipe holds, while the program writes as much back.
  EXPECT_EQ(app.page->Evaluate(R"((async () => {
    const input = Array.from({length: 200000}, (_, i) => 'line ' + i).join('\n');
    const r = await Kiroapi_run(['cat'], {input});
    const upper = await Kiroapi_run(['tr', 'a-z', 'A-Z'], {input});
    return r.stdout === input && upper.stdout === input.toUpperCase() && input.length > 1 << 21;
  })())"),
            boost::json::value(true));
  EXPECT_EQ(app.Close(), 0);
}

// Each way of ending a run is checked from both sides: what the page's promise settles with, and
// whether the processes are gone. The scripts write their process ids into files of the
// application's directory, where the test reads them.
TEST(ProgramRun, TimeLimitsAndStopsEndTheProgramAndWhatItStarted) {
  RunningApp app(R"({"port":0,"appid":"run-stops"})");
  // Deaf to the hang-up, and with a child of its own deaf to it too.
  writeScript(app.dir / "deaf.sh",
              "trap '' HUP\n(trap '' HUP; sleep 600) &\necho $! > deaf-child.pid\necho $$ > "
              "deaf.pid\necho started\nwhile :; do sleep 1; done\n");
  // The word "ready" is printed after both ids are written. The page aborts on seeing it, so the
  // files are complete by the time the test reads them.
  writeScript(app.dir / "parent.sh",
              "sleep 600 &\necho $! > parent-child.pid\necho $$ > parent.pid\necho ready\nwait\n");
  ASSERT_TRUE(app.Start()) << app.launcher->Stderr();

  // The rejection carries the output so far: the joined text is the message, "started" with its
  // newline, an empty stderr, then one settlement and no callback left registered. The limit of
  // 1500 ms must leave the script time to print its line.
  EXPECT_EQ(app.page->Evaluate(R"((async () => {
    let settled = 0;
    const outcome = await Kiroapi_run(['./deaf.sh'], {timeout: 1500}).then(
        () => 'resolved', (e) => [e.message, e.stdout, e.stderr].join('|'));
    settled++;
    return outcome + '|' + settled + '|' + Kiroapi_run.callbacks.size;
  })())"),
            boost::json::value("run: timed out after 1500 ms|started\n||1|0"));
  // Both processes ignore the hang-up, so they end only if something stronger follows it and
  // reaches the child as well as the script.
  for (const char* pid : {"deaf.pid", "deaf-child.pid"}) {
    const int id = std::stoi(ReadFile(app.dir / pid));
    EXPECT_TRUE(ProcessEnds(id)) << pid;
  }

  // A program that closes its outputs and goes on is held to the limit all the same.
  EXPECT_EQ(app.Run("Kiroapi_run(['sh', '-c', 'exec >&- 2>&-; sleep 600'], {timeout: 500})"),
            "Error: run: timed out after 500 ms");

  // Aborted once the program says it is ready: rejected with the signal's reason, once.
  EXPECT_EQ(app.page->Evaluate(R"((async () => {
    const controller = new AbortController();
    const reason = new Error('the user stopped it');
    let outcomes = 0;
    const promise = Kiroapi_run(['./parent.sh'], {signal: controller.signal, onOutput: (s, text) => {
      if (text.includes('ready')) controller.abort(reason);
    }});
    const got = await promise.then(() => 'resolved', (e) => e === reason ? 'reason' : String(e));
    outcomes++;
    controller.abort(new Error('again'));
    await new Promise((resolve) => setTimeout(resolve, 100));
    return got + '|' + outcomes;
  })())"),
            boost::json::value("reason|1"));
  // Neither of these ignores the hang-up. The child is checked too, because ending the shell alone
  // would leave its sleep running for ten minutes.
  for (const char* pid : {"parent.pid", "parent-child.pid"}) {
    const int id = std::stoi(ReadFile(app.dir / pid));
    EXPECT_TRUE(ProcessEnds(id)) << pid;
  }
  // A signal aborted already starts nothing.
  fs::remove(app.dir / "parent.pid");
  EXPECT_EQ(
      app.Run("Kiroapi_run(['./parent.sh'], {signal: AbortSignal.abort(new Error('early'))})"),
      "Error: early");
  // The script writes this file near its start, so its absence after the removal above stands for
  // a program that never ran.
  EXPECT_FALSE(fs::exists(app.dir / "parent.pid"));
  EXPECT_EQ(app.Close(), 0);
}

// Follows a program that prints quickly on one stream and once on the other, and compares what the
// callback got piece by piece with the result at the end.
TEST(ProgramRun, LiveOutputSeesEveryLineInOrderInBatches) {
  RunningApp app(R"({"port":0,"appid":"run-live"})");
  ASSERT_TRUE(app.Start()) << app.launcher->Stderr();
  // The output ends with a newline, so splitting it gives 100001 items, the last one empty. Every
  // piece must end at a line's end, and the joined pieces must equal the result's stdout. Fewer
  // than 10000 pieces for 100000 lines means more than ten lines to a piece on average.
  const boost::json::value seen = app.page->Evaluate(R"((async () => {
    const pieces = {stdout: [], stderr: []};
    let whole = true;
    const r = await Kiroapi_run(['sh', '-c', 'seq 1 100000; echo done >&2'], {onOutput: (stream, text) => {
      pieces[stream].push(text);
      whole = whole && text.endsWith('\n');
    }});
    const lines = pieces.stdout.join('').split('\n');
    let inOrder = lines.length === 100001;
    for (let i = 0; i < 100000 && inOrder; i++) inOrder = lines[i] === String(i + 1);
    return [inOrder, whole, r.stdout === pieces.stdout.join(''), pieces.stderr.join(''),
            pieces.stdout.length < 10000];
  })())");
  EXPECT_EQ(seen, boost::json::parse(R"([true, true, true, "done\n", true])"));
  EXPECT_EQ(app.Close(), 0);
}

TEST(ProgramRun, AHundredMegabytesOfLiveOutputKeepTheLauncherWithinItsBound) {
  RunningApp app(R"({"port":0,"appid":"run-flood"})");
  ASSERT_TRUE(app.Start()) << app.launcher->Stderr();
  // The text is plain ASCII, so its length in the page equals the bytes written. A line has 37
  // bytes with its newline, and 100000000 is no multiple of that: the output ends 26 characters
  // into a line, and this unfinished rest must arrive too. The exit code is that of head, the last
  // in the pipe, however yes ends.
  const boost::json::value seen = app.page->Evaluate(R"((async () => {
    let bytes = 0;
    const r = await Kiroapi_run(['sh', '-c', 'yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 100000000'],
        {onOutput: (stream, text) => { bytes += text.length; }});
    return [bytes, r.code, r.stdout.length];
  })())");
  // The callback sees all 100000000 characters, while the result keeps only 16777216 of them,
  // which is 16 MiB.
  EXPECT_EQ(seen, boost::json::parse("[100000000, 0, 16777216]"));
  // Taken while the launcher still runs, since its process entry is gone after Close. The peak
  // covers the whole run, not just this moment.
  const long peak = PeakResidentKiB(app.launcher->pid());
  std::cout << "launcher's peak resident memory over 100 MB of live output: " << peak / 1024
            << " MiB\n";
  EXPECT_LT(peak, kRunMemoryBoundKiB);
  EXPECT_EQ(app.Close(), 0);
}

// Covers both lists at once: which programs may be started, and which variables the page may read,
// set and list.
TEST(ProgramRun, TheSettingsListsLimitWhatThePageMayRunAndSee) {
  // Kept apart from the application's directory, and declared before the app so that it is removed
  // after the app is gone.
  TempDir base;
  const std::string dir = base / "tools";
  fs::create_directories(dir);
  writeScript(dir + "/allowed.sh", "echo allowed\n");
  writeScript(base / "outside.sh", "echo outside\n");
  // By its name the link lies in the allowed directory, but it leads outside. Its case below
  // passes only -h, so nothing would be deleted even if rm did start.
  fs::create_symlink("/bin/rm", dir + "/link-to-rm");
  // Three kinds of program entry: a bare name, a full path, and a pattern for a directory that is
  // known only at run time and so is spliced into the JSON.
  RunningApp app(R"({"port":0,"appid":"run-lists","programs":["sh","/bin/echo",")" + dir +
                 R"(/*"],"environment":["RUN_*","HOME"]})");
  ASSERT_TRUE(app.Start()) << app.launcher->Stderr();
  struct Case {
    std::string call, outcome;
  };
  // The bare entry sh allows the call by that name but not /bin/sh. The directory pattern does not
  // cover a path that climbs out with "..", nor the link. A refusal rejects Kiroapi_run but gives
  // an empty text from Kiroapi_exec. RUN_SET must be set before the last case, which expects it in
  // the list beside HOME and nothing else.
  const Case cases[] = {
      {"Kiroapi_run(['sh', '-c', 'echo ok'])", result("0", "null", "ok\\n", "")},
      {"Kiroapi_run(['/bin/sh', '-c', 'echo ok'])",
       "Error: run: /bin/sh is not among the programs this application may run"},
      {"Kiroapi_run(['ls'])", "Error: run: ls is not among the programs this application may run"},
      {"Kiroapi_run(['" + dir + "/allowed.sh'])", result("0", "null", "allowed\\n", "")},
      {"Kiroapi_run(['" + dir + "/../outside.sh'])",
       "Error: run: " + dir + "/../outside.sh is not among the programs this application may run"},
      {"Kiroapi_run(['" + dir + "/link-to-rm', '-h'])",
       "Error: run: " + dir + "/link-to-rm is not among the programs this application may run"},
      {"Kiroapi_exec(['/bin/echo', 'x'])", "\"x\\n\""},
      // A path entry matches the path the search finds for a bare name too.
      {"Kiroapi_exec(['echo', 'x'])", "\"x\\n\""},
      {"Kiroapi_exec(['/bin/ls'])", "\"\""},
      // Programs still get the whole environment.
      {"Kiroapi_run(['sh', '-c', 'test -n \"$PATH\" && echo has-path'])",
       result("0", "null", "has-path\\n", "")},
      {"Kiroapi_getenv('PATH')", "\"\""},
      {"Kiroapi_getenv('HOME')", "\"" + app.home.path() + "\""},
      {"Kiroapi_setenv('PATH', '/nowhere')",
       "rejected: setenv: not among the variables this application may use"},
      {"Kiroapi_setenv('RUN_SET', 'yes')", "null"},
      {"Kiroapi_envlist().then((list) => list.map((e) => e.split('=')[0]).sort())",
       R"(["HOME","RUN_SET"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(app.Run(c.call), c.outcome) << c.call;
  // The refusal of /bin/sh in the cases above must also be told on the launcher's stderr, not only
  // to the page.
  EXPECT_NE(app.launcher->Stderr().find("refused to start /bin/sh"), std::string::npos)
      << app.launcher->Stderr();
  EXPECT_EQ(app.Close(), 0);
}
