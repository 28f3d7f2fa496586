// What a session store gives back, in the forms the session tests compare.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "session/session_store.h"

namespace zorvek {

// Rows as the tests' failures show them: their columns, tab-separated.
inline void PrintTo(const ResultRow& row, std::ostream* out) {
  for (std::size_t column = 0; column < row.columns.size(); ++column) *out << (column ? "\t" : "") << row[column];
}

}  // namespace zorvek

namespace zorvek::test {

// Texts a store must give back byte for byte, though some are not code page
// 936 (a page's URL may hold any bytes).
inline const std::vector<std::string> kTextsOfAnyBytes = {
    "plain",
    "\xB9\xE3",          // valid code page 936
    "\xFF",              // never a lead byte
    "\xB9",              // a lead byte at the end
    "\xB9\x20x",         // a lead byte before a blank
    "\x80\xE3\x81\x82",  // the euro sign, then UTF-8 taken as 936
    // Bytes that the server's streamed form writes with a backslash, and
    // backslashes that only look like such a form.
    "a\tb\nc\rd\\e",
    "\b\f\v\x01\x7F",
    "\\N",
    "\\101\\x41\\\\t\\",
};

inline std::vector<ResultRow> rowsOf(SessionStore& store, SessionId session) {
  std::vector<ResultRow> rows;
  store.forEachRow(session, [&](const ResultRow& r) { rows.push_back(r); });
  return rows;
}

inline std::vector<std::string> numbersInOrder(SessionStore& store, SessionId session) {
  std::vector<std::string> numbers;
  for (const ResultRow& r : rowsOf(store, session)) numbers.push_back(r[Number]);
  return numbers;
}

// Appends the rows `rowOf(1)`, `rowOf(2)`, ... to `writer`, one every
// `pace`, until `reader` (another connection) holds the first, or 30 s pass;
// gives whether it did. A writer that commits once its oldest row is a commit
// interval old (pace it well below that) does so while the rows keep coming;
// one that waits for a pause in them never does, as this trickle does not
// fill its queue. A loaded machine can only make the trickle pause.
inline bool firstRowCommittedWhileRowsKeepComing(SessionStore& writer, SessionStore& reader, SessionId session,
                                                 const std::function<ResultRow(int)>& rowOf,
                                                 std::chrono::milliseconds pace) {
  const std::string first = rowOf(1)[Number];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int n = 1; std::chrono::steady_clock::now() < deadline; ++n) {
    writer.rowAppended(session, rowOf(n));
    if (reader.numbersOf(session).count(first) > 0) return true;
    std::this_thread::sleep_for(pace);
  }
  return false;
}

}  // namespace zorvek::test
