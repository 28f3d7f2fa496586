// The catalogue of the system's texts. Everything else takes its expected texts
// from the catalogue itself; these checks pin a sample of it to the exact code
// page 936 bytes, so that a text cannot change without a test saying so.
#include "text/texts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace zorvek {
namespace {

struct PinnedText {
  const char* name;
  std::string text;   // from the catalogue
  std::string bytes;  // code page 936, written out
  friend void PrintTo(const PinnedText& pinned, std::ostream* out) { *out << pinned.name; }
};

class PinnedTextTest : public testing::TestWithParam<PinnedText> {};

TEST_P(PinnedTextTest, HasTheseBytes) { EXPECT_EQ(GetParam().text, GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    Catalogue, PinnedTextTest,
    testing::Values(
        // Full-width punctuation: 信息：
        PinnedText{"MessageTitle", texts::messageTitle(), "\xD0\xC5\xCF\xA2\xA3\xBA"},
        // An ASCII digit between double-byte characters: 递增变量不能为0！
        PinnedText{"ZeroStep", texts::zeroStep(),
                   "\xB5\xDD\xD4\xF6\xB1\xE4\xC1\xBF\xB2\xBB\xC4\xDC\xCE\xAA" "0\xA3\xA1"},
        // Braces that are not a value's place: 你没有提供{page}变量！
        PinnedText{"NoPageVariable", texts::noPageVariable(),
                   "\xC4\xE3\xC3\xBB\xD3\xD0\xCC\xE1\xB9\xA9{page}\xB1\xE4\xC1\xBF\xA3\xA1"},
        // 这不是普通文件(设备、管道或系统文件),只能导出到普通文件
        PinnedText{"NotARegularFile", texts::notARegularFile(),
                   "\xD5\xE2\xB2\xBB\xCA\xC7\xC6\xD5\xCD\xA8\xCE\xC4\xBC\xFE(\xC9\xE8\xB1\xB8\xA1\xA2\xB9\xDC\xB5\xC0"
                   "\xBB\xF2\xCF\xB5\xCD\xB3\xCE\xC4\xBC\xFE),\xD6\xBB\xC4\xDC\xB5\xBC\xB3\xF6\xB5\xBD\xC6\xD5\xCD\xA8"
                   "\xCE\xC4\xBC\xFE"},
        // Zorvek手机号码.txt
        PinnedText{"ExportFileName", texts::exportFileName(), "Zorvek\xCA\xD6\xBB\xFA\xBA\xC5\xC2\xEB.txt"},
        // The carrier type that drops a number: 未知
        PinnedText{"UnknownType", texts::unknownType(), "\xCE\xB4\xD6\xAA"},
        // 连接被拒绝
        PinnedText{"RefusedReason", texts::reasonRefused(), "\xC1\xAC\xBD\xD3\xB1\xBB\xBE\xDC\xBE\xF8"},
        // A line break and full-width ？，。 inside one text
        PinnedText{"ClearListQuestion", texts::clearListQuestion(),
                   "\xC8\xB7\xB6\xA8\xD2\xAA\xC7\xE5\xBF\xD5\xBD\xE1\xB9\xFB\xC1\xD0\xB1\xED\xD6\xD0\xB5\xC4\xC8\xAB"
                   "\xB2\xBF\xBA\xC5\xC2\xEB\xC2\xF0\xA3\xBF\n\xC7\xE5\xBF\xD5\xBA\xF3\xCE\xDE\xB7\xA8\xBB\xD6\xB8\xB4"
                   "\xA3\xAC\xD0\xE8\xD2\xAA\xB5\xC4\xBA\xC5\xC2\xEB\xC7\xEB\xCF\xC8\xB5\xBC\xB3\xF6\xA1\xA3"},
        // Two values: 查找页面完毕,共搜得手机号码:12个!用时:34秒!
        PinnedText{"Completion", texts::completion(12, 34),
                   "\xB2\xE9\xD5\xD2\xD2\xB3\xC3\xE6\xCD\xEA\xB1\xCF,\xB9\xB2\xCB\xD1\xB5\xC3\xCA\xD6\xBB\xFA\xBA\xC5"
                   "\xC2\xEB:12\xB8\xF6!\xD3\xC3\xCA\xB1:34\xC3\xEB!"},
        // A value first and a CR LF last: {url}  共搜得手机号码:3个
        PinnedText{"PageLogLine", texts::pageLogLine("http://a.cn/", 3),
                   "http://a.cn/  \xB9\xB2\xCB\xD1\xB5\xC3\xCA\xD6\xBB\xFA\xBA\xC5\xC2\xEB:3\xB8\xF6\r\n"},
        // 搜索引擎设置有误:[engine3] skipCount 的值无效
        PinnedText{"EngineValueInvalid", texts::engineValueInvalid("engine3", "skipCount"),
                   "\xCB\xD1\xCB\xF7\xD2\xFD\xC7\xE6\xC9\xE8\xD6\xC3\xD3\xD0\xCE\xF3:[engine3] skipCount "
                   "\xB5\xC4\xD6\xB5\xCE\xDE\xD0\xA7"},
        // 服务器要求稍后再试:3600秒
        PinnedText{"RetryLaterReason", texts::reasonRetryLater(3600),
                   "\xB7\xFE\xCE\xF1\xC6\xF7\xD2\xAA\xC7\xF3\xC9\xD4\xBA\xF3\xD4\xD9\xCA\xD4:3600\xC3\xEB"},
        // A negative value: 系统错误 -5 (x)
        PinnedText{"SystemError", texts::systemError(-5, "x"), "\xCF\xB5\xCD\xB3\xB4\xED\xCE\xF3 -5 (x)"}),
    [](const testing::TestParamInfo<PinnedText>& info) { return std::string(info.param.name); });

// Values are code page 936 already (or any bytes at all): they are placed as
// they are, never converted again and never searched for "{}".
TEST(TextValuesTest, AreInsertedByteForByte) {
  const std::string cp936Url = "http://a.cn/\xB9\xE3\xD6\xDD";  // 广州: invalid as UTF-8
  EXPECT_EQ(texts::failedPageLogLine(cp936Url, "{}"),
            cp936Url + "  \xCD\xF8\xD2\xB3\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC:{}\r\n");  // 网页打开失败:
  const std::string withZero("a\0b", 3);
  EXPECT_EQ(texts::exported(withZero), "\xB5\xBC\xB3\xF6[" + withZero + "]\xB3\xC9\xB9\xA6!");  // 导出[...]成功!
  EXPECT_EQ(texts::databaseUnusable(""), "\xBA\xC5\xC2\xEB\xB6\xCE\xCA\xFD\xBE\xDD\xBF\xE2\xCE\xDE\xB7\xA8\xB4\xF2"
                                         "\xBF\xAA:");  // 号码段数据库无法打开:
}

// Workers ask for texts from many threads at once; the first use converts.
TEST(TextConversionTest, FirstUseFromManyThreadsGivesOneText) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::string& each : seen) threads.emplace_back([&each] { each = texts::rowsFoundStillSearching(1, 2); });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& each : seen) EXPECT_EQ(each, seen.front());
  EXPECT_EQ(seen.front().substr(0, 12), "\xB5\xB1\xC7\xB0\xD2\xD1\xBE\xAD\xD5\xD2\xB5\xBD");  // 当前已经找到
}

}  // namespace
}  // namespace zorvek
