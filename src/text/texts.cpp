// The catalogue. Every text is written here once, as UTF-8. Its code page 936
// bytes are made on first use and kept for the life of the process
// (function-local statics: thread-safe, nothing is converted at start-up, and
// nothing is destroyed at exit under a worker that is still reading). In a
// text that takes values, "{}" marks each value; the values are code page 936 already and are placed
// between the converted pieces as they are.
#include "text/texts.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "text/ansi_text.h"
#include "text/conversions.h"

namespace zorvek::texts {
namespace {

// A string literal as a template argument, so that every text gets its own static copy.
template <std::size_t N>
struct Utf8 {
  // N counts the literal's closing zero byte, so "{}" has N = 3. The array is public because a
  // class type can serve as a template argument only when its members are.
  char bytes[N];
  // Copies the closing zero along with the text. The implicit conversion is what lets a call write
  // the literal directly between the angle brackets, with N deduced from it.
  constexpr Utf8(const char (&text)[N]) { std::copy_n(text, N, bytes); }  // NOLINT: implicit on purpose
  // Leaves out the closing zero, so a search or a conversion sees only the text itself.
  constexpr std::string_view view() const { return {bytes, N - 1}; }
  // Counts the "{}" marks at compile time, for the check in filled().
  constexpr std::size_t holes() const {
    std::size_t count = 0;
    // Resumes two bytes on, just past the mark found, so "网页{}/{}" counts 2 and adjacent marks
    // would count separately. A named mark such as "{page}" does not match.
    for (std::size_t at = view().find("{}"); at != std::string_view::npos; at = view().find("{}", at + 2)) ++count;
    return count;
  }
};

// Each distinct literal instantiates its own function and so its own static string; the same
// literal used twice shares one. The returned reference stays valid for the rest of the process,
// so callers may keep it.
template <Utf8 text>
const std::string& ansi() {
  // Never destroyed: a worker thread still running at exit may be reading it.
  static const std::string& converted = *new std::string(utf8ToAnsi(text.view()));
  return converted;
}

// The pieces around the "{}" marks, each converted. The marks are found in the
// UTF-8 text, where no byte of a Chinese character can look like "{" or "}".
std::vector<std::string> convertedPieces(std::string_view pattern) {
  // n marks always give n + 1 pieces, some of them possibly empty: "剩余{}" gives "剩余" and "".
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The step searches from start, which the body has already moved past the mark just handled.
  for (std::size_t at = pattern.find("{}"); at != std::string_view::npos; at = pattern.find("{}", start)) {
    pieces.push_back(utf8ToAnsi(pattern.substr(start, at - start)));
    start = at + 2;
  }
  // The tail is added even when it is empty, because filled() appends one piece after every value.
  pieces.push_back(utf8ToAnsi(pattern.substr(start)));
  return pieces;
}

// The pieces are converted once per pattern and list of value types; later calls only join
// strings. Values go in from left to right, in the order of the arguments.
template <Utf8 pattern, typename... Values>
std::string filled(const Values&... values) {
  // Keeps pieces[i + 1] within range below: one value too many would read past the last piece, and
  // one too few would silently drop the end of the text.
  static_assert(pattern.holes() == sizeof...(Values), "one value for every {} of the text");
  static const std::vector<std::string>& pieces = *new std::vector<std::string>(convertedPieces(pattern.view()));
  const std::string_view inserted[] = {std::string_view(values)...};
  // A copy, so that appending leaves the shared pieces unchanged for other calls and threads.
  std::string out = pieces[0];
  // Alternates value and piece: "网页{}/{}" with "3" and "10" grows from "网页" to "网页3/" and then
  // "网页3/10". Inserted values are not searched for marks, so a "{}" inside a URL or path stays as
  // it is.
  for (std::size_t i = 0; i < sizeof...(Values); ++i) {
    out += inserted[i];
    out += pieces[i + 1];
  }
  return out;
}

// Digits are ASCII and so the same bytes in code page 936. The returned temporary lives until the
// end of the calling return statement, long enough for the views that filled() takes of it.
std::string number(long long value) { return text::decimal(value); }

}  // namespace

// ---- Message boxes ----
const std::string& messageTitle() { return ansi<"信息：">(); }
const std::string& errorTitle() { return ansi<"错误提示">(); }

// ---- Start refused ----
const std::string& fillInKeywords() { return ansi<"请先填写关键字！">(); }
// "{page}" is literal text here: ansi() looks for no marks.
const std::string& noPageVariable() { return ansi<"你没有提供{page}变量！">(); }
const std::string& zeroStep() { return ansi<"递增变量不能为0！">(); }
// The limits in the words repeat kMaxHostBytes and kMaxPathBytes of the page fetcher as plain
// text; change them together.
const std::string& templateTooLong() {
  return ansi<"网址模板过长,无法打开:主机名不能超过255字节,路径不能超过2047字节!">();
}
const std::string& templateNotInCodePage() { return ansi<"网址模板中有GBK无法表示的字符,无法打开!">(); }
const std::string& settingsUnusable() { return ansi<"设置文件中有无法使用的值：">(); }
// The problem must be in code page 936, as the reason texts below are; UTF-8 bytes would go in
// unconverted and show as garbage.
std::string databaseUnusable(std::string_view problem) { return filled<"号码段数据库无法打开:{}">(problem); }
const std::string& databaseCannotOpen() { return ansi<"无法打开文件">(); }
const std::string& databaseNoListTable() { return ansi<"缺少可用的list表(num, lx, sf, cs)">(); }
const std::string& databaseNotADatabase() { return ansi<"不是数据库文件">(); }
const std::string& databaseDamaged() { return ansi<"数据库文件已损坏">(); }
const std::string& databaseLocked() { return ansi<"数据库正被其他程序锁定">(); }
const std::string& databaseNoAccess() { return ansi<"没有读取权限">(); }
const std::string& databaseError() { return ansi<"数据库出错">(); }
// The brackets belong to the text, so the section is passed without them.
std::string engineSectionMissing(std::string_view section) {
  return filled<"搜索引擎设置有误:设置文件中没有[{}]这一节">(section);
}
// Both parameters have the same type, so swapped arguments would compile and name the key as the
// section.
std::string engineKeyMissing(std::string_view section, std::string_view key) {
  return filled<"搜索引擎设置有误:[{}] 缺少 {}">(section, key);
}
std::string engineValueInvalid(std::string_view section, std::string_view key) {
  return filled<"搜索引擎设置有误:[{}] {} 的值无效">(section, key);
}

// ---- A run ----
const std::string& searching() { return ansi<"正在努力的搜索号码中...">(); }
const std::string& stopCaption() { return ansi<"停止">(); }
std::string rowsFound(int rows) { return filled<"当前已经找到{}个手机号码.">(number(rows)); }
std::string rowsFoundStillSearching(int rows, int active) {
  return filled<"当前已经找到{}个手机号码,还在剩下的{}个网址中努力寻找号码...">(number(rows), number(active));
}
std::string completion(int rows, long long seconds) {
  return filled<"查找页面完毕,共搜得手机号码:{}个!用时:{}秒!">(number(rows), number(seconds));
}
std::string stopped(int rows) { return filled<"任务已经停止.共搜得手机号码:{}个手机号码!">(number(rows)); }
// The log lines carry their own "\r\n", so whoever appends them adds no line end.
std::string pageLogLine(std::string_view url, int rows) {
  return filled<"{}  共搜得手机号码:{}个\r\n">(url, number(rows));
}
std::string failedPageLogLine(std::string_view url, std::string_view reason) {
  return filled<"{}  网页打开失败:{}\r\n">(url, reason);
}
// Both values are inserted as the text given, with no check that they are numbers.
std::string pauseLogLine(std::string_view interval, std::string_view seconds) {
  return filled<"搜索页面达到{}页,暂停:{}秒.\r\n">(interval, seconds);
}
const std::string& unknownType() { return ansi<"未知">(); }

// ---- Why a page could not be fetched ----
const std::string& reasonNetworkError() { return ansi<"网络错误">(); }
const std::string& reasonBadUrl() { return ansi<"网址无效">(); }
const std::string& reasonRefused() { return ansi<"连接被拒绝">(); }
const std::string& reasonConnectTimeout() { return ansi<"连接超时">(); }
const std::string& reasonTransferTimeout() { return ansi<"传输超时">(); }
const std::string& reasonReset() { return ansi<"连接被重置">(); }
const std::string& reasonNameNotResolved() { return ansi<"域名无法解析">(); }
const std::string& reasonBadCertificate() { return ansi<"证书无效">(); }
const std::string& reasonTlsFailed() { return ansi<"安全连接失败">(); }
const std::string& reasonTooManyRedirects() { return ansi<"重定向过多">(); }
std::string reasonRetryLater(long long seconds) { return filled<"服务器要求稍后再试:{}秒">(number(seconds)); }

// ---- Export ----
const std::string& exportFileName() { return ansi<"Zorvek手机号码.txt">(); }
const std::string& exportRunActive() { return ansi<"正在搜索中...">(); }
const std::string& exportRunActiveTitle() { return ansi<"请稍等...">(); }
const std::string& exportNoRows() { return ansi<"你尚未搜索到任何手机号码.">(); }
const std::string& exportNoRowsTitle() { return ansi<"没有号码...">(); }
const std::string& exportNoLineTemplate() { return ansi<"你尚未设置导出格式,请先设置导出格式后,再导出!">(); }
// Must keep containing the words of placeholderMark(), or a box still holding this prompt would no
// longer be recognised as not filled in. The same holds for the city prompt.
const std::string& provincePlaceholder() { return ansi<"在此输入省份名">(); }
const std::string& cityPlaceholder() { return ansi<"在此输入城市名">(); }
const std::string& placeholderMark() { return ansi<"在此">(); }
const std::string& provinceNotEntered() { return ansi<"你尚未输入省份">(); }
const std::string& cityNotEntered() { return ansi<"你尚未输入城市">(); }
std::string noRowsInRegion(std::string_view region) { return filled<"对不起!没有[{}]地区的手机号码可导出!">(region); }
std::string exported(std::string_view path) { return filled<"导出[{}]成功!">(path); }
const std::string& exportFailedTitle() { return ansi<"导出失败">(); }
std::string exportFailed(std::string_view path, std::string_view reason) {
  return filled<"无法导出到文件[{}]:{}">(path, reason);
}

// ---- Why an export file could not be written ----
const std::string& notARegularFile() {
  return ansi<"这不是普通文件(设备、管道或系统文件),只能导出到普通文件">();
}
const std::string& noWritePermission() { return ansi<"没有写入权限">(); }
const std::string& noSuchFolder() { return ansi<"文件夹不存在">(); }
const std::string& isAFolder() { return ansi<"这是一个文件夹">(); }
const std::string& diskFull() { return ansi<"磁盘空间不足">(); }
const std::string& diskReadOnly() { return ansi<"磁盘是只读的">(); }
const std::string& fileNameTooLong() { return ansi<"文件名太长">(); }
const std::string& fileInUse() { return ansi<"文件正被其他程序使用">(); }
// The words must already be in code page 936. Code 5 gives "系统错误 5 (...)", with the words in the
// parentheses.
std::string systemError(int code, std::string_view words) { return filled<"系统错误 {} ({})">(number(code), words); }

// ---- The window's result list ----
const std::string& clearListQuestion() {
  return ansi<"确定要清空结果列表中的全部号码吗？\n清空后无法恢复，需要的号码请先导出。">();
}
const std::string& clearListTitle() { return ansi<"清空结果列表">(); }
const std::string& nothingToRestore() { return ansi<"没有可恢复的结果.">(); }
std::string restored(int rows) { return filled<"已恢复上次结果:{}个手机号码.">(number(rows)); }
const std::string& listCleared() { return ansi<"结果列表已清空.">(); }
std::string unexportedRowsWaiting(long long rows) {
  return filled<"上次的结果列表还有{}个手机号码未导出,可用 开始菜单→恢复上次结果 找回.">(number(rows));
}
std::string deleteSessionQuestion(std::string_view name) {
  return filled<"确定要删除会话[{}]及其中的全部号码吗？删除后无法恢复。">(name);
}
const std::string& deleteSessionTitle() { return ansi<"删除会话">(); }
std::string deleteSessionFailed(std::string_view name) { return filled<"会话[{}]无法删除.">(name); }

// ---- A session shared on a server ----
std::string sessionServerLost(std::string_view server, std::string_view spoolFile) {
  return filled<"会话服务器{}无法连接:搜索继续进行,新找到的号码暂存在{}\r\n">(server, spoolFile);
}
std::string sessionServerBack(std::string_view server) {
  return filled<"会话服务器{}已重新连接,暂存的号码正在写入\r\n">(server);
}
std::string campaignServerWaiting(std::string_view server) {
  return filled<"会话服务器{}无法连接:手头的网页做完后,等待服务器恢复再领取新的网页\r\n">(server);
}
std::string campaignServerBack(std::string_view server) {
  return filled<"会话服务器{}已恢复,继续领取网页\r\n">(server);
}
std::string campaignStopping() { return filled<"活动已停止:做完手头的网页后结束\r\n">(); }
// Three counts of one type: the order done, failed, left must match the order of the marks.
std::string campaignTotals(long long done, long long failed, long long left) {
  return filled<"全部进程合计:完成{}页,失败{}页,剩余{}页">(number(done), number(failed), number(left));
}
std::string sessionServerUnreachable(std::string_view server) {
  return filled<"会话服务器{}无法连接,不能开始搜索.">(server);
}
std::string claimsUnsettled(std::string_view url, int numbers) {
  return filled<"{}  会话服务器未能确认{}个号码的归属,已跳过\r\n">(url, number(numbers));
}
std::string sessionRecordFailed(std::string_view reason) { return filled<"会话记录失败:{}">(reason); }

// ---- Command line ----
std::string failedPagesCount(std::size_t count) {
  // number() takes a signed value, hence the explicit cast from the unsigned count.
  return filled<"打开失败的网页:{}个">(number(static_cast<long long>(count)));
}
std::string progressRows(std::string_view rows) { return filled<"找到{}个号码">(rows); }
std::string progressPages(std::string_view done, std::string_view total) { return filled<"网页{}/{}">(done, total); }
std::string progressFailed(std::string_view failed) { return filled<"失败{}个">(failed); }
// The rate arrives as finished text, so the caller decides the rounding: "2.5" gives "2.5页/秒".
std::string progressRate(std::string_view pagesPerSecond) { return filled<"{}页/秒">(pagesPerSecond); }
std::string progressTimeLeft(std::string_view time) { return filled<"剩余{}">(time); }

}  // namespace zorvek::texts
