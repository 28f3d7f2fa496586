// The ODBC route: the Access-style connection string, made without prompting,
// one statement handle whose cursor is closed after every lookup.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "harvest/segment_database.h"
#include "text/conversions.h"

namespace zorvek {

namespace {

// The whole text of one column of the current row; NULL or failure give "".
// Long values arrive in pieces (SQL_SUCCESS_WITH_INFO while more is left).
std::string readColumn(SQLHSTMT statement, SQLUSMALLINT column) {
  std::string value;
  std::array<char, 512> buffer;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, column, SQL_C_CHAR, buffer.data(),
                                    static_cast<SQLLEN>(buffer.size()), &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) return {};
    // Each piece is zero-terminated; a known length tells whether it was cut.
    const std::size_t room = buffer.size() - 1;
    std::size_t piece = room;
    if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) < room) {
      piece = static_cast<std::size_t>(indicator);
    }
    value.append(buffer.data(), piece);
    if (rc == SQL_SUCCESS) break;
  }
  return value;
}

class OdbcSegmentDatabase final : public SegmentDatabase {
 public:
  explicit OdbcSegmentDatabase(const DatabaseSettings& settings) : settings_(settings) {}
  ~OdbcSegmentDatabase() override { close(); }

  void open() override {
    std::lock_guard lock(mutex_);
    closeLocked();
    // Some file drivers (the SQLite one among them) create a missing file on
    // connect; a lookup store must never do that beside the program.
    std::error_code error;
    if (!std::filesystem::is_regular_file(settings_.file, error)) return;

    std::string connection =
        buildConnectionString(settings_.file, settings_.password, settings_.odbcDriver);
    // File drivers other than Access name the file "Database" rather than
    // "DBQ"; the Access driver ignores the extra key.
    connection += "Database=" + settings_.file + ";";

    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment_))) {
      environment_ = SQL_NULL_HENV;
      return;
    }
    SQLSetEnvAttr(environment_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_, &connection_))) {
      connection_ = SQL_NULL_HDBC;
      closeLocked();
      return;
    }
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(
        connection_, nullptr, reinterpret_cast<SQLCHAR*>(connection.data()),
        static_cast<SQLSMALLINT>(connection.size()), nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    // The text holds the password: it is wiped and never logged.
    std::fill(connection.begin(), connection.end(), '\0');
    if (!SQL_SUCCEEDED(rc)) {
      SQLFreeHandle(SQL_HANDLE_DBC, connection_);
      connection_ = SQL_NULL_HDBC;
      closeLocked();
      return;
    }
    connected_ = true;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_, &statement_))) {
      statement_ = SQL_NULL_HSTMT;
      closeLocked();
    }
  }

  // The probe opens the store as a run would and asks for no row ("where
  // 1=0" is understood by every driver, unlike "limit" or "top").
  std::optional<std::string> probe() override {
    open();
    std::lock_guard lock(mutex_);
    std::optional<std::string> reason;
    if (statement_ == SQL_NULL_HSTMT) {
      reason = "cannot connect";
    } else {
      std::string query = "select num,lx,sf,cs from list where 1=0";
      if (!SQL_SUCCEEDED(SQLExecDirect(statement_, reinterpret_cast<SQLCHAR*>(query.data()),
                                       static_cast<SQLINTEGER>(query.size())))) {
        reason = "no usable table list";
      }
    }
    closeLocked();
    if (!reason) return std::nullopt;
    const std::string& file = settings_.file;
    return (isValidUtf8(file) ? utf8ToAnsi(file) : file) + " (" + *reason + ")";
  }

  void close() override {
    std::lock_guard lock(mutex_);
    closeLocked();
  }

  bool isOpen() const override {
    std::lock_guard lock(mutex_);
    return statement_ != SQL_NULL_HSTMT;
  }

  SegmentInfo lookup(std::string_view segment) override {
    std::lock_guard lock(mutex_);
    SegmentInfo info;
    // Only seven ASCII digits ever reach the query text.
    if (statement_ == SQL_NULL_HSTMT || !isSegment(segment)) return info;
    std::string query = "select * from list where num=";
    query += segment;
    if (SQL_SUCCEEDED(SQLExecDirect(statement_, reinterpret_cast<SQLCHAR*>(query.data()),
                                    static_cast<SQLINTEGER>(query.size()))) &&
        SQL_SUCCEEDED(SQLFetch(statement_))) {
      readRow(info);
    }
    // No result set outlives the lookup.
    SQLFreeStmt(statement_, SQL_CLOSE);
    return info;
  }

 private:
  // Reads every column in order (drivers may refuse SQLGetData out of order)
  // and keeps lx, sf and cs by name.
  void readRow(SegmentInfo& info) {
    SQLSMALLINT columnCount = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement_, &columnCount))) return;
    std::array<bool, 3> seen{};
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columnCount); ++column) {
      std::array<SQLCHAR, 128> name{};
      SQLSMALLINT nameLength = 0, dataType = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!SQL_SUCCEEDED(SQLDescribeCol(statement_, column, name.data(),
                                        static_cast<SQLSMALLINT>(name.size()), &nameLength,
                                        &dataType, &size, &digits, &nullable))) {
        continue;
      }
      const std::string_view columnName(reinterpret_cast<const char*>(name.data()));
      static constexpr std::array<std::string_view, 3> kNames = {"lx", "sf", "cs"};
      std::array<std::string*, 3> targets = {&info.type, &info.province, &info.city};
      std::size_t slot = 0;
      while (slot < kNames.size() && kNames[slot] != columnName) ++slot;
      if (slot == kNames.size() || seen[slot]) continue;
      seen[slot] = true;
      std::string* target = targets[slot];
      // The driver hands text over as UTF-8.
      *target = utf8ToAnsi(readColumn(statement_, column));
    }
  }

  void closeLocked() {
    if (statement_ != SQL_NULL_HSTMT) {
      SQLFreeStmt(statement_, SQL_CLOSE);
      SQLFreeHandle(SQL_HANDLE_STMT, statement_);
      statement_ = SQL_NULL_HSTMT;
    }
    if (connection_ != SQL_NULL_HDBC) {
      if (connected_) SQLDisconnect(connection_);
      SQLFreeHandle(SQL_HANDLE_DBC, connection_);
      connection_ = SQL_NULL_HDBC;
    }
    connected_ = false;
    if (environment_ != SQL_NULL_HENV) {
      SQLFreeHandle(SQL_HANDLE_ENV, environment_);
      environment_ = SQL_NULL_HENV;
    }
  }

  const DatabaseSettings settings_;
  mutable std::mutex mutex_;
  SQLHENV environment_ = SQL_NULL_HENV;
  SQLHDBC connection_ = SQL_NULL_HDBC;
  SQLHSTMT statement_ = SQL_NULL_HSTMT;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<SegmentDatabase> makeOdbcSegmentDatabase(const DatabaseSettings& settings) {
  return std::make_unique<OdbcSegmentDatabase>(settings);
}

}  // namespace zorvek
