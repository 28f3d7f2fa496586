/*
 * Tests exportRows, which turns the rows of a ResultList into lines built from a template and
 * writes them to a chosen file. A test fills the fixture's list, sets the controls of a fake front
 * end, calls run() and compares the outcome, the recorded calls and the bytes written. Three
 * parameterised fixtures cover refusals before the save dialog, targets that cannot be written and
 * changes to the list during an export. For the last, the fake's event hook runs inside exportRows
 * and alters the same list and controls that the export was given.
 */
#include "export/export_command.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "support/test_files.h"
#include "support/run_folder.h"
#include "text/texts.h"

namespace zorvek {
namespace {

namespace fs = std::filesystem;

// Texts in code page 936.
const std::string kGuangdong = "\xB9\xE3\xB6\xAB";           // 广东
const std::string kZhejiang = "\xD5\xE3\xBD\xAD";            // 浙江
const std::string kGuangzhou = "\xB9\xE3\xD6\xDD";           // 广州
const std::string kHangzhou = "\xBA\xBC\xD6\xDD";            // 杭州
// The tests of the region filter rely on where 江 (BD AD) stands: first in this name, last in 九江
// and 浙江.
const std::string kJiangmen = "\xBD\xAD\xC3\xC5";            // 江门
const std::string kJiujiang = "\xBE\xC5\xBD\xAD";            // 九江
const std::string kMobile = "\xD2\xC6\xB6\xAF";              // 移动

struct Message {
  std::string text, title;
  int style;
  // Lets EXPECT_EQ compare whole vectors of messages, so text, title, style and the number of
  // messages are checked at once.
  bool operator==(const Message&) const = default;
};

// The controls of the export group, a save dialog that answers with a fixed
// path, and a hook that runs where the window would let waiting events run.
class FakeExportFrontEnd : public ExportFrontEnd {
 public:
  // These defaults pass the control checks: no active run, no region filter and a template that is
  // not empty. A test therefore sets just the control it is about.
  bool active = false;
  RegionKind kind = RegionKind::Any;
  std::string region;
  std::string lineTemplateText = "{x}--{h}--{l}--{s}--{c}";
  // An empty optional stands for a cancelled dialog. The fixture's SetUp fills it in, so
  // cancelling has to be asked for explicitly.
  std::optional<std::string> savePath;
  // May stay unset. A hook can change the row list and the fields of this fake while exportRows is
  // still running.
  std::function<void()> onProcessEvents;

  std::vector<Message> messages;
  std::vector<Message> writeFailures;
  std::vector<std::string> statusTexts;
  std::vector<std::string> focusCalls;
  int dialogsOpened = 0;
  int eventRounds = 0;

  bool runActive() override { return active; }
  RegionKind regionKind() override { return kind; }
  std::string regionText() override { return region; }
  std::string lineTemplate() override { return lineTemplateText; }
  void showMessage(const std::string& text, const std::string& title, int style) override {
    messages.push_back({text, title, style});
  }
  void focusRegionBoxSelectAll() override { focusCalls.push_back("region"); }
  void focusTemplateBox() override { focusCalls.push_back("template"); }
  std::optional<std::string> askSavePath() override {
    ++dialogsOpened;
    return savePath;
  }
  void processEvents() override {
    // Counted before the hook is called, so a hook sees 1 during the first round and can use the
    // number to act at one chosen moment.
    ++eventRounds;
    // Calling an empty std::function would throw, and most tests set no hook.
    if (onProcessEvents) onProcessEvents();
  }
  void statusText(const std::string& ansi) override { statusTexts.push_back(ansi); }
  void showWriteFailure(const std::string& text, const std::string& title) override {
    // The interface passes no style here, so a fixed one completes the Message. The tests of write
    // failures compare just text and title.
    writeFailures.push_back({text, title, 16});
  }
};

class ExportRowsTest : public testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_ / "numbers.txt";
    // Tests that need another target, or a cancelled dialog, overwrite this afterwards; target_
    // itself stays the place where written() looks.
    ui_.savePath = target_.string();
  }

