// The file dialog's pure rules: what the shell's dialog is given, and how answers become paths.
#include <gtest/gtest.h>

#include "platform/file_dialog_rules.hpp"

using platform::DialogMode;
using platform::FileDialogRequest;
using platform::ShellDialogPlan;

// One request is reused with a different mode and multiple flag for each row, so the plan can be
// seen to depend on those two alone while title, filters and suggested name stay the same.
TEST(FileDialogRules, TheShellDialogIsPlannedFromTheRequest) {
  FileDialogRequest request;
  request.title = "Pick";
  request.multiple = true;
  request.filters = {{"Notes", {"*.md", "*.txt"}}, {"All", {"*"}}};
  request.suggestedName = "notes.md";
  // Each filter's patterns become a single string joined by semicolons, so the two Notes patterns
  // turn into "*.md;*.txt".
  const std::vector<std::pair<std::string, std::string>> types = {{"Notes", "*.md;*.txt"},
                                                                  {"All", "*"}};
  struct Case {
    DialogMode mode;
    bool multiple;
    bool save, pickFolders, allowMultiSelect, overwritePrompt, typed;
    std::string fileName;
  };
  // Save and Folder rows ask for multiple yet expect no multi-select, because that flag counts in
  // Open mode. The suggested name reaches the plan for Save alone, and Folder gets no file types.
  const Case cases[] = {
      {DialogMode::Open, false, false, false, false, false, true, ""},
      {DialogMode::Open, true, false, false, true, false, true, ""},
      {DialogMode::Save, true, true, false, false, true, true, "notes.md"},
      {DialogMode::Folder, true, false, true, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    request.mode = c.mode;
    request.multiple = c.multiple;
    const ShellDialogPlan plan = platform::ShellDialogFor(request);
    EXPECT_EQ(plan.save, c.save);
    EXPECT_EQ(plan.pickFolders, c.pickFolders);
    EXPECT_EQ(plan.allowMultiSelect, c.allowMultiSelect);
    EXPECT_EQ(plan.overwritePrompt, c.overwritePrompt);
    EXPECT_EQ(plan.fileTypes, c.typed ? types : decltype(types){});
    EXPECT_EQ(plan.title, "Pick");
    EXPECT_EQ(plan.fileName, c.fileName);
  }
}

// A missing final newline still yields the last path, and an empty answer gives an empty list, not
// one empty path.
TEST(FileDialogRules, AHelpersAnswerIsOnePathALine) {
  EXPECT_EQ(platform::ChosenLines(""), std::vector<std::string>{});
  EXPECT_EQ(platform::ChosenLines("/a b\n"), std::vector<std::string>{"/a b"});
  EXPECT_EQ(platform::ChosenLines("/a\n/b\n"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(platform::ChosenLines("/a\n/b"), (std::vector<std::string>{"/a", "/b"}));
}

TEST(FileDialogRules, AFileAddressIsDecodedToItsLocalPath) {
  // Escapes decode to raw bytes, so %0A puts a real newline inside one path. The refused rows have
  // a foreign host, another scheme, a cut or non-hex escape, an encoded NUL, or no path at all.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"file:///home/u/a%20b.md", "/home/u/a b.md"},
      {"file:///home/u/%C3%A9t%C3%A9%0Ax", "/home/u/\xC3\xA9t\xC3\xA9\nx"},
      {"file://localhost/tmp/%25", "/tmp/%"},
      {"file:///", "/"},
      {"file://other/tmp/a", std::nullopt},
      {"https://example.com/a", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
      {"file://", std::nullopt},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(platform::PathOfFileUri(uri), path) << uri;
}

TEST(FileDialogRules, TextForTheBusIsMadeValidUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Each offending byte gets its own replacement, so the cut sequence E2 82 yields two. The
  // literal after FF is split because b would otherwise be read as another hex digit.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + replacement + "b"},
      {"\xC0\xAF", replacement + replacement},                                      // overlong
      {"\xED\xA0\x80", replacement + replacement + replacement},                    // a surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // past U+10FFFF
      {"cut \xE2\x82", "cut " + replacement + replacement},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(platform::ValidUtf8(text), valid);
}
