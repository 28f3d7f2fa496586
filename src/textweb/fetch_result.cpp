/*
 * Turns the failure recorded in a fetch result into a short reason text, converted with
 * utf8ToAnsi, and gives an empty string when nothing failed.
 */
#include "textweb/fetch_result.h"

#include "textweb/conversions.h"

namespace zorvek {

std::string failureReasonText(const FetchResult& result) {
  // Stays in force for NetworkError and for a value that no case names.
  const char* reason = "网络错误";
  switch (result.failure) {
    case FetchFailure::None: return {};
    // Needs no conversion, being plain ASCII: status 404 gives "HTTP 404".
    case FetchFailure::HttpStatus: return "HTTP " + std::to_string(result.httpStatus);
    case FetchFailure::BadUrl: reason = "网址无效"; break;
    case FetchFailure::Refused: reason = "连接被拒绝"; break;
    case FetchFailure::ConnectTimeout: reason = "连接超时"; break;
    case FetchFailure::TransferTimeout: reason = "传输超时"; break;
    case FetchFailure::Reset: reason = "连接被重置"; break;
    case FetchFailure::NameNotResolved: reason = "域名无法解析"; break;
    case FetchFailure::BadCertificate: reason = "证书无效"; break;
    case FetchFailure::TlsFailed: reason = "安全连接失败"; break;
    case FetchFailure::TooManyRedirects: reason = "重定向过多"; break;
    case FetchFailure::NetworkError: break;
  }
  return utf8ToAnsi(reason);
}

}  // namespace zorvek
