// The demo application in the real app window, driven as a user drives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "e2e/page_driver.hpp"
#include "e2e/running_app.hpp"
#include "e2e/virtual_display.hpp"
#include "kiroapi_run.hpp"
#include "platform/platform.hpp"
#include "support/launcher.hpp"

namespace fs = std::filesystem;

namespace {

// The functions a velmora.d.ts declares.
std::set<std::string> declaredIn(const std::string& types) {
  static const std::regex kDeclaration(R"(declare function (\w+)\()");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(types.begin(), types.end(), kDeclaration);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

}  // namespace

TEST(Demo, NotesCommandsAndEnvironmentWorkInTheWindow) {
  TempDir app, home, tmp;
  fs::copy(std::string(TESTS_SOURCE_DIR) + "/../examples/webapp", app / "webapp",
           fs::copy_options::recursive);
  // A port of the system's choosing, so the demo's default cannot collide with another run.
  WriteFile(app / "webapp/index.json",
            R"({"title":"Velmora Notes","appid":"velmora-demo","port":0})");
  // The desktop's dialog chooses the file the answer names; its opener records what it is given.
  TempDir desktop;
  WriteFile(desktop / "letter.txt", "Dear reader,");
  writeScript(desktop / "zenity", "cat '" + desktop / "answer" + "'\n");
  writeScript(desktop / "xdg-open", "printf '%s\\n' \"$1\" > '" + desktop / "opened" + "'\n");
  WriteFile(desktop / "answer", desktop / "letter.txt");
  ChildProcess launcher(VELMORA_BINARY, {}, app.path(),
                        {{"PATH", desktop.path() + ":" + platform::GetEnvOrEmpty("PATH")},
                         {"DISPLAY", TestDisplay()},
                         {"HOME", home.path()},
                         {"HOMEPATH", home.path()},
                         {"TMPDIR", tmp.path()},
                         {"VELMORA_BROWSER", DriveableBrowser(tmp.path())}});
  const std::string window = AppWindow();
  ASSERT_FALSE(window.empty()) << launcher.Stderr();
  const std::vector<std::string> profiles = ProfilesIn(tmp.path());
  ASSERT_EQ(profiles.size(), 1u);
  PageDriver page(tmp / profiles.front());
  const auto text = [&](const std::string& selector) {
    return "document.querySelector('" + selector + "')";
  };
  ASSERT_TRUE(page.WaitUntil(text("#status") + ".textContent.startsWith('Ready')"));

  // Save a note in the editor and see it in the list, confirmed through the form API too.
  page.Type("#note-name", "groceries");
  page.Type("#note-text", "milk & <eggs>");
  page.Click("#save-note");
  ASSERT_TRUE(page.WaitUntil(text("#note-list li") + "?.textContent === 'groceries'"));
  EXPECT_TRUE(page.WaitUntil(text("#status") + ".textContent.includes('/api sees 13 characters')"));
  EXPECT_EQ(ReadFile(home / ".velmora/velmora-demo/groceries"), "milk & <eggs>");

  // Start afresh, then load it back from the list.
  page.Click("#new-note");
  ASSERT_TRUE(page.WaitUntil(text("#note-text") + ".value === ''"));
  page.Click("#note-list li");
  EXPECT_TRUE(page.WaitUntil(text("#note-text") + ".value === 'milk & <eggs>'"));

  // Open a file from disk, edit it, save it, and open it in its program.
  page.Click("#file-open");
  ASSERT_TRUE(page.WaitUntil(text("#note-text") + ".value === 'Dear reader,'"));
  page.Type("#note-text", "Dear reader, hello.");
  page.Click("#file-save");
  EXPECT_TRUE(page.WaitUntil(text("#status") + ".textContent.startsWith('Saved /')"));
  EXPECT_EQ(ReadFile(desktop / "letter.txt"), "Dear reader, hello.");
  page.Click("#file-show");
  EXPECT_TRUE(page.WaitUntil(text("#status") + ".textContent.endsWith('in its program.')"));
  EXPECT_EQ(ReadFile(desktop / "opened"), desktop / "letter.txt" + "\n");

  // Run a command and see its output.
  page.Click("[data-panel=commands]");
  page.Type("#program", "echo");
  page.Type("#arguments", "hello \"big world\"");
  page.Click("#command-form button");
  EXPECT_TRUE(page.WaitUntil(text("#command-output") + ".textContent === 'hello big world\\n'"));
  // A program that waits shows what it wrote at once, and its Stop button ends it.
  page.Type("#program", "sh");
  page.Type("#arguments", "-c \"echo waiting; sleep 600\"");
  page.Click("#command-run");
  EXPECT_TRUE(page.WaitUntil(text("#command-output") + ".textContent === 'waiting\\n'"));
  page.Click("#command-stop");
  EXPECT_TRUE(page.WaitUntil(text("#status") + ".textContent === 'Stopped.'"));

  // Set an environment variable and read it back.
  page.Click("[data-panel=environment]");
  page.Type("#env-name", "VELMORA_DEMO");
  page.Type("#env-value", "42");
  page.Click("#env-set");
  EXPECT_TRUE(
      page.WaitUntil("[...document.querySelectorAll('#env-list li')]"
                     ".some((li) => li.textContent === 'VELMORA_DEMO=42')"));
  page.Type("#env-value", "");
  page.Click("#env-get");
  EXPECT_TRUE(page.WaitUntil(text("#env-value") + ".value === '42'"));

  CloseLikeAUser(window);
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(ProfilesIn(tmp.path()), std::vector<std::string>{});
}

TEST(Demo, EveryFunctionThePageIsGivenIsDeclaredForEditors) {
  TempDir app, home, tmp, types;
  fs::copy(std::string(TESTS_SOURCE_DIR) + "/../examples/webapp", app / "webapp",
           fs::copy_options::recursive);
  WriteFile(app / "webapp/index.json", R"({"appid":"velmora-demo","port":0})");
  ChildProcess writer(VELMORA_BINARY, {"--types", types.path()}, types.path(), {});
  ASSERT_EQ(writer.WaitExit(), 0) << writer.Stderr();
  const std::set<std::string> declared = declaredIn(ReadFile(types / "velmora.d.ts"));

  ChildProcess launcher(VELMORA_BINARY, {}, app.path(),
                        {{"DISPLAY", TestDisplay()},
                         {"HOME", home.path()},
                         {"HOMEPATH", home.path()},
                         {"TMPDIR", tmp.path()},
                         {"VELMORA_BROWSER", DriveableBrowser(tmp.path())}});
  const std::string window = AppWindow();
  ASSERT_FALSE(window.empty()) << launcher.Stderr();
  const std::vector<std::string> profiles = ProfilesIn(tmp.path());
  ASSERT_EQ(profiles.size(), 1u);
  PageDriver page(tmp / profiles.front());
  // The page's first script finds every function in place; the demo says so once it has run.
  ASSERT_TRUE(page.WaitUntil("document.querySelector('#status').textContent !== 'Starting…'"));
  // Every function the launcher put in the page, hidden ones included.
  const boost::json::value names = page.Evaluate(
      "Object.getOwnPropertyNames(globalThis).filter((n) => "
      "n.startsWith('Kiroapi_') && typeof globalThis[n] === 'function')");
  std::set<std::string> given;
  for (const auto& name : names.as_array()) given.insert(std::string(name.as_string()));
  EXPECT_TRUE(given.contains("Kiroapi_save")) << "no functions seen in the page";
  // The launcher's own: the control calls of Kiroapi_run's page wrapper, which page script never
  // makes.
  const std::set<std::string> internal{kRunControlFunction};
  for (const std::string& name : given) {
    if (!internal.contains(name)) {
      EXPECT_TRUE(declared.contains(name)) << name << " is given to the page but not declared";
    }
  }

  CloseLikeAUser(window);
  EXPECT_EQ(launcher.WaitExit(std::chrono::seconds(30)), 0);
}
