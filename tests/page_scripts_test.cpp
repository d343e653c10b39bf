/*
 * Checks the text exchanged with the page: call arguments decoded into C++ parameters, results
 * written as settle statements, and payloads split into call records. Small functions such as
 * joinTwo are wrapped by MakeCallAdapter and run through call() on JSON text, and told() turns the
 * outcome back into plain text to compare. The record tests go another way, cutting payloads with
 * CallRecordReader and giving the pieces to DecodeCallRecord. The last tests cover the quoting of
 * names and the size limit on a reply.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "windowshell/page_scripts.hpp"

using namespace windowshell;

namespace {

std::string joinTwo(std::string a, std::vector<std::string> b) {
  for (const auto& text : b) a += "|" + text;
  return a;
}
platform::Result<> refuse(std::string reason) {
  if (reason.empty()) return {};
  return platform::Failure("setenv", reason);
}
// Output of the given size made of a byte that JSON writes as six.
std::string controlBytes(std::string size) {
  return std::string(std::stoul(size), '\x01');
}
std::optional<std::vector<std::string>> maybeList(std::string wanted) {
  if (wanted.empty()) return std::nullopt;
  return std::vector<std::string>{wanted, "<&>"};
}
bool ran = false;
bool touch(std::string) {
  ran = true;
  return true;
}

CallResult call(const CallAdapter& adapter, const char* args) {
  return adapter(boost::json::parse(args).as_array());
}
// What the page is told by the call's settle statement: the result's JSON, or the message it is
// rejected with.
std::string told(const CallResult& result) {
  // The statement must be for f and 1, since kHead is compared literally. A result follows an
  // empty string: s("f",1,"",true);\n leaves "",true in the middle, and true is returned. A
  // rejection, s("f",1,"bad");\n, leaves "bad", which is parsed to undo quotes and escapes. The
  // comma in kResolved keeps an empty rejection message from passing for a result.
  const std::string call = SettleCall("f", 1, result);
  constexpr std::string_view kHead = R"(s("f",1,)", kResolved = R"("",)", kEnd = ");\n";
  EXPECT_EQ(call.substr(0, kHead.size()), kHead);
  EXPECT_EQ(call.substr(call.size() - kEnd.size()), kEnd);
  const std::string rest = call.substr(kHead.size(), call.size() - kHead.size() - kEnd.size());
  if (rest.substr(0, kResolved.size()) == kResolved) return rest.substr(kResolved.size());
  return std::string(boost::json::parse(rest).as_string());
}

}  // namespace

TEST(CallAdapter, DecodesArgumentsAndEncodesResults) {
  struct Case {
    CallAdapter adapter;
    const char* args;
    bool resolved;
    std::string told;  // the result's JSON, else the rejection's message
  };
  // Null decodes to the empty value of its type, so [null,null] joins to an empty text. Too few
  // and too many arguments are refused alike. The unmarshal message names the type at the spot
  // that failed: a string in place of the list reports []string, a bool inside the list reports
  // string.
  const Case cases[] = {
      {MakeCallAdapter(&joinTwo), R"(["a",["b","c"]])", true, R"("a|b|c")"},
      {MakeCallAdapter(&joinTwo), R"([null,null])", true, R"("")"},
      {MakeCallAdapter(&joinTwo), R"(["a",[null,"<"]])", true, R"("a||\u003c")"},
      {MakeCallAdapter(&joinTwo), R"(["a"])", false, "function arguments mismatch"},
      {MakeCallAdapter(&joinTwo), R"(["a",[],1])", false, "function arguments mismatch"},
      {MakeCallAdapter(&joinTwo), R"([1,[]])", false,
       "json: cannot unmarshal number into value of type string"},
      {MakeCallAdapter(&joinTwo), R"(["a","b"])", false,
       "json: cannot unmarshal string into value of type []string"},
      {MakeCallAdapter(&joinTwo), R"(["a",[true]])", false,
       "json: cannot unmarshal bool into value of type string"},
      {MakeCallAdapter(&joinTwo), R"(["a",{}])", false,
       "json: cannot unmarshal object into value of type []string"},
      {MakeCallAdapter(&refuse), R"([""])", true, "null"},
      {MakeCallAdapter(&refuse), R"(["invalid argument"])", false, "setenv: invalid argument"},
      {MakeCallAdapter(&maybeList), R"([""])", true, "null"},
      {MakeCallAdapter(&maybeList), R"(["x"])", true, R"(["x","\u003c\u0026\u003e"])"},
  };
  for (const Case& c : cases) {
    const CallResult result = call(c.adapter, c.args);
    EXPECT_EQ(result.has_value(), c.resolved) << c.args;
    EXPECT_EQ(told(result), c.told) << c.args;
  }
}

TEST(CallAdapter, AWrongArgumentKeepsTheFunctionFromRunning) {
  // The flag is shared by the whole file, so it is cleared before the check that a refused call
  // left it alone.
  ran = false;
  EXPECT_FALSE(call(MakeCallAdapter(&touch), "[5]"));
  EXPECT_FALSE(ran);
  EXPECT_EQ(told(call(MakeCallAdapter(&touch), "[\"x\"]")), "true");
  EXPECT_TRUE(ran);
}

TEST(CallRecord, MissingOrBadMembersStayEmpty) {
  const CallRecord full = DecodeCallRecord(R"({"name":"Kiroapi_load","seq":4,"args":["a"]})");
  EXPECT_EQ(full.name, "Kiroapi_load");
  EXPECT_EQ(full.seq, 4);
  EXPECT_EQ(full.args.value().size(), 1u);
  // A numeric name, a textual seq and absent args each fall back on their own: empty name, 0, and
  // an empty array rather than an error.
  const CallRecord bad = DecodeCallRecord(R"({"name":5,"seq":"x"})");
  EXPECT_EQ(bad.name, "");
  EXPECT_EQ(bad.seq, 0);
  EXPECT_TRUE(bad.args.value().empty());
  EXPECT_EQ(DecodeCallRecord("garbage").name, "");
}

namespace {

std::vector<std::string> recordsOf(std::string_view payload) {
  std::vector<std::string> records;
  CallRecordReader reader(payload);
  while (const std::optional<std::string_view> record = reader.Next())
    records.emplace_back(*record);
  return records;
}

}  // namespace

TEST(CallRecord, ABatchIsSplitIntoItsRecordsWithoutReadingThem) {
  const std::string tricky = R"({"name":"f","seq":1,"args":["],[{\"\\"]})";
  const std::string deep =
      R"({"name":"f","seq":2,"args":)" + std::string(100, '[') + std::string(100, ']') + "}";
  const std::string plain = R"({"name":"f","seq":3,"args":[]})";
  struct Case {
    std::string payload;
    std::vector<std::string> records;
  };
  // Text that does not open with a bracket is one record as it stands, even when empty, while []
  // holds none. A batch cut off inside a record still hands out the unfinished piece.
  const Case cases[] = {
      {plain, {plain}},
      {"[" + tricky + "," + deep + "," + plain + "]", {tricky, deep, plain}},
      {"[" + plain + "]", {plain}},
      {"[]", {}},
      {"", {""}},
      {"not json", {"not json"}},
      {"[" + plain + "," + R"({"name":"f","seq":4,"args":["cut)",
       {plain, R"({"name":"f","seq":4,"args":["cut)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recordsOf(c.payload), c.records) << c.payload;
    // A reader that goes on in a copy of what is left, after each record, reads the same.
    for (std::size_t taken = 0; taken <= c.records.size(); ++taken) {
      CallRecordReader reader(c.payload);
      std::vector<std::string> records;
      for (std::size_t i = 0; i < taken; ++i) records.emplace_back(reader.Next().value_or(""));
      const std::string copy(reader.Unread());
      // The continued reader must keep the first one's state, not just its text: the empty payload
      // gives one empty record, and once that is taken the empty rest must give none, where a new
      // reader would give it again.
      CallRecordReader continued = reader.ContinuedIn(copy);
      while (const auto record = continued.Next()) records.emplace_back(*record);
      EXPECT_EQ(records, c.records) << c.payload << " after " << taken;
    }
  }
  // Each record of the batch decodes on its own: the one nested too deep spoils no other.
  const std::string batch = "[" + tricky + "," + deep + "," + plain + "]";
  const std::vector<std::string> records = recordsOf(batch);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(DecodeCallRecord(records[0]).args.value().at(0), boost::json::value(R"(],[{"\)"));
  EXPECT_FALSE(DecodeCallRecord(records[1]).args);
  EXPECT_EQ(DecodeCallRecord(records[1]).seq, 2);
  EXPECT_TRUE(DecodeCallRecord(records[2]).args);
  EXPECT_EQ(DecodeCallRecord(records[2]).seq, 3);
}

TEST(PageScripts, NamesTravelAsJsonLiterals) {
  const std::string hostile = "x\"]);alert(1);//";
  EXPECT_NE(BindingInstaller(hostile).find(R"("x\"]);alert(1);//")"), std::string::npos);
  EXPECT_EQ(SettleCall(hostile, 3, platform::Failed("bad\"")),
            "s(\"x\\\"]);alert(1);//\",3,\"bad\\\"\");\n");
  EXPECT_EQ(SettleCall("f", 4, ValueOf(std::string("</script>"))),
            "s(\"f\",4,\"\",\"\\u003c/script\\u003e\");\n");
}

// A byte that JSON writes as six makes a program's output grow past the limit as it is written.
TEST(PageScripts, AnAnswerTooLargeToCarryRejectsItsCallBeforeItIsWritten) {
  constexpr std::size_t kStatement = 14, kQuotes = 2;  // s("f",1,"",...);\n and the text's quotes
  // Rounded down to the most bytes that still fit. With a limit of 100, (100 - 14 - 2) / 6 is 14
  // and the statement takes 16 + 84 = 100; one byte more makes 106, which is refused.
  const std::size_t fits = (kMaxReplyBytes - kStatement - kQuotes) / 6;
  const CallAdapter adapter = MakeCallAdapter(&controlBytes);
  const std::string answer =
      told(adapter(boost::json::parse("[\"" + std::to_string(fits) + "\"]").as_array()));
  EXPECT_EQ(answer.size(), fits * 6 + kQuotes);
  EXPECT_EQ(answer.substr(0, 7), "\"\\u0001");
  const std::size_t over = fits + 1;
  EXPECT_EQ(told(adapter(boost::json::parse("[\"" + std::to_string(over) + "\"]").as_array())),
            TooLargeToCarry(kStatement + over * 6 + kQuotes));
  const std::string reason(kMaxReplyBytes, 'r');
  // A rejection lacks the three characters "", of a result, hence 14 - 3 = 11. The reason alone
  // just meets the limit; the statement and quotes around it bring the total to 13 above.
  EXPECT_EQ(told(platform::Failed(reason)),
            TooLargeToCarry(kStatement - 3 + kMaxReplyBytes + kQuotes));
  EXPECT_EQ(told(ValueOf(std::vector<std::string>(3, "<"))), R"(["\u003c","\u003c","\u003c"])");
  EXPECT_EQ(told(ValueOf(false)), "false");
}
