// Engines from the settings file: [engineN] sections that change a built-in
// engine or add one, the quoting rule of their values, the refusal of a
// section with a missing or unusable key, the UTF-8 keyword encoding, and a
// keyword run on an engine that only the settings file defines.
#include "crawl/engine_sections.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crawl/app_settings.h"
#include "crawl/crawl_rig.h"
#include "support/fake_engines.h"
#include "support/test_files.h"
#include "text/texts.h"

namespace zorvek {
namespace {

using test::CrawlRig;
using test::FakeSite;
using test::LoopbackServer;

// Writes the text to a file and loads it through loadAppSettings, so the tests cover the parsing
// of the file as well as the engine rules. The name becomes part of the path, so two tests that
// use the same name would write the same file.
AppSettings settingsFrom(const std::string& name, const std::string& ini) {
  const std::string path = std::string(ZORVEK_TEST_TMP) + "/engine-sections-" + name + ".ini";
  test::writeFile(path, ini);
  return loadAppSettings(path);
}

TEST(SettingValueQuotingTest, QuotedValuesAreTakenLiterallyWithThreeEscapes) {
  struct Case {
    std::string written;
    // nullopt means the value is refused, which differs from the empty string that a written ""
    // gives.
    std::optional<std::string> value;
  } cases[] = {
      {"plain text", "plain text"},
      {R"x(})" href=)x", R"x(})" href=)x"},  // a quote inside an unquoted value stays
      {R"(" <h3> ")", " <h3> "},         // edge blanks kept
      {R"("\"")", "\""},
      {R"("a\\b")", "a\\b"},
      {R"("x \; y")", "x ; y"},
      {R"("")", ""},
      {R"(")", std::nullopt},          // a lone quote opens a value that never ends
      {R"("abc)", std::nullopt},       // cut by an inline comment
      {R"("a"b")", std::nullopt},      // a quote inside must be escaped
      {R"("a\nb")", std::nullopt},     // no other escape
      {R"("a\")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(unquoteSettingValue(c.written), c.value);
  }
}

// Settings are layered: the built-in row first, then [engines] with its hosts and cookie domain,
// then the [engineN] section, which wins. Keys that a section leaves out keep the value of the
// layer below. [ENGINE1] shows that the case of a section name does not matter.
TEST(EngineSectionsTest, AnOverrideChangesOnlyTheKeysItGives) {
  const AppSettings s = settingsFrom("override",
                                     "[engines]\nhost0 = 127.0.0.1:8000\nhost1 = g.example\ncookieDomain = gg\n"
                                     "[engine0]\nqueryPath = /search?word=\nkeywordEncoding = UTF8\n"
                                     "[ENGINE1]\nhost = 127.0.0.1:8001\nclearCookies = no\n");
  const EngineSettings builtIn;
  const EngineProfile baidu = engineProfileFor(0, s.engines);
  EXPECT_EQ(baidu.host, "127.0.0.1:8000");  // [engines] host0 still counts
  EXPECT_EQ(baidu.queryPath, "/search?word=");
  EXPECT_EQ(baidu.keywordEncoding, KeywordEncoding::Utf8);
  // The expected values come from default settings and not from literals, so this test need not
  // change when the built-in markup does.
  const EngineProfile unchanged = engineProfileFor(0, builtIn);
  EXPECT_EQ(baidu.pageKey, unchanged.pageKey);
  EXPECT_EQ(baidu.separator, unchanged.separator);
  EXPECT_EQ(baidu.linkStart, unchanged.linkStart);
  EXPECT_EQ(baidu.linkEnd, unchanged.linkEnd);
  EXPECT_EQ(baidu.engine, "Baidu");

  const EngineProfile google = engineProfileFor(1, s.engines);
  EXPECT_EQ(google.host, "127.0.0.1:8001");  // the section wins over [engines] host1
  EXPECT_FALSE(google.clearCookies);
  // The cookie domain follows clearCookies: with clearing off it is empty, although [engines] sets
  // "gg".
  EXPECT_EQ(google.cookieDomain, "");
  EXPECT_TRUE(google.decodeUtf8);
  // Cross-check without a section: clearing stays on for engine 1, so the same "gg" does reach the
  // profile.
  EngineSettings domainOnly;
  domainOnly.cookieDomain = "gg";
  EXPECT_EQ(engineProfileFor(1, domainOnly).cookieDomain, "gg");

  // Sections 0 and 1 alter existing engines and add none, so the count stays at the seven built-in
  // ones.
  EXPECT_EQ(engineCount(s.engines), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(engineProfileProblem(i, s.engines), std::nullopt) << i;
}

// Added engines are numbered from 7 on. Engine 7 gives every key, engine 8 only the required ones,
// so the second shows the defaults.
TEST(EngineSectionsTest, AddedEnginesFollowTheBuiltInOnesWithEveryKey) {
  const AppSettings s = settingsFrom("added",
      "[engine7]\n"
      "name = \xE6\x96\xB0\xE5\xBC\x95\xE6\x93\x8E\n"  // 新引擎
      "host = 127.0.0.1:9007\nqueryPath = /find?kw=\npageKey = &pg=\npaging = page\n"
      "separator = \"<div class=\\\"hit\\\">\"\nskipCount = 2\n"
      "linkStart = \xE9\x93\xBE\xE6\x8E\xA5=\nlinkEnd = \" \\; end\"\n"  // 链接= ; a ";" after a blank
      "stripQuotes = yes\ndecodeUtf8 = true\nclearCookies = on\ncookieDomain = find\nkeywordEncoding = utf-8\n"
      "[engine8]\nhost=h8\nqueryPath=/q?\npageKey=&p=\nseparator=<li>\nlinkStart=href\nlinkEnd=>\n");
  EXPECT_EQ(engineCount(s.engines), 9);
  const EngineProfile p = engineProfileFor(7, s.engines);
  EXPECT_EQ(p.index, 7);
  // The file is UTF-8, but the profile holds its text in code page 936, so the name is converted
  // on loading. The linkStart marker below is converted in the same way.
  EXPECT_EQ(p.engine, "\xD0\xC2\xD2\xFD\xC7\xE6");  // code page 936
  EXPECT_EQ(p.host, "127.0.0.1:9007");
  EXPECT_EQ(p.queryPath, "/find?kw=");
  EXPECT_EQ(p.pageKey, "&pg=");
  EXPECT_EQ(p.paging, Paging::PageNumber);
  EXPECT_EQ(p.separator, "<div class=\"hit\">");
  EXPECT_EQ(p.skipCount, 2);
  EXPECT_EQ(p.linkStart, "\xC1\xB4\xBD\xD3=");
  // The quotes keep the leading blank, and "\;" stands for a semicolon that would otherwise begin
  // an inline comment after that blank.
  EXPECT_EQ(p.linkEnd, " ; end");
  EXPECT_TRUE(p.stripQuotes);
  EXPECT_TRUE(p.decodeUtf8);
  EXPECT_TRUE(p.clearCookies);
  EXPECT_EQ(p.cookieDomain, "find");
  EXPECT_EQ(p.keywordEncoding, KeywordEncoding::Utf8);
  EXPECT_EQ(engineProfileProblem(7, s.engines), std::nullopt);

  // Keys an added engine need not give.
  const EngineProfile q = engineProfileFor(8, s.engines);
  // Without a name key the section name serves as the engine's name.
  EXPECT_EQ(q.engine, "engine8");
  EXPECT_EQ(q.paging, Paging::Offset);
  EXPECT_EQ(q.skipCount, 1);
  EXPECT_FALSE(q.stripQuotes || q.decodeUtf8 || q.clearCookies);
  EXPECT_EQ(q.keywordEncoding, KeywordEncoding::Gbk);
  EXPECT_EQ(engineProfileProblem(8, s.engines), std::nullopt);

  // Outside the list: engine 6, as for no selection.
  EXPECT_EQ(engineProfileFor(9, s.engines).engine, "Zhongsou");
  // The fallback stays engine 6 when engines are added; it does not move to the last one in the
  // list, here engine 8.
  EXPECT_EQ(engineProfileFor(-1, s.engines).engine, "Zhongsou");
}

// A complete added engine; each case changes or drops one line.
const char* const kCompleteEngine =
    "host=h\nqueryPath=/s?q=\npageKey=&p=\nseparator=<li>\nlinkStart=href\nlinkEnd=>\n";

// One faulty settings text and the problem it must yield. The name is used twice, as the test's
// name and in the settings file's path, so it must be unique and hold only letters, digits and
// underscores.
struct ProblemCase {
  const char* name;
  std::string ini;
  // The engine that is asked about, which need not have a section in the text: the last case
  // defines engine 8 and asks about 7.
  int index;
  // Section, key, and whether it is missing (true) or present with an unusable value (false). An
  // empty key means that the whole section is missing.
  EngineSettingProblem problem;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class EngineProblemTest : public ::testing::TestWithParam<ProblemCase> {};

// The comparison covers section, key and the missing flag together. An empty separator must
// therefore be reported as unusable and not as missing.
TEST_P(EngineProblemTest, NamesTheSectionAndTheKey) {
  const ProblemCase& c = GetParam();
  const AppSettings s = settingsFrom(c.name, c.ini);
  EXPECT_EQ(engineProfileProblem(c.index, s.engines), c.problem);
}

// Returns the [engine7] section without the line of this key, or the complete section when the key
// has no line in it.
std::string addedWithout(const std::string& key) {
  std::string ini = std::string("[engine7]\n") + kCompleteEngine;
  // The leading line end ties the match to the start of a line. It also works for host, the first
  // key, because the section header ends with one.
  const std::size_t at = ini.find("\n" + key + "=");
  if (at == std::string::npos) return ini;
  // Erases from the key's first letter through its line end. The count is the line end's position
  // minus at, which takes in the line end itself, so no empty line is left behind.
  return ini.erase(at + 1, ini.find('\n', at + 1) - at);
}

// The complete engine with one key's line replaced (or added).
std::string addedWith(const std::string& key, const std::string& value) {
  // The new line can go at the end because the text has only one section. Removing the old line
  // first keeps the key from appearing twice; a key such as paging or linkStrat, which the
  // complete engine lacks, is simply added.
  return addedWithout(key) + key + " = " + value + "\n";
}

// Each text has a single fault, so the expected answer does not depend on the order in which keys
// are checked. In quote_cut_by_a_comment the blank and semicolon start a comment, leaving "a with
// no closing quote.
INSTANTIATE_TEST_SUITE_P(
    Sections, EngineProblemTest,
    ::testing::Values(
        ProblemCase{"missing_host", addedWithout("host"), 7, {"engine7", "host", true}},
        ProblemCase{"missing_link_start", addedWithout("linkStart"), 7, {"engine7", "linkStart", true}},
        ProblemCase{"missing_link_end", addedWithout("linkEnd"), 7, {"engine7", "linkEnd", true}},
        ProblemCase{"empty_separator", addedWith("separator", ""), 7, {"engine7", "separator", false}},
        ProblemCase{"paging_word", addedWith("paging", "pages"), 7, {"engine7", "paging", false}},
        ProblemCase{"skip_count_three", addedWith("skipCount", "3"), 7, {"engine7", "skipCount", false}},
        ProblemCase{"yes_no_word", addedWith("stripQuotes", "maybe"), 7, {"engine7", "stripQuotes", false}},
        ProblemCase{"keyword_encoding", addedWith("keywordEncoding", "big5"), 7, {"engine7", "keywordEncoding", false}},
        ProblemCase{"query_path_without_slash", addedWith("queryPath", "s?q="), 7, {"engine7", "queryPath", false}},
        ProblemCase{"host_with_a_path", addedWith("host", "h.cn/s"), 7, {"engine7", "host", false}},
        ProblemCase{"quote_cut_by_a_comment", addedWith("linkEnd", "\"a ;b\""), 7, {"engine7", "linkEnd", false}},
        ProblemCase{"unknown_key", addedWith("linkStrat", "x"), 7, {"engine7", "linkStrat", false}},
        ProblemCase{"override_with_a_bad_value", "[engine3]\nskipCount = 0\n", 3, {"engine3", "skipCount", false}},
        ProblemCase{"override_with_an_empty_marker", "[engine5]\nlinkEnd =\n", 5, {"engine5", "linkEnd", false}},
        ProblemCase{"number_without_a_section", "[engine8]\n" + std::string(kCompleteEngine), 7,
                    {"engine7", "", true}}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return std::string(info.param.name); });

// The flag and the key together pick one of three texts: key missing, section missing when the key
// is empty, or value invalid.
TEST(EngineSectionsTest, TheRefusalTextNamesSectionAndKey) {
  EXPECT_EQ(engineProblemText({"engine7", "linkStart", true}), texts::engineKeyMissing("engine7", "linkStart"));
  EXPECT_EQ(engineProblemText({"engine8", "", true}), texts::engineSectionMissing("engine8"));
  EXPECT_EQ(engineProblemText({"engine3", "skipCount", false}), texts::engineValueInvalid("engine3", "skipCount"));
}

// With Utf8 the keyword goes from code page 936 to UTF-8 and is then percent-encoded. The
// ampersand must become %26 or it would end the wd parameter, while the tilde needs no escape. The
// full-width blank A1 A1 becomes %E3%80%80.
TEST(EngineSectionsTest, Utf8KeywordEncodingPercentEncodesTheKeywordLine) {
  EngineProfile profile = engineProfileFor(0, {});
  profile.keywordEncoding = KeywordEncoding::Utf8;
  // 手机 in code page 936, a blank, an ampersand, a tilde and a full-width blank.
  EXPECT_EQ(buildRequestUrl(profile, "\xCA\xD6\xBB\xFA a&b~\xA1\xA1", 2),
            "http://www.baidu.com/s?wd=%E6%89%8B%E6%9C%BA%20a%26b~%E3%80%80&pn=10");
  // Back on Gbk the bytes and the blank go in raw, so the encoding is read from the profile each
  // time a URL is built.
  profile.keywordEncoding = KeywordEncoding::Gbk;
  EXPECT_EQ(buildRequestUrl(profile, "\xCA\xD6\xBB\xFA a", 1), "http://www.baidu.com/s?wd=\xCA\xD6\xBB\xFA a&pn=0");
}

// Uncomments the example as a user would and loads it, so an edit to the shipped file that breaks
// the example fails here.
TEST(EngineSectionsTest, TheShippedExampleIsAUsableEngine) {
  // The example stands commented out at the end of the shipped file.
  const std::string shipped = test::readFile(std::string(ZORVEK_SOURCE_DIR) + "/data/zorvek.ini");
  const std::size_t start = shipped.find("\n;[engine7]\n");
  // Must stop the test: npos + 1 wraps to 0, and the loop would then strip the first character
  // from every line of the whole file.
  ASSERT_NE(start, std::string::npos);
  std::string example;
  // Runs from the section header to the end of the file and drops the first character of each
  // line, so whatever follows the example in that file becomes part of the section too.
  for (std::size_t at = start + 1; at < shipped.size();) {
    const std::size_t end = shipped.find('\n', at);
    // The count end - at takes in the line end. On a last line without one, end is npos and substr
    // cuts the huge count down to what is left.
    example += shipped.substr(at + 1, end - at) ;  // without the ";"
    at = end == std::string::npos ? shipped.size() : end + 1;
  }
  const AppSettings s = settingsFrom("shipped-example", example);
  EXPECT_EQ(engineProfileProblem(7, s.engines), std::nullopt);
  const EngineProfile p = engineProfileFor(7, s.engines);
  EXPECT_EQ(p.separator, "<div class=\"hit\">");
  EXPECT_EQ(p.linkStart, "<a href=");
  EXPECT_EQ(p.linkEnd, "\"");
  EXPECT_EQ(p.keywordEncoding, KeywordEncoding::Utf8);
}

// --- Start and a run ------------------------------------------------------------

TEST(EngineSectionsTest, StartRefusesTheChosenEngineWhenItsSectionHasAProblem) {
  // The section lacks only linkStart, so nothing else can be the reason for the refusal.
  const AppSettings s = settingsFrom("start-refusal", addedWithout("linkStart"));
  CrawlRig& rig = CrawlRig::make(test::keywordControls("k", "1", 7), s.engines);
  rig.controller.startRun();
  EXPECT_EQ(rig.frontEnd.messages(),
            (std::vector<test::Message>{{engineProblemText({"engine7", "linkStart", true}),
                                         texts::errorTitle(), kStyleError}}));
  // Focus moves to the engine selector, where the user can pick another engine.
  EXPECT_EQ(rig.frontEnd.focusMoves(), std::vector<FocusTarget>{FocusTarget::EngineSelector});
  EXPECT_EQ(rig.controller.state(), RunState::Idle);
  // The refusal comes before a run begins: the state is still idle and no run number has been
  // used.
  EXPECT_EQ(rig.controller.currentRun(), 0u);
}

TEST(EngineSectionsTest, AnEngineWithAProblemChosenDuringTheRunGetsNoRequest) {
  test::FakeEngines engines;
  // Both engines reply with no links, so the requests counted below are keyword requests alone.
  for (int i : {0, 5}) engines.answer(i, [](const test::Request&) { return std::vector<std::string>{}; });
  EngineSettings settings = engines.settings();
  // Sogou's request form without its markers: a request would reach Sogou's stand-in.
  settings.sections[7].values["host"] = {"host", engines.server(5).hostPort()};
  settings.sections[7].values["querypath"] = {"queryPath", "/web?query="};
  settings.sections[7].values["pagekey"] = {"pageKey", "&page="};
  CrawlRig& rig = CrawlRig::make(test::keywordControls("a\r\nb\r\nc", "1"), settings);
  int calls = 0;
  // The hook runs after each keyword is dispatched, so it sets the engine for the next one: "a"
  // goes to engine 0, "b" meets engine 7, "c" goes to Sogou.
  rig.frontEnd.setProcessEventsHook([&] {
    test::Controls controls = rig.frontEnd.controls();
    controls.engineIndex = ++calls == 1 ? 7 : 5;  // the refused engine for "b", then Sogou for "c"
    rig.frontEnd.setControls(controls);
  });
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());
  EXPECT_EQ(engines.requests(0).size(), 1u);
  // Engine 7 shares this server's address, so a request for "b" would show up here as a second
  // one.
  ASSERT_EQ(engines.requests(5).size(), 1u);  // only "c"; "b" went nowhere
  EXPECT_EQ(engines.requests(5)[0].target, "/web?query=c&page=1");
  // An engine refused in the middle of a run is skipped without a message box, unlike one refused
  // at the start, and the run goes on with the next keyword.
  EXPECT_EQ(rig.frontEnd.messages(), std::vector<test::Message>{});
}

// Covers the whole path: settings text, profile, encoded request, links cut from the reply, and
// numbers read from the linked pages.
TEST(EngineSectionsTest, AKeywordRunUsesAnEngineThatOnlyTheSettingsDefine) {
  FakeSite site;
  site.numbersAt("one", {test::testNumber(1)});
  site.numbersAt("two", {test::testNumber(2), test::testNumber(3)});
  // Declared after the site because its handler refers to the site; locals are destroyed in
  // reverse order, so the server goes first.
  LoopbackServer engine;
  engine.route("/find", [&](const test::Request& request) {
    test::Reply reply;
    reply.body = "<html><body><p>head " + site.linkTo("head") + "</p>";
    // Only page 1 carries hits. Page 2 has just the link in the head, which stands outside any
    // separator.
    if (request.target.find("pg=1") != std::string::npos) {
      for (const char* key : {"one", "two"})
        reply.body += "<div class=\"hit\"><b>x</b> <a href=\"" + site.linkTo(key) + "\">r</a></div>";
    }
    reply.body += "</body></html>";
    return reply;
  });
  const AppSettings s = settingsFrom("run",
      "[engine7]\nname = loop\nhost = " + engine.hostPort() +
      "\nqueryPath = /find?kw=\npageKey = &pg=\npaging = page\n"
      "separator = \"<div class=\\\"hit\\\">\"\nlinkStart = \"<a href=\"\nlinkEnd = \"\\\"\"\n"
      "keywordEncoding = utf8\n");
  // Stops here if the section is unusable, since the run would then be refused and the later
  // checks would hide the cause.
  ASSERT_EQ(engineProfileProblem(7, s.engines), std::nullopt);

  // 手机, two pages.
  CrawlRig& rig = CrawlRig::make(test::keywordControls("\xCA\xD6\xBB\xFA", "2", 7), s.engines);
  rig.controller.startRun();
  ASSERT_TRUE(rig.waitIdle());

  std::vector<std::string> targets;
  for (const test::Request& r : engine.requests()) targets.push_back(r.target);
  // The two page requests may arrive in either order, so they are sorted before the comparison;
  // the numbers below are treated likewise.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"/find?kw=%E6%89%8B%E6%9C%BA&pg=1", "/find?kw=%E6%89%8B%E6%9C%BA&pg=2"}));
  std::vector<std::string> numbers = rig.numbers();
  std::sort(numbers.begin(), numbers.end());
  // Number 1 comes from the page "one", 2 and 3 from "two", so both hits of the result page were
  // followed.
  EXPECT_EQ(numbers, (std::vector<std::string>{test::testNumber(1), test::testNumber(2), test::testNumber(3)}));
  EXPECT_EQ(rig.frontEnd.messages(), std::vector<test::Message>{});
}

}  // namespace
}  // namespace zorvek