  void addRow(const std::string& number, const std::string& province, const std::string& city) {
    rows_.append(number, kMobile, province, city, "http://127.0.0.1/contact/" + number);
  }

  // Both arguments are the fixture's own objects, so what a hook does to rows_ or ui_ reaches the
  // export in progress.
  ExportOutcome run() { return exportRows(rows_, ui_); }
  std::string written() { return test::readFile(target_); }

  test::RunFolder folder_{"export_"};
  // Members are initialised in the order they are declared, so folder_ must stay above this line.
  const fs::path dir_ = folder_.path();
  fs::path target_;
  ResultList rows_;
  FakeExportFrontEnd ui_;
};

// Each refusal: its message, its focus, and neither a dialog nor a file.
struct GuardCase {
  // Becomes part of the test's name, so it must be unique within the suite and hold just letters,
  // digits and underscores.
  const char* name;
  bool active;
  bool withRows;
  RegionKind kind;
  std::string region;
  std::string lineTemplate;
  Message message;
  std::vector<std::string> focus;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second testing::Test
// base beside the one from ExportRowsTest.
class ExportGuardTest : public ExportRowsTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(ExportGuardTest, RefusesWithItsMessage) {
  const GuardCase& c = GetParam();
  if (c.withRows) {
    addRow("13800138000", kGuangdong, kGuangzhou);
    addRow("13900139000", kZhejiang, kHangzhou);
  }
  ui_.active = c.active;
  ui_.kind = c.kind;
  ui_.region = c.region;
  ui_.lineTemplateText = c.lineTemplate;

