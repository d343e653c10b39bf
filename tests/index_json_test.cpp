/*
 * Feeds small settings texts to ApplyIndexJson and ReadSettings and compares what lands in an
 * IndexInfo with what a table row expects. Each text gets a new IndexInfo, so a key that is left
 * out or refused must show its default. ApplyIndexJson returns its complaints as plain texts,
 * while ReadSettings returns findings with a kind, an offset and a text. Some tests look only at
 * the fields, others also count or spell out what was reported. Most comparisons print the
 * settings text on failure, which tells the row.
 */
#include <gtest/gtest.h>

#include "index_info.hpp"

// One settings text and the whole state it must leave, untouched fields included. The numbers are
// 64 bits wide because one row expects INT64_MIN as the port.
struct SettingsCase {
  const char* content;
  std::int64_t width, height, port;
  const char* title;
  const char* appId;
  bool resize;
};

// Two kinds of failure are kept apart. A text that is not one whole JSON object changes nothing,
// even if a good key came first: the cut-off {"width":1024, leaves 800. In a sound object a bad
// value costs only its own key: "width":"1024" leaves 800 while the height beside it becomes 700.
TEST(SettingsFile, ReadingRules) {
  // Whole numbers must be written as such and fit 64 signed bits: 8e3 is ignored,
  // 9223372036854775808 is one too large, and -9223372036854775808 just fits. There is no range
  // check beyond that, so a height of -3 and a port of 0 are taken. Keys match in any letter case
  // and the last one wins across spellings: width 1, WIDTH 2, width 3 gives 3. The long s, U+017F,
  // folds to s, so that spelling of resize sets it too. Keys inside nested values do not count.
  const SettingsCase cases[] = {
      {R"({"width":1024,"height":768})", 1024, 768, 8888, "Velmora", "", false},
      {R"({"width":1024,)", 800, 600, 8888, "Velmora", "", false},
      {"\xEF\xBB\xBF{\"width\":1024}", 800, 600, 8888, "Velmora", "", false},
      {R"({"width":1024} x)", 800, 600, 8888, "Velmora", "", false},
      {R"({"width":1024} {})", 800, 600, 8888, "Velmora", "", false},
      {"", 800, 600, 8888, "Velmora", "", false},
      {"  \n", 800, 600, 8888, "Velmora", "", false},
      {R"([{"width":1}])", 800, 600, 8888, "Velmora", "", false},
      {R"("width")", 800, 600, 8888, "Velmora", "", false},
      {"null", 800, 600, 8888, "Velmora", "", false},
      {R"({"width":"1024","height":700})", 800, 700, 8888, "Velmora", "", false},
      {R"({"port":80.5})", 800, 600, 8888, "Velmora", "", false},
      {R"({"port":8e3})", 800, 600, 8888, "Velmora", "", false},
      {R"({"port":9223372036854775808,"width":5})", 5, 600, 8888, "Velmora", "", false},
      {R"({"port":-9223372036854775808})", 800, 600, INT64_MIN, "Velmora", "", false},
      {R"({"port":08888})", 800, 600, 8888, "Velmora", "", false},
      {R"({"WIDTH":1000})", 1000, 600, 8888, "Velmora", "", false},
      {R"({"width":null})", 800, 600, 8888, "Velmora", "", false},
      {R"({"width":900,"width":1000})", 1000, 600, 8888, "Velmora", "", false},
      {R"({"width":1,"WIDTH":2,"width":3})", 3, 600, 8888, "Velmora", "", false},
      {R"({"Width":1,"wIdTh":2})", 2, 600, 8888, "Velmora", "", false},
      {R"({"title":"Kit \u00e9","resize":true,"appid":"my app/1"})", 800, 600, 8888, "Kit \xC3\xA9",
       "my app/1", true},
      {R"({"title":5,"resize":1,"appid":["x"],"width":{"a":1},"height":-3,"port":0})", 800, -3, 0,
       "Velmora", "", false},
      {R"({"unknown":{"width":5},"nested":[1,{"height":9}]})", 800, 600, 8888, "Velmora", "",
       false},
      {R"({"re\u017fize":true})", 800, 600, 8888, "Velmora", "", true},
      {R"({"width":0})", 0, 600, 8888, "Velmora", "", false},
  };
  for (const SettingsCase& c : cases) {
    IndexInfo info;
    // The returned complaints are dropped here, since this table is about the fields alone.
    ApplyIndexJson(info, c.content);
    EXPECT_EQ(info.Width, c.width) << c.content;
    EXPECT_EQ(info.Height, c.height) << c.content;
    EXPECT_EQ(info.Port, c.port) << c.content;
    EXPECT_EQ(info.Title, c.title) << c.content;
    EXPECT_EQ(info.AppId, c.appId) << c.content;
    EXPECT_EQ(info.Resize, c.resize) << c.content;
  }
}

// Only a JSON true switches these on; 1, "true" and null leave them false. A later false takes
// back an earlier true.
TEST(SettingsFile, DesktopMemoryKeysAreBooleansOffByDefault) {
  struct Case {
    const char* content;
    // The last flag is what OneInstance() must derive: true if either singleInstance or
    // keepBrowserData is set.
    bool rememberWindow, singleInstance, keepBrowserData, oneInstance;
  };
  const Case cases[] = {
      {"{}", false, false, false, false},
      {R"({"rememberWindow":true})", true, false, false, false},
      {R"({"SINGLEINSTANCE":true})", false, true, false, true},
      {R"({"keepbrowserdata":true})", false, false, true, true},
      {R"({"rememberWindow":1,"singleInstance":"true","keepBrowserData":null})", false, false,
       false, false},
      {R"({"singleInstance":true,"singleInstance":false})", false, false, false, false},
      {R"({"nested":{"rememberWindow":true},"keepBrowserData":true,"singleInstance":false})", false,
       false, true, true},
  };
  for (const Case& c : cases) {
    IndexInfo info;
    ApplyIndexJson(info, c.content);
    EXPECT_EQ(info.RememberWindow, c.rememberWindow) << c.content;
    EXPECT_EQ(info.SingleInstance, c.singleInstance) << c.content;
    EXPECT_EQ(info.KeepBrowserData, c.keepBrowserData) << c.content;
    // With keepBrowserData alone, SingleInstance itself stays false, so code that wants to know
    // whether starts share one instance has to ask OneInstance().
    EXPECT_EQ(info.OneInstance(), c.oneInstance) << c.content;
  }
}

