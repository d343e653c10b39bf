// Kiroapi_choose, Kiroapi_readFile, Kiroapi_writeFile and Kiroapi_open through the launcher and
// Chromium, with a stand-in for the desktop's dialog (zenity) and opener (xdg-open) on PATH; and
// the web's own features the application's origin is granted.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <iterator>
#include <thread>

#include "e2e/running_app.hpp"
#include "http/server.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {

// The stand-in dialog answers with the lines of the answer file joined by the separator it is
// given (a missing file is a cancel), after waiting while the hold file is there; the opener
// records its argument.
struct Desktop {
  // Declared first because the paths below are built from it.
  TempDir bin;
  fs::path answer = bin / "answer", hold = bin / "hold", opened = bin / "opened";

  // Without the dialog only the opener is written, so a search for zenity goes on to the rest of
  // PATH.
  explicit Desktop(bool withDialog) {
    if (withDialog)
      writeScript(bin / "zenity",
                  "sep='|'\nfor a in \"$@\"; do case \"$a\" in --separator=*) "
                  "sep=\"${a#--separator=}\";; esac; done\n"
                  "while [ -e '" +
                      hold.string() +
                      "' ]; do sleep 0.05; done\n"
                      "[ -e '" +
                      answer.string() +
                      "' ] || exit 1\nfirst=1\nwhile IFS= read -r line; do\n"
                      "  if [ $first = 1 ]; then first=0; else printf '%s' \"$sep\"; fi\n"
                      "  printf '%s' \"$line\"\ndone < '" +
                      answer.string() + "'\necho\n");
    // Appends one line per call, so a test can tell from the file both what was opened and how
    // often.
    writeScript(bin / "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  }
  std::map<std::string, std::string> env() const {
    return {{"PATH", bin.path() + ":" + platform::GetEnvOrEmpty("PATH")}};
  }
  // Sets what the next dialog returns, replacing the answer before. Each path ends in a newline,
  // the last one too, because the script's read loop would drop an unfinished line.
  void Answer(const std::vector<std::string>& paths) const {
    std::string lines;
    for (const std::string& path : paths) lines += path + "\n";
    WriteFile(answer, lines);
  }
};

// Gives the text as a JSON string, which serves both as a JavaScript literal inside a call and as
// the expected form of a string result.
std::string quoted(const std::string& text) {
  return boost::json::serialize(boost::json::value(text));
}

// The outcome expected for a path outside both the user's choices and the files list. The path
// appears as the page passed it, with ".." or a link's name unresolved.
std::string notChosen(const std::string& path) {
  return "rejected: " + path +
         " was not chosen by the user and is not among the files this application may use";
}

}  // namespace

// Permissions build up as the test goes: first the files list alone, then one.txt, then the whole
// folder, then a path from a save dialog. The order matters, since the refusals at the start hold
// only while nothing has been chosen.
TEST(FileFunctions, ChosenFilesAndFoldersAndTheFilesListAreAllThePageReaches) {
  RunningApp app(R"({"port":0,"appid":"files-reach","files":["~/listed/**"]})");
  const Desktop desktop(true);
  const fs::path root = app.dir / "data";
  fs::create_directories(root / "folder/sub");
  WriteFile(root / "one.txt", "first text");
  WriteFile(root / "folder/inner.txt", "inside");
  WriteFile(root / "folder/sub/deep.txt", "deeper");
  WriteFile(root / "secret.txt", "not for the page");
  // A link inside the folder to a file outside it: choosing the folder must not open a way to its
  // target.
  fs::create_symlink(root / "secret.txt", root / "folder/out-link");
  fs::create_directories(app.home / "listed/more");
  fs::create_directories(app.home / "unlisted");
  WriteFile(app.home / "listed/more/l.md", "listed");
  WriteFile(app.home / "unlisted/u.md", "unlisted");
  const std::string one = root / "one.txt", folder = root / "folder";
  ASSERT_TRUE(app.Start(desktop.env())) << app.launcher->Stderr();

  // Before any choice, nothing outside the list.
  EXPECT_EQ(app.Run("Kiroapi_readFile(" + quoted(one) + ")"), notChosen(one));
  desktop.Answer({one});
  EXPECT_EQ(app.Run("Kiroapi_choose({title: 'Open a note', filters: [{name: 'Notes', patterns: "
                    "['*.txt']}]})"),
            "[" + quoted(one) + "]");
  EXPECT_EQ(app.Run("Kiroapi_readFile(" + quoted(one) + ")"), quoted("first text"));
  EXPECT_EQ(app.Run("Kiroapi_writeFile(" + quoted(one) + ", 'second text')"), "null");
  // Checked on disk, so the test does not rely on the page's own reading of what it wrote.
  EXPECT_EQ(ReadFile(root / "one.txt"), "second text");
  EXPECT_EQ(app.Run("Kiroapi_open(" + quoted(one) + ")"), "null");
  // The whole file is compared: one line means the opener ran once, with the chosen path
  // unchanged.
  EXPECT_EQ(ReadFile(desktop.opened), one + "\n");
  // A cancel gives no paths and adds none.
  fs::remove(desktop.answer);
  // With the answer file gone the dialog exits with 1, and the call resolves to an empty list
  // where it might have been rejected.
  EXPECT_EQ(app.Run("Kiroapi_choose({mode: 'folder'})"), "[]");
  EXPECT_EQ(app.Run("Kiroapi_readFile(" + quoted(folder + "/inner.txt") + ")"),
            notChosen(folder + "/inner.txt"));

  desktop.Answer({folder});
  // The same folder whose file was refused after the cancel is now chosen, which covers the files
  // below it, including ones not made yet.
  EXPECT_EQ(app.Run("Kiroapi_choose({mode: 'folder'})"), "[" + quoted(folder) + "]");
  struct Case {
    std::string call, outcome;
  };
  const std::string secret = root / "secret.txt";
  // The cases run in order on one page, and some lean on earlier ones: new.txt is written before
  // it is read. A missing file and a folder inside the chosen one give the file system's error,
  // not the refusal, as the path itself was allowed.
  const Case cases[] = {
      {"Kiroapi_readFile(" + quoted(folder + "/inner.txt") + ")", quoted("inside")},
      {"Kiroapi_readFile(" + quoted(folder + "/sub/deep.txt") + ")", quoted("deeper")},
      {"Kiroapi_writeFile(" + quoted(folder + "/new.txt") + ", 'made')", "null"},
      {"Kiroapi_readFile(" + quoted(folder + "/new.txt") + ")", quoted("made")},
      {"Kiroapi_readFile(" + quoted(folder + "/missing.txt") + ")",
       "rejected: open " + folder + "/missing.txt: no such file or directory"},
      {"Kiroapi_readFile(" + quoted(folder + "/sub") + ")",
       "rejected: open " + folder + "/sub: is a directory"},
      // Out of the folder: never chosen, a link leading out, "..".
      {"Kiroapi_readFile(" + quoted(secret) + ")", notChosen(secret)},
      {"Kiroapi_readFile(" + quoted(folder + "/out-link") + ")", notChosen(folder + "/out-link")},
      {"Kiroapi_writeFile(" + quoted(folder + "/out-link") + ", 'x')",
       notChosen(folder + "/out-link")},
      {"Kiroapi_readFile(" + quoted(folder + "/../secret.txt") + ")",
       notChosen(folder + "/../secret.txt")},
      {"Kiroapi_open(" + quoted(secret) + ")", notChosen(secret)},
      // The files list, "~" the home.
      {"Kiroapi_readFile(" + quoted(app.home / "listed/more/l.md") + ")", quoted("listed")},
      {"Kiroapi_readFile(" + quoted(app.home / "unlisted/u.md") + ")",
       notChosen(app.home / "unlisted/u.md")},
      // Bad calls.
      {"Kiroapi_readFile(1)", "rejected: readFile: path must be a string"},
      {"Kiroapi_readFile(" + quoted(one) + ", {encoding: 'latin1'})",
       "rejected: readFile: options.encoding must be \"utf8\" or \"base64\""},
      {"Kiroapi_writeFile(" + quoted(one) + ", '%%', {encoding: 'base64'})",
       "rejected: writeFile: data is not base64"},
      {"Kiroapi_choose({mode: 'move'})",
       "rejected: choose: options.mode must be \"open\", \"save\" or \"folder\""},
      // The seven functions answer as before.
      {"Kiroapi_save('n', 'v').then(() => Kiroapi_load('n'))", quoted("v")},
  };
  for (const Case& c : cases) EXPECT_EQ(app.Run(c.call), c.outcome) << c.call;
  // The refused write through out-link must neither have changed the link's target nor, as the
  // next check shows, have put a plain file in the link's place.
  EXPECT_EQ(ReadFile(root / "secret.txt"), "not for the page");
  EXPECT_TRUE(fs::is_symlink(root / "folder/out-link"));
  // A refusal is also written to the launcher's log, not just returned to the page.
  EXPECT_NE(app.launcher->Stderr().find(secret + " was not chosen by the user"), std::string::npos);

  // Every byte value, there and back in base64.
  EXPECT_EQ(app.page->Evaluate(R"((async () => {
    const bytes = Uint8Array.from({length: 256}, (_, i) => i);
    const sent = btoa(String.fromCharCode(...bytes));
    await Kiroapi_writeFile()" +
                               quoted(folder + "/bytes.bin") +
                               R"(, sent, {encoding: 'base64'});
    return await Kiroapi_readFile()" +
                               quoted(folder + "/bytes.bin") +
                               R"(, {encoding: 'base64'}) === sent;
  })())"),
            boost::json::value(true));
  // Compares the file itself with the 256 bytes, since matching mistakes in decoding and encoding
  // would cancel out in the round trip above.
  std::string every;
  for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
  EXPECT_EQ(ReadFile(root / "folder/bytes.bin"), every);
  // Invalid UTF-8 reads as U+FFFD.
  WriteFile(root / "folder/latin1.txt", "caf\xE9");
  // The byte E9 opens a three-byte UTF-8 sequence that never follows, so it is replaced by one
  // U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(app.Run("Kiroapi_readFile(" + quoted(folder + "/latin1.txt") + ")"),
            quoted("caf\xEF\xBF\xBD"));

  // A save dialog's path may not exist yet.
  const std::string saved = root / "saved.md";
  // Nothing has created saved.md so far; the write below does, allowed by the choice alone.
  desktop.Answer({saved});
  EXPECT_EQ(app.Run("Kiroapi_choose({mode: 'save', suggestedName: 'saved.md'})"),
            "[" + quoted(saved) + "]");
  EXPECT_EQ(app.Run("Kiroapi_writeFile(" + quoted(saved) + ", 'new file')"), "null");
  EXPECT_EQ(ReadFile(root / "saved.md"), "new file");
  EXPECT_EQ(app.Close(), 0);
}

// Covers a write the file system refuses, a write too large to send and two dialogs at once. The
// old file's text and the folder's contents are checked after both writes.
TEST(FileFunctions, FailedWritesLeaveTheOldFileAndDialogsComeOneAtATime) {
  RunningApp app(R"({"port":0,"appid":"files-failures"})");
  const Desktop desktop(true);
  const fs::path locked = app.dir / "locked";
  fs::create_directories(locked);
  WriteFile(locked / "old.txt", "old text");
  ASSERT_TRUE(app.Start(desktop.env())) << app.launcher->Stderr();
  const std::string old = locked / "old.txt";
  desktop.Answer({old});
  // Must succeed, or the writes below would be refused for not being chosen and prove nothing
  // about failures.
  ASSERT_EQ(app.Run("Kiroapi_choose()"), "[" + quoted(old) + "]");

  // A folder where no new file can be made, even by root: the write fails before the old file is
  // touched.
  ASSERT_EQ(std::system(("chattr +i '" + locked.string() + "'").c_str()), 0);
  const std::string refused = app.Run("Kiroapi_writeFile(" + quoted(old) + ", 'new text')");
  // Cleared before the result is checked, because the temporary folder cannot be deleted while the
  // flag is set.
  std::system(("chattr -i '" + locked.string() + "'").c_str());
  EXPECT_EQ(refused, "rejected: open " + old + ": operation not permitted");
  // Too large to carry: refused in the page.
  EXPECT_EQ(app.page->Evaluate("Kiroapi_writeFile(" + quoted(old) +
                               ", 'x'.repeat(9 * 1024 * 1024)).then(() => 'written', (e) => "
                               "String(e).startsWith('call too large to carry'))"),
            boost::json::value(true));
  EXPECT_EQ(ReadFile(locked / "old.txt"), "old text");
  // One entry, old.txt, means that neither failed write left a partial file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);

  // A second dialog while one is open is refused at once; the first then answers.
  WriteFile(desktop.hold, "");
  // The promise is kept in window.first, and the closing "true" is the expression's value, so
  // Evaluate does not wait for a dialog that is being held open.
  app.page->Evaluate("window.first = Kiroapi_choose({multiple: true}); true");
  EXPECT_EQ(app.Run("Kiroapi_choose()"),
            "rejected: choose: a dialog is open in this window already");
  // Written before the hold file goes, because the script reads the answer as soon as it is
  // released and could otherwise return the single path from before. The two paths also test that
  // the separator is split back into a list.
  desktop.Answer({old, app.dir / "webapp/index.json"});
  fs::remove(desktop.hold);
  EXPECT_EQ(app.Run("window.first"),
            "[" + quoted(old) + "," + quoted(app.dir / "webapp/index.json") + "]");
  EXPECT_EQ(app.Close(), 0);
}

// Covers a desktop with an opener but no file dialog: choosing fails with advice, while opening
// still works.
TEST(FileFunctions, WithoutADialogChooseSaysWhatToInstall) {
  // The launcher's PATH still includes the machine's own folders, so an installed zenity would be
  // found and a real dialog would open.
  if (!platform::FindProgram("zenity").empty()) GTEST_SKIP() << "zenity is installed here";
  RunningApp app(R"({"port":0,"appid":"files-no-dialog"})");
  const Desktop desktop(false);
  ASSERT_TRUE(app.Start(desktop.env())) << app.launcher->Stderr();
  EXPECT_EQ(app.Run("Kiroapi_choose()"),
            "rejected: choose: no file dialog on this desktop (install zenity)");
  // A web address needs no earlier choice, unlike a file's path, and its query must reach the
  // opener intact.
  EXPECT_EQ(app.Run("Kiroapi_open('https://example.com/a?b')"), "null");
  EXPECT_EQ(ReadFile(desktop.opened), "https://example.com/a?b\n");
  EXPECT_EQ(app.Close(), 0);
}

// Checks the granted features on the application's page first, then moves the driver to a page of
// another origin in the same browser, where the same questions must get other answers.
TEST(FileFunctions, TheApplicationsOriginAloneHasTheClipboardAndNotificationsWithoutAsking) {
  RunningApp app(R"({"port":0,"appid":"files-permissions"})");
  ASSERT_TRUE(app.Start()) << app.launcher->Stderr();
  // The permission is a plain string, wrapped so that Run is given a promise here as in the other
  // calls.
  EXPECT_EQ(app.Run("Promise.resolve(Notification.permission)"), quoted("granted"));
  EXPECT_EQ(app.Run("navigator.permissions.query({name: 'clipboard-read'}).then((s) => s.state)"),
            quoted("granted"));
  // Goes through the clipboard with a character outside ASCII: the page's U+00E9 must come back as
  // the UTF-8 bytes C3 A9.
  EXPECT_EQ(app.Run("navigator.clipboard.writeText('from the page \\u00e9').then(() => "
                    "navigator.clipboard.readText())"),
            quoted("from the page \xC3\xA9"));
  EXPECT_EQ(app.Run("Promise.resolve(new Notification('Saved').constructor.name)"),
            quoted("Notification"));

  // A page of another origin in the same browser is granted nothing.
  platform::Result<platform::Listener> listening = platform::ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(listening) << listening.error().Message();
  // Port 0 lets the system pick a free port, so the address is read from the listener, and before
  // the listener moves into the thread. The host may be the same as the application's: a different
  // port is enough to make another origin.
  const std::string elsewhere = "http://" + listening->LocalAddress() + "/";
  // Serves beside the test on a detached thread that is not waited for. The lambda is mutable
  // because it moves the listener out of its own capture.
  std::thread([listener = std::move(*listening)]() mutable {
    http::Serve(
        std::move(listener),
        [](http::Response& response, const http::Request&) {
          response.Set("Content-Type", "text/html; charset=utf-8");
          response.SetText("<!doctype html><title>elsewhere</title>");
        },
        1);
  }).detach();
  app.page->DriveNewPage(elsewhere);
  // Both conditions are needed: a new tab's blank first page can be complete already, and its
  // permissions would say nothing about this origin.
  ASSERT_TRUE(app.page->WaitUntil("location.href === " + quoted(elsewhere) +
                                  " && document.readyState === 'complete'"));
  const std::string permission =
      std::string(app.page->Evaluate("Notification.permission").as_string());
  // Browsers may report an origin that was never asked about as either value; what counts is that
  // it is not "granted".
  EXPECT_TRUE(permission == "default" || permission == "denied") << permission;
  // "prompt" means the user would still be asked, so the application's grant has not spread to
  // this origin.
  EXPECT_EQ(app.page->Evaluate("navigator.permissions.query({name: 'clipboard-read'})"
                               ".then((s) => s.state)"),
            boost::json::value("prompt"));
  EXPECT_EQ(app.Close(), 0);
}