  EXPECT_EQ(run(), ExportOutcome::Refused);
  // Comparing with a one-element vector also fails when a second message follows the first, so a
  // refusal has to stop at the first check that applies.
  EXPECT_EQ(ui_.messages, std::vector<Message>{c.message});
  EXPECT_EQ(ui_.focusCalls, c.focus);
  EXPECT_EQ(ui_.dialogsOpened, 0);
  EXPECT_TRUE(ui_.statusTexts.empty());
  EXPECT_FALSE(fs::exists(target_));
}

const Message kRunActive{texts::exportRunActive(), texts::exportRunActiveTitle(), 16};
const Message kNoRows{texts::exportNoRows(), texts::exportNoRowsTitle(), 64};
const std::string kTemplate = "{h}";

// Some cases break several rules at once and so fix the order of the checks. RunActive also has no
// rows, a placeholder as region and an empty template. ProvincePlaceholder and
// NoCityBeginsWithRegion also have an empty template, yet the region message is expected, so the
// region is checked before the template. In NoProvinceBeginsWithRegion, 广州 shares its first
// character with the province 广东, but one common character does not make it a prefix.
INSTANTIATE_TEST_SUITE_P(
    Guards, ExportGuardTest,
    testing::Values(
        // The active run is checked before everything else, even an empty list.
        GuardCase{"RunActive", true, false, RegionKind::Province, texts::provincePlaceholder(), "", kRunActive, {}},
        GuardCase{"NoRows", false, false, RegionKind::Any, "", kTemplate, kNoRows, {}},
        GuardCase{"ProvincePlaceholder", false, true, RegionKind::Province, texts::provincePlaceholder(), "",
                  {texts::provinceNotEntered(), texts::messageTitle(), 64}, {"region"}},
        GuardCase{"CityPlaceholder", false, true, RegionKind::City, texts::cityPlaceholder(), kTemplate,
                  {texts::cityNotEntered(), texts::messageTitle(), 64}, {"region"}},
        // "在此" anywhere in the text, not only the whole placeholder.
        GuardCase{"PlaceholderMarkInside", false, true, RegionKind::City,
                  kGuangzhou + texts::placeholderMark(), kTemplate,
                  {texts::cityNotEntered(), texts::messageTitle(), 64}, {"region"}},
        // 州 occurs in 广州 and 杭州 but begins neither.
        GuardCase{"NoCityBeginsWithRegion", false, true, RegionKind::City, "\xD6\xDD", "",
                  {texts::noRowsInRegion("\xD6\xDD"), texts::messageTitle(), 64}, {}},
        GuardCase{"NoProvinceBeginsWithRegion", false, true, RegionKind::Province, kGuangzhou, kTemplate,
                  {texts::noRowsInRegion(kGuangzhou), texts::messageTitle(), 64}, {}},
        GuardCase{"EmptyTemplate", false, true, RegionKind::Any, "", "",
                  {texts::exportNoLineTemplate(), texts::messageTitle(), 64}, {"template"}}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST_F(ExportRowsTest, WritesOneLinePerRowWithCrLfAndReportsThePath) {
  addRow("13800138000", kGuangdong, kGuangzhou);
  addRow("13900139000", kZhejiang, kHangzhou);
  ui_.lineTemplateText = "{h}";

  EXPECT_EQ(run(), ExportOutcome::Written);
  EXPECT_EQ(written(), "13800138000\r\n13900139000\r\n");
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(ui_.statusTexts,
            std::vector<std::string>{texts::exported(target_.string())});
  // One round for each written row, the last one included.
  EXPECT_EQ(ui_.eventRounds, 2);
}

TEST_F(ExportRowsTest, DefaultTemplateWritesAllColumnsButTheSource) {
  addRow("13800138000", kGuangdong, kGuangzhou);
  EXPECT_EQ(run(), ExportOutcome::Written);
  // {x} is the row's number counted from 1, followed by number, operator, province and city. The
  // address given as the last argument of append has no placeholder in this template.
  EXPECT_EQ(written(), "1--13800138000--" + kMobile + "--" + kGuangdong + "--" + kGuangzhou + "\r\n");
}

TEST_F(ExportRowsTest, BlankTemplatePasses) {
  addRow("13800138000", kGuangdong, kGuangzhou);
  // A single space is not empty, so the template check lets it through and the line consists of
  // that space.
  ui_.lineTemplateText = " ";
  EXPECT_EQ(run(), ExportOutcome::Written);
  EXPECT_EQ(written(), " \r\n");
}

TEST_F(ExportRowsTest, PrefixCheckPassesWhileRowsContainingTheRegionAreExported) {
  // 江 begins 江门 (check passes) and ends 九江 (exported all the same).
  addRow("13800138000", kGuangdong, kJiangmen);
  // The province 浙江 contains 江 but the city does not. The row is missing from the expected file
  // because a City filter looks at the city alone.
  addRow("13900139000", kZhejiang, kGuangzhou);
  addRow("13700137000", "\xBD\xAD\xCE\xF7", kJiujiang);  // 江西
  ui_.kind = RegionKind::City;
  ui_.region = "\xBD\xAD";
  ui_.lineTemplateText = "{h}";
  EXPECT_EQ(run(), ExportOutcome::Written);
  EXPECT_EQ(written(), "13800138000\r\n13700137000\r\n");
  EXPECT_EQ(ui_.eventRounds, 2);  // a skipped row goes straight on to the next
}

TEST_F(ExportRowsTest, EmptyProvinceTextExportsRowsWithAProvince) {
  addRow("13800138000", kGuangdong, kGuangzhou);
  // An empty text is contained in any string, so a plain substring search would keep this row too.
  // The expected file leaves it out because its province is empty.
  addRow("13900139000", "", "");
  addRow("13700137000", kZhejiang, kHangzhou);
  ui_.kind = RegionKind::Province;
  ui_.region = "";
  ui_.lineTemplateText = "{h}";
  EXPECT_EQ(run(), ExportOutcome::Written);
  EXPECT_EQ(written(), "13800138000\r\n13700137000\r\n");
}

TEST_F(ExportRowsTest, CancelledDialogWritesNothing) {
  addRow("13800138000", kGuangdong, kGuangzhou);
  ui_.savePath.reset();
  EXPECT_EQ(run(), ExportOutcome::Cancelled);
  // The dialog was reached, which tells a cancelled export from a refused one, where this count
  // stays 0.
  EXPECT_EQ(ui_.dialogsOpened, 1);
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(ui_.statusTexts.empty());
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(ExportRowsTest, ReplacesTheWholeContentOfAnExistingFile) {
  // Much longer than the 13 bytes written next, so writing over the start without truncating would
  // leave a tail of z.
  test::writeFile(target_, std::string(500, 'z'));
  addRow("13800138000", kGuangdong, kGuangzhou);
  ui_.lineTemplateText = "{h}";
  EXPECT_EQ(run(), ExportOutcome::Written);
  EXPECT_EQ(written(), "13800138000\r\n");
}

// A target that cannot be written is named with the reason, nothing else is
// said, and a special file is never opened (a pipe without a reader would
// block the caller for good).
struct UnwritableCase {
  const char* name;
  // Called from the test body, because the folder it receives does not exist until the fixture has
  // been constructed.
  std::function<std::string(const fs::path& dir)> makeTarget;  // returns the path chosen
  std::string reason;
};

class ExportUnwritableTest : public ExportRowsTest, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(ExportUnwritableTest, NamesTheFileAndTheReason) {
  addRow("13800138000", kGuangdong, kGuangzhou);
  const std::string target = GetParam().makeTarget(dir_);
  ui_.savePath = target;
  EXPECT_EQ(run(), ExportOutcome::WriteFailed);
  // Must be an ASSERT: the lines below index the first element, which is undefined behaviour on an
  // empty vector.
  ASSERT_EQ(ui_.writeFailures.size(), 1u);
  EXPECT_EQ(ui_.writeFailures[0].text, texts::exportFailed(target, GetParam().reason));
  EXPECT_EQ(ui_.writeFailures[0].title, texts::exportFailedTitle());
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(ui_.statusTexts.empty());
}

// The last two targets would accept being opened for writing, so their refusal cannot rest on a
// failed open. /proc/self/comm even reports itself as a regular file, so looking at the file type
// alone does not tell it apart.
INSTANTIATE_TEST_SUITE_P(
    Targets, ExportUnwritableTest,
    testing::Values(
        UnwritableCase{"MissingFolder",
                       [](const fs::path& dir) { return (dir / "no-such-folder" / "numbers.txt").string(); },
                       texts::noSuchFolder()},
        UnwritableCase{"AFolder", [](const fs::path& dir) { return dir.string(); },
                       texts::isAFolder()},
        UnwritableCase{"PipeWithoutReader",
                       [](const fs::path& dir) {
                         const fs::path pipe = dir / "pipe";
                         // ASSERT macros return from a void function and cannot be used in a
                         // lambda that returns a string, hence ADD_FAILURE.
                         if (mkfifo(pipe.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
                         return pipe.string();
                       },
                       texts::notARegularFile()},
        UnwritableCase{"CharacterDevice", [](const fs::path&) { return std::string("/dev/null"); },
                       texts::notARegularFile()},
        UnwritableCase{"KernelFile", [](const fs::path&) { return std::string("/proc/self/comm"); },
                       texts::notARegularFile()}),
    [](const testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

// A pipe that does have a reader is refused all the same, and nothing reaches the reader.
TEST_F(ExportRowsTest, PipeWithAReaderIsRefusedWithoutWriting) {
  addRow("13800138000", kGuangdong, kGuangzhou);
  const fs::path pipe = dir_ / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Without O_NONBLOCK, opening a pipe for reading waits for a writer, and this single thread
  // would never reach the export.
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ui_.savePath = pipe.string();
  EXPECT_EQ(run(), ExportOutcome::WriteFailed);
  char byte;
  // Read gives 0 when no writer has the pipe open and -1 when one has but sent nothing. A result
  // of 1 would mean that a byte got through.
  EXPECT_LE(read(reader, &byte, 1), 0);
  // Closed before the next ASSERT, which may leave the test early and would otherwise leak the
  // descriptor.
  close(reader);
  ASSERT_EQ(ui_.writeFailures.size(), 1u);
  EXPECT_TRUE(ui_.writeFailures[0].text.ends_with(texts::notARegularFile()));
}

TEST_F(ExportRowsTest, Utf8PathIsShownInCodePage936) {
  addRow("13800138000", kGuangdong, kGuangzhou);
  const fs::path target = dir_ / "\xE5\x8F\xB7\xE7\xA0\x81.txt";  // 号码.txt in UTF-8
  ui_.savePath = target.string();
  EXPECT_EQ(run(), ExportOutcome::Written);
  EXPECT_TRUE(fs::exists(target));
  // Joining with an empty name yields the folder with a trailing separator. Just the file name is
  // spelled in code page 936, so the folder's own path has to read the same in both encodings.
  const std::string shownPath = (dir_ / "").string() + "\xBA\xC5\xC2\xEB.txt";
  EXPECT_EQ(ui_.statusTexts,
            std::vector<std::string>{texts::exported(shownPath)});
}

// Between rows the user may delete rows, a run may append them and the
// controls may change: the rows are those of the moment the loop starts, so no
// row is skipped or written twice; template and filter are read anew per row.
struct ChangeCase {
  const char* name;
  std::function<void(ResultList&)> change;  // made after the first row is written
};

class ExportSnapshotTest : public ExportRowsTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ExportSnapshotTest, WritesTheRowsOfTheMomentTheLoopStarts) {
  for (const char* n : {"13800000001", "13800000002", "13800000003", "13800000004"}) addRow(n, kGuangdong, kGuangzhou);
  ui_.lineTemplateText = "{x}:{h}";
  ui_.onProcessEvents = [&] {
    // Limits the change to the first round. Otherwise RowAppended would add a row after each line,
    // and the deletions would repeat.
    if (ui_.eventRounds == 1) GetParam().change(rows_);
  };
  EXPECT_EQ(run(), ExportOutcome::Written);
  // The numbering runs on from 1 to 4 whatever was deleted, since {x} follows the rows held at the
  // start and not their current places in the list.
  EXPECT_EQ(written(), "1:13800000001\r\n2:13800000002\r\n3:13800000003\r\n4:13800000004\r\n");
}

// Each change would upset a loop over the live list in its own way. With the first row gone the
// others move up, so index 1 would hold 13800000003 and 13800000002 would be skipped. Deleting the
// next, the last or all rows would lose lines or run past the end, and an appended row would add a
// fifth line.
INSTANTIATE_TEST_SUITE_P(
    Changes, ExportSnapshotTest,
    testing::Values(ChangeCase{"FirstRowDeleted", [](ResultList& rows) { rows.removeAt(0); }},
                    ChangeCase{"NextRowDeleted", [](ResultList& rows) { rows.removeAt(1); }},
                    ChangeCase{"LastRowDeleted", [](ResultList& rows) { rows.removeAt(rows.count() - 1); }},
                    ChangeCase{"AllRowsDeleted",
                               [](ResultList& rows) {
                                 while (rows.count() > 0) rows.removeAt(rows.count() - 1);
                               }},
                    ChangeCase{"RowAppended",
                               [](ResultList& rows) {
                                 rows.append("13800000005", kMobile, kZhejiang, kHangzhou, "http://127.0.0.1/");
                               }}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(ExportRowsTest, TemplateAndFilterAreReadAnewForEveryRow) {
  addRow("13800000001", kGuangdong, kGuangzhou);
  addRow("13800000002", kZhejiang, kHangzhou);
  addRow("13800000003", kGuangdong, kGuangzhou);
  ui_.lineTemplateText = "{h}";
  ui_.onProcessEvents = [&] {
    if (ui_.eventRounds == 1) {
      // Row 1 is already written as its number. From row 2 on the line is the province, so the
      // file goes on with 浙江 and then 广东.
      ui_.lineTemplateText = "{s}";
      ui_.kind = RegionKind::City;
      ui_.region = "\xD6\xDD";  // 州: both cities contain it
    }
    // Takes effect for row 3, whose city is 广州. Row 2, in 杭州, was written under the wider filter
    // before this change.
    if (ui_.eventRounds == 2) ui_.region = kGuangzhou;
  };
  EXPECT_EQ(run(), ExportOutcome::Written);
  EXPECT_EQ(written(), "13800000001\r\n" + kZhejiang + "\r\n" + kGuangdong + "\r\n");
}

}  // namespace
}  // namespace zorvek