// An absent list and an empty one are different results: no value against a value holding no
// strings. A list with one wrong element is dropped whole, so ["git",1] gives no list and not
// {"git"}.
TEST(SettingsFile, PermissionListsAreListsOfStringsAbsentByDefault) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    const char* content;
    List programs, environment;
    // Complaints are counted per key and not per element. A null counts as absent and raises none.
    std::size_t complaints;
  };
  // List(std::vector<std::string>()) builds a present but empty list, where plain braces would
  // give an absent one. The last row passes the length 3 because a string built from the bare
  // literal would end at its NUL.
  const Case cases[] = {
      {"{}", std::nullopt, std::nullopt, 0},
      {R"({"programs":["git","/opt/tools/*"],"environment":["HOME","APP_*"]})",
       List{{"git", "/opt/tools/*"}}, List{{"HOME", "APP_*"}}, 0},
      {R"({"programs":[],"environment":[]})", List(std::vector<std::string>()),
       List(std::vector<std::string>()), 0},
      {R"({"PROGRAMS":["a"],"Environment":["B"]})", List{{"a"}}, List{{"B"}}, 0},
      {R"({"programs":["a"],"programs":["b","c"]})", List{{"b", "c"}}, std::nullopt, 0},
      {R"({"programs":"git","environment":true})", std::nullopt, std::nullopt, 2},
      {R"({"programs":["git",1],"environment":["A",null]})", std::nullopt, std::nullopt, 2},
      {R"({"programs":[["git"]],"environment":[{"a":"b"}]})", std::nullopt, std::nullopt, 2},
      {R"({"programs":null})", std::nullopt, std::nullopt, 0},
      {R"({"programs":["a\u0000b"]})", List{{std::string("a\0b", 3)}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    IndexInfo info;
    const std::vector<std::string> complaints = ApplyIndexJson(info, c.content);
    EXPECT_EQ(info.Programs, c.programs) << c.content;
    EXPECT_EQ(info.Environment, c.environment) << c.content;
    EXPECT_EQ(complaints.size(), c.complaints) << c.content;
  }
}

// The icon a packed program shows is read by the same rules as every other key: any letter case,
// the last occurrence deciding, a value of another kind ignored and told.
TEST(SettingsFile, TheIconIsATextUnderTheCommonKeyRules) {
  struct Case {
    const char* content;
    std::string icon;
    std::size_t complaints;
  };
  // A later value of the wrong kind does not clear an earlier good one: "a.ico" followed by 7
  // keeps "a.ico" and adds one complaint.
  const Case cases[] = {
      {"{}", "", 0},
      {R"({"icon":"art/app.ico"})", "art/app.ico", 0},
      {R"({"ICON":"a.ico","Icon":"b.ico"})", "b.ico", 0},
      {R"({"icon":"a.ico","icon":7})", "a.ico", 1},
      {R"({"icon":null})", "", 0},
  };
  for (const Case& c : cases) {
    IndexInfo info;
    const std::vector<std::string> complaints = ApplyIndexJson(info, c.content);
    EXPECT_EQ(info.Icon, c.icon) << c.content;
    EXPECT_EQ(complaints.size(), c.complaints) << c.content;
  }
}

TEST(SettingsFile, TheFilesListIsAListOfStringsAbsentByDefault) {
  using List = std::optional<std::vector<std::string>>;
  // Patterns are stored as written, with the leading ~ and the stars unexpanded.
  const std::pair<const char*, List> cases[] = {
      {"{}", std::nullopt},
      {R"({"files":["~/Documents/reports/**","/srv/*.md"]})",
       List{{"~/Documents/reports/**", "/srv/*.md"}}},
      {R"({"Files":[]})", List(std::vector<std::string>())},
      {R"({"files":"~/x"})", std::nullopt},
      {R"({"files":["~/x",2]})", std::nullopt},
  };
  for (const auto& [content, files] : cases) {
    IndexInfo info;
    ApplyIndexJson(info, content);
    EXPECT_EQ(info.Files, files) << content;
  }
}

// The lists are judged independently: the 1 in the files list costs one complaint, yet the
// environment list beside it still arrives as {"A"}.
TEST(SettingsFile, PermissionListsKeepTheirMeaningBesideTheFilesList) {
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    const char* content;
    List programs, environment;
    std::size_t complaints;
  };
  const Case cases[] = {
      {R"({"files":["/a"],"programs":["git"]})", List{{"git"}}, std::nullopt, 0},
      {R"({"environment":["A"],"files":["/a",1]})", std::nullopt, List{{"A"}}, 1},
  };
  for (const Case& c : cases) {
    IndexInfo info;
    const std::vector<std::string> complaints = ApplyIndexJson(info, c.content);
    EXPECT_EQ(info.Programs, c.programs) << c.content;
    EXPECT_EQ(info.Environment, c.environment) << c.content;
    EXPECT_EQ(complaints.size(), c.complaints) << c.content;
  }
}

TEST(SettingsFile, FindingsNameTheKeyAndWhereItStands) {
  using Kind = SettingsFinding::Kind;
  const struct {
    const char* content;
    std::vector<std::tuple<Kind, std::string, std::string>> findings;  // kind, position, what
  } cases[] = {
      {"{\n  \"singleInstanse\": true\n}",
       {{Kind::UnknownKey, "line 2, column 3",
         R"(unknown key "singleInstanse" (did you mean "singleInstance"?))"}}},
      {R"({"Titel":"x","mine":1,"wdth":5,"KEEPBROWSERDATA":true})",
       {{Kind::UnknownKey, "line 1, column 2", R"(unknown key "Titel" (did you mean "title"?))"},
        {Kind::UnknownKey, "line 1, column 14", R"(unknown key "mine")"},
        {Kind::UnknownKey, "line 1, column 23", R"(unknown key "wdth" (did you mean "width"?))"}}},
      {"{\"title\":\"a \\\"quoted\\\" {text}, too\",\n \"width\": \"wide\", \"version\": 2}",
       {{Kind::WrongKind, "line 2, column 2", R"("width" is a string, not a whole number)"},
        {Kind::WrongKind, "line 2, column 19", R"("version" is a number, not a string)"}}},
      {"{\"programs\":[\"git\",3],\"nested\":{\"port\":\"x\"}}",
       {{Kind::WrongKind, "line 1, column 2",
         R"("programs" is a list holding other than strings, not a list of strings)"},
        {Kind::UnknownKey, "line 1, column 23", R"(unknown key "nested")"}}},
      {"{\"width\":1024,\n}",
       {{Kind::NotJson, "line 2, column 1", "not valid JSON (line 2, column 1: syntax error)"}}},
      {"  [1]", {{Kind::NotAnObject, "line 1, column 3", "no JSON object"}}},
      {R"({"width":null,"version":"2.1 beta","icon":"art/app.ico"})", {}},
  };
  for (const auto& c : cases) {
    IndexInfo info;
    std::vector<std::tuple<Kind, std::string, std::string>> found;
    // The offset means something only within the text it came from, so PositionIn gets that same
    // text to turn it into a line and a column. Comparing the whole list afterwards also checks
    // the order and catches extra findings.
    for (const SettingsFinding& finding : ReadSettings(info, c.content))
      found.emplace_back(finding.kind, PositionIn(c.content, finding.offset), finding.what);
    EXPECT_EQ(found, c.findings) << c.content;
  }
}

TEST(SettingsFile, TheVersionAndIconAreTexts) {
  IndexInfo info;
  // The complaint carries no position but says what happens to the key. The unknown key does not
  // keep the other two from being applied.
  EXPECT_EQ(ApplyIndexJson(info, R"({"VERSION":"2.1 beta","icon":"art/app.ico","mine":1})"),
            std::vector<std::string>{R"(unknown key "mine"; it is ignored)"});
  EXPECT_EQ(info.Version, "2.1 beta");
  EXPECT_EQ(info.Icon, "art/app.ico");
}
