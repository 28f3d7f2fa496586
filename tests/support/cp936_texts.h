// Texts the tests expect from the core, in code page 936, written once here:
// segment answers (carriers and places) and the lines a run reports.
#pragma once

#include <string>

namespace zorvek::test {

// Carriers as the segment database answers them.
inline const std::string kMobile = "\xD6\xD0\xB9\xFA\xD2\xC6\xB6\xAF";   // 中国移动
inline const std::string kUnicom = "\xD6\xD0\xB9\xFA\xC1\xAA\xCD\xA8";   // 中国联通
inline const std::string kTelecom = "\xD6\xD0\xB9\xFA\xB5\xE7\xD0\xC5";  // 中国电信
inline const std::string kUnknown = "\xCE\xB4\xD6\xAA";                  // 未知

// Places.
inline const std::string kBeijing = "\xB1\xB1\xBE\xA9";    // 北京
inline const std::string kShanghai = "\xC9\xCF\xBA\xA3";   // 上海
inline const std::string kGuangdong = "\xB9\xE3\xB6\xAB";  // 广东
inline const std::string kGuangzhou = "\xB9\xE3\xD6\xDD";  // 广州

// The status text while a keyword or directory run is searching.
inline const std::string kSearching =
    "\xD5\xFD\xD4\xDA\xC5\xAC\xC1\xA6\xB5\xC4\xCB\xD1\xCB\xF7\xBA\xC5\xC2\xEB\xD6\xD0...";  // 正在努力的搜索号码中...

// The log line written when a harvested page is done.
inline std::string pageLogLine(const std::string& url, int rows) {
  // {url}  共搜得手机号码:{rows}个\r\n
  return url + "  \xB9\xB2\xCB\xD1\xB5\xC3\xCA\xD6\xBB\xFA\xBA\xC5\xC2\xEB:" + std::to_string(rows) + "\xB8\xF6\r\n";
}

// The log line of a page that could not be fetched; `reason` is ASCII (e.g. "HTTP 404") or code page 936.
inline std::string failedPageLogLine(const std::string& url, const std::string& reason) {
  // {url}  网页打开失败:{reason}\r\n
  return url + "  \xCD\xF8\xD2\xB3\xB4\xF2\xBF\xAA\xCA\xA7\xB0\xDC:" + reason + "\r\n";
}

// Short reasons of failed pages.
inline const std::string kRefused = "\xC1\xAC\xBD\xD3\xB1\xBB\xBE\xDC\xBE\xF8";  // 连接被拒绝

}  // namespace zorvek::test
