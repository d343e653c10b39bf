// How names are stored, by the rules of each system; the same table on every system.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "kiroapi.hpp"

namespace {

// One table row. The test encodes the name under both sets of rules and decodes both forms, so a
// row must hold in both directions. DecodeName takes no rules flag: either form has to lead back
// to the same name.
struct NameCase {
  std::string name;
  std::string posix;
  std::string windows;
};

TEST(NameEncoding, EachSystemsFormInATable) {
  // The lone "%" stands for the empty name and cannot be mistaken for an escape, as no hex digits
  // follow it. Under Windows rules capitals are escaped, so "Memo" becomes "%4Demo" and stays
  // apart from "memo". A device name needs only its first letter escaped: "nul.txt" becomes
  // "%6Eul.txt".
  const NameCase cases[] = {
      {"", "%", "%"},
      {".", "%2E", "%2E"},
      {"..", "%2E%2E", "%2E%2E"},
      {"memo", "memo", "memo"},
      {"Memo", "Memo", "%4Demo"},
      {"x.", "x.", "x%2E"},
      {"x ", "x%20", "x%20"},
      {"a:b", "a:b", "a%3Ab"},
      {"SHOPPI~1", "SHOPPI~1", "%53%48%4F%50%50%49%7E1"},
      {"nul", "nul", "%6Eul"},
      {"NUL", "NUL", "%4E%55%4C"},
      {"nul.txt", "nul.txt", "%6Eul.txt"},
      {"con.tar.gz", "con.tar.gz", "%63on.tar.gz"},
      {"com1", "com1", "%63om1"},
      {"lpt9.log", "lpt9.log", "%6Cpt9.log"},
      {"com0", "com0", "%63om0"},
      {"LPT0.txt", "LPT0.txt", "%4C%50%540.txt"},
      {"lpt0.txt", "lpt0.txt", "%6Cpt0.txt"},
      {"com\xC2\xB9", "com%C2%B9", "com%C2%B9"},  // superscript digits: never kept as they are
      {"com10", "com10", "com10"},
      {"conin$", "conin$", "%63onin$"},
      {"console", "console", "console"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9"},
      {"my app/1", "my%20app%2F1", "my%20app%2F1"},
      {"100%", "100%25", "100%25"},
      {"a+b=c@d$e&f:g", "a+b=c@d$e&f:g", "a+b=c@d$e&f%3Ag"},
      {"-._~", "-._~", "-._%7E"},
      {"!'()*,;?#\\\"<>[]{}^`|", "%21%27%28%29%2A%2C%3B%3F%23%5C%22%3C%3E%5B%5D%7B%7D%5E%60%7C",
       "%21%27%28%29%2A%2C%3B%3F%23%5C%22%3C%3E%5B%5D%7B%7D%5E%60%7C"},
      {std::string("\0\x1f\x7f", 3), "%00%1F%7F", "%00%1F%7F"},
      {"...", "...", "..%2E"},
      {".a", ".a", ".a"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(EncodeNameFor(c.name, false), c.posix) << c.name;
    EXPECT_EQ(EncodeNameFor(c.name, true), c.windows) << c.name;
    EXPECT_EQ(DecodeName(c.posix), c.name) << c.name;
    EXPECT_EQ(DecodeName(c.windows), c.name) << c.name;
  }
}

TEST(NameEncoding, DecodingAcceptsEitherCaseAndRejectsBadEscapes) {
  EXPECT_EQ(DecodeName("%c3%a9"), "\xC3\xA9");
  // A plus sign stays a plus sign, unlike in form-encoded text, where it means a blank.
  EXPECT_EQ(DecodeName("a+b"), "a+b");
  // Decoding is wider than encoding: a bare blank is accepted, though the encoder writes "%20".
  EXPECT_EQ(DecodeName("a b"), "a b");
  EXPECT_FALSE(DecodeName("50%.txt"));
  // A closing "%" is an error here, since it means the empty name only when it is the whole text.
  EXPECT_FALSE(DecodeName("100%"));
  EXPECT_EQ(DecodeName("%2e%2E"), "..");
  EXPECT_FALSE(DecodeName("x%4"));
  EXPECT_FALSE(DecodeName("%G0"));
}

TEST(NameEncoding, RoundTripsArbitraryBytesUnderEitherRules) {
  // The fixed seed gives the same 2000 names on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::string name(random() % 24, '\0');
    // The cast keeps the low byte, so zero bytes, separators and bytes beyond ASCII turn up too.
    for (char& c : name) c = static_cast<char>(random());
    for (const bool windowsRules : {false, true}) {
      const std::string encoded = EncodeNameFor(name, windowsRules);
      EXPECT_EQ(encoded.find('/'), std::string::npos);
      EXPECT_EQ(encoded.find('\\'), std::string::npos);
      EXPECT_EQ(DecodeName(encoded), name);
    }
  }
}

TEST(NameEncoding, UnderWindowsRulesNoTwoNamesShareAFile) {
  // Windows folds letter case and drops final dots and blanks: two forms that fold to the same
  // are one file.
  const auto folded = [](std::string form) {
    for (char& c : form)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    while (!form.empty() && (form.back() == '.' || form.back() == ' ')) form.pop_back();
    return form;
  };
  std::mt19937 random(7);
  // Few letters, chosen where folding could merge names: both cases, final dots and blanks, and
  // "%" itself, which could imitate an escape.
  const std::string alphabet = "aAbB.~: %-";
  std::set<std::string> names, forms;
  for (int i = 0; i < 20000; ++i) {
    std::string name(1 + random() % 5, ' ');
    for (char& c : name) c = alphabet[random() % alphabet.size()];
    if (names.insert(name).second) forms.insert(folded(EncodeNameFor(name, true)));
  }
  // Fewer forms than names would mean that two different names fold to one file.
  EXPECT_EQ(forms.size(), names.size());
}

}  // namespace

TEST(NameEncoding, ALongNamesStoredFormFitsAndStartsAsItsEncodedForm) {
  // Under Windows rules 86 capitals are enough, each becoming three characters.
  const std::string capitals(86, 'M'), longName(258, 'M');
  EXPECT_EQ(StoredNameFor(capitals, false), capitals);
  for (const bool windowsRules : {false, true}) {
    EXPECT_EQ(StoredNameFor("memo", windowsRules), "memo");
    EXPECT_EQ(StoredNameFor(std::string(255, 'm'), windowsRules), std::string(255, 'm'));
    // The leading "a" shifts each escape by one place, so the cut meets the escapes at another
    // offset.
    for (const std::string& name : {capitals + "x", longName, "a" + longName}) {
      if (!windowsRules && name.size() <= 255) continue;
      const std::string stored = StoredNameFor(name, windowsRules);
      const std::string encoded = EncodeNameFor(name, windowsRules);
      EXPECT_LE(stored.size(), 255u) << stored;
      // A readable start, cut where an escape begins, never inside one.
      const std::size_t mark = stored.find("%~");
      // An encoded name has hex digits after "%", so "%~" can only be the mark of a shortened
      // form.
      ASSERT_NE(mark, std::string::npos) << stored;
      EXPECT_GT(mark, 200u);
      EXPECT_EQ(stored.substr(0, mark), encoded.substr(0, mark));
      if (windowsRules) {
        EXPECT_EQ(encoded[mark], '%') << stored;
      }
    }
    // Names that share their start keep forms of their own.
    EXPECT_NE(StoredNameFor(longName + "x", windowsRules), StoredNameFor(longName, windowsRules));
  }
}

TEST(NameEncoding, ALongApplicationIdGetsTheFolderNameALongTextNameGets) {
  // 18 times five letters make 90 bytes, which fit as they are but grow to 270 under Windows
  // rules.
  std::string notes;
  for (int i = 0; i < 18; ++i) notes += "NOTES";
  for (const std::string& id : {notes, std::string(300, 'n'), std::string("short")}) {
    const std::string dir = UserDirOf(id);
    const std::string folder = dir.substr(dir.find_last_of("/\\") + 1);
    EXPECT_LE(folder.size(), 255u) << id;
    EXPECT_EQ(folder, StoredName(id)) << id;
  }
  // The ids differ only in byte 301, beyond what a 255-byte name can show, so the ending must
  // depend on the whole id.
  EXPECT_NE(UserDirOf(std::string(300, 'n') + "a"), UserDirOf(std::string(300, 'n') + "b"));
}
