// Which encoding a page is read in: the header's charset, else a meta element
// in the first 4 KB, else ICU's detector.
#include "net/page_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "text/conversions.h"

namespace zorvek {
namespace {

struct EncodingCase {
  const char* name;
  std::string contentType;
  std::string page;
  PageEncoding expected;
};

class PageEncodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(PageEncodings, ComeFromTheFirstSourceThatNamesOne) {
  EXPECT_EQ(pageEncoding(GetParam().contentType, GetParam().page), GetParam().expected);
}

// Chinese text long enough for the detector, without a declaration.
const std::string kChineseUtf8 = [] {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "北京市朝阳区科技有限公司，联系人：张先生，地址：建国路八十八号。";
  return text;
}();
const std::string kChineseGbk = utf8ToAnsi(kChineseUtf8);

const EncodingCase kEncodingCases[] = {
    {"HeaderGbk", "text/html; charset=gbk", "", PageEncoding::Gbk},
    {"HeaderGb2312Quoted", "text/html;charset=\"GB2312\"", "", PageEncoding::Gbk},
    {"HeaderGb18030", "text/html; charset=GB18030", "", PageEncoding::Gbk},
    {"HeaderUtf8", "text/html; Charset = UTF-8", "", PageEncoding::Utf8},
    {"HeaderOther", "text/html; charset=big5", kChineseGbk, PageEncoding::Other},
    // The header wins over the page's own declaration and over its bytes.
    {"HeaderBeforeMeta", "text/html; charset=utf-8", "<meta charset=\"gbk\">" + kChineseGbk, PageEncoding::Utf8},
    {"MetaCharset", "text/html", "<html><head><META CHARSET='gb2312'>", PageEncoding::Gbk},
    {"MetaHttpEquiv", "",
     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />" + kChineseGbk, PageEncoding::Utf8},
    {"MetaWithoutCharsetSkipped", "text/html",
     "<meta name=\"keywords\" content=\"x\"><meta charset=\"gbk\">", PageEncoding::Gbk},
    {"MetaPastTheFirst4KBIgnored", "text/html", std::string(4096, ' ') + "<meta charset=\"gbk\">" + kChineseUtf8,
     PageEncoding::Utf8},
    {"DetectedGbk", "text/html", kChineseGbk, PageEncoding::Gbk},
    {"DetectedUtf8", "text/html", kChineseUtf8, PageEncoding::Utf8},
    {"EmptyPageUnknown", "text/html", "", PageEncoding::Unknown},
};

INSTANTIATE_TEST_SUITE_P(Sources, PageEncodings, ::testing::ValuesIn(kEncodingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorvek
