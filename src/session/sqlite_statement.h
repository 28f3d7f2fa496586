// A prepared SQLite statement: binds, steps and reads columns; reset (or
// finalized, when it prepared the statement itself) when it goes out of scope.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvek {

class Statement {
 public:
  // Borrows a statement prepared once; it is reset and cleared at the end.
  explicit Statement(sqlite3_stmt* prepared) : statement_(prepared), owned_(false) {}
  // Prepares `sql` for this one use.
  Statement(sqlite3* db, const std::string& sql) : owned_(true) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~Statement() {
    if (owned_) {
      sqlite3_finalize(statement_);
    } else if (statement_) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::int64_t value) {
    if (statement_) sqlite3_bind_int64(statement_, index, value);
  }
  void bind(int index, const std::string& value) {
    if (statement_) sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }

  // Binds bytes that stay valid and unchanged until the statement is reset.
  void bindView(int index, std::string_view value) {
    if (statement_) sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }

  void bindBlob(int index, std::string_view value) {
    if (statement_) sqlite3_bind_blob(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  }
  bool isBlob(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_BLOB; }

  // One row more; false at the end or on an error.
  bool step() { return statement_ && sqlite3_step(statement_) == SQLITE_ROW; }
  // Runs a statement that gives no rows.
  bool run() { return execute() == SQLITE_DONE; }
  // The same, giving SQLite's result code (SQLITE_DONE when it ran).
  int execute() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }

  std::int64_t int64(int column) const { return sqlite3_column_int64(statement_, column); }
  // Valid until the next step.
  std::string_view textView(int column) const {
    if (isBlob(column)) {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
      return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                : std::string_view();
  }
  std::string text(int column) const { return std::string(textView(column)); }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool owned_;
};

}  // namespace zorvek
