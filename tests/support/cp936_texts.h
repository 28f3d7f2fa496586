// Carriers and places as the segment database answers them, in code page 936.
// The system's own texts come from text/texts.h.
#pragma once

#include <string>

#include "text/conversions.h"

namespace zorvek::test {

// Carriers.
inline const std::string kMobile = utf8ToAnsi("中国移动");
inline const std::string kUnicom = utf8ToAnsi("中国联通");
inline const std::string kTelecom = utf8ToAnsi("中国电信");

// Places.
inline const std::string kBeijing = utf8ToAnsi("北京");
inline const std::string kShanghai = utf8ToAnsi("上海");
inline const std::string kGuangdong = utf8ToAnsi("广东");
inline const std::string kGuangzhou = utf8ToAnsi("广州");

}  // namespace zorvek::test
