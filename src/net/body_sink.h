// A taker of a page's body as it arrives, for pages whose bytes need not be
// kept whole: the engine hands each piece over on its loop thread and holds
// nothing of the body, so such pages cost the byte budget nothing.
#pragma once

#include <string_view>

namespace zorvek {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // A body begins: at each attempt, and again with the reply's Content-Type
  // (as sent, "" when none) when its first bytes come. What came before is
  // forgotten: the page's body is the last one begun.
  virtual void restart(std::string_view contentType) = 0;
  virtual void take(std::string_view bytes) = 0;
};

}  // namespace zorvek
