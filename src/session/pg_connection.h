// One libpq connection: connects from a URL, runs statements with text
// parameters, and tells a lost server from a failed statement. Not shared
// between threads without a lock of the caller's.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvek {

class PgResult {
 public:
  explicit PgResult(PGresult* result = nullptr) : result_(result, &PQclear) {}
  // The statement ran (a command, or a query with its rows).
  bool ok() const {
    const ExecStatusType status = result_ ? PQresultStatus(result_.get()) : PGRES_FATAL_ERROR;
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int rows() const { return result_ ? PQntuples(result_.get()) : 0; }
  std::string_view text(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column),
            static_cast<std::size_t>(PQgetlength(result_.get(), row, column))};
  }
  std::int64_t int64(int row, int column) const;  // 0 for NULL
  bool isNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  const PGresult* get() const { return result_.get(); }

 private:
  std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

class PgConnection {
 public:
  PgConnection() = default;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection() { close(); }

  using Clock = std::chrono::steady_clock;

  // Every exchange with the server (and every connection attempt) ends within
  // `timeout`, or by `*cutoff` (a time point's ticks, 0 for none) when that
  // comes first; another thread may move the cut-off at any time. A server
  // that does not answer in time is taken as lost. Before `connect`.
  void setTimeouts(std::chrono::milliseconds timeout, const std::atomic<Clock::rep>* cutoff = nullptr) {
    exchangeTimeout_ = timeout;
    cutoff_ = cutoff;
  }
  // Exchanges (waits on a server) of every connection of this process so far.
  static std::int64_t exchangesSoFar() { return exchanges_.load(std::memory_order_relaxed); }
  // The last exchange ended because the server did not answer in time.
  bool timedOut() const { return timedOut_; }

  // Connects to `url` (libpq's URI or key=value form) with UTF-8 texts and
  // commits that do not wait for the server's disk. False with `error` set
  // when the server cannot be reached or refuses.
  bool connect(const std::string& url, std::string* error = nullptr);
  void close();
  // No connection, or the server went away.
  bool lost() const { return conn_ == nullptr || PQstatus(conn_) == CONNECTION_BAD; }
  // Why the last exchange failed: the server's words on the first statement
  // that failed, or libpq's on the connection.
  std::string lastError() const;
  // Ends the transaction a failed exchange left open, if any. What made the exchange
  // fail stays the answer to failedState(), refusedForNow() and lastError().
  void rollBack();

  // Statements run on a connection before it is used (such as setting up
  // tables), unless `doneQuery` (when given) answers true: setting up takes
  // locks that wait behind every open transaction on the tables, and makes
  // everyone's next statement on them wait behind it.
  void setUp(std::string sql, std::string doneQuery = {}) {
    setUp_ = std::move(sql);
    setUpDone_ = std::move(doneQuery);
  }
  // A statement prepared on this and every later connection, run by its name (Statement::prepared).
  void keepPrepared(std::string name, std::string sql) { prepared_.push_back({std::move(name), std::move(sql)}); }

  // `sql` with $1.. bound to `params`, all as text.
  PgResult exec(const char* sql, const std::vector<std::string>& params = {});
  // The rows of `copy` (a COPY ... TO STDOUT in text form) as the server
  // streams them, each split into its fields and unescaped (a NULL field is
  // empty), so that memory stays flat however many there are. COPY takes no
  // parameters: `copy` holds only values this program wrote. Each row must
  // come within the time-out of the one before. True when the query ran to its end.
  bool forEachCopiedRow(const std::string& copy,
                        const std::function<void(const std::vector<std::string>& fields)>& visit);
  // Statements without parameters, several allowed; true when all ran.
  bool run(const char* sql);

  struct Statement {
    const char* sql;  // or the name of a statement kept prepared
    std::vector<std::string> params;
    bool prepared = false;
  };
  // The statements sent together and answered together (libpq's pipeline
  // mode): one wait on the server instead of one per statement. True when
  // every one ran; `results` (when asked) gets each statement's result.
  bool runPipelined(const std::vector<Statement>& statements, std::vector<PgResult>* results = nullptr);
  // The SQLSTATE of the first statement that failed in the last exchange; empty when none did.
  const std::string& failedState() const { return failedState_; }
  // The server refused the last exchange for a reason that passes (a deadlock,
  // a serialization failure, a lock or statement time-out): worth another try.
  bool refusedForNow() const;

 private:
  void noteFailure(const PGresult* result);
  void startExchange() {
    exchanges_.fetch_add(1, std::memory_order_relaxed);
    failedState_.clear();
    failedMessage_.clear();
    timedOut_ = false;
  }
  bool waitSocket(short events, Clock::time_point deadline);
  bool sendAll(Clock::time_point deadline);
  PGresult* nextResult(Clock::time_point deadline);
  PgResult collect(Clock::time_point deadline, bool* allOk);

  inline static std::atomic<std::int64_t> exchanges_{0};
  PGconn* conn_ = nullptr;
  std::string secret_;  // the password, masked in every message passed on
  std::string failedState_;
  std::string failedMessage_;  // the server's words on the failure failedState_ names
  std::chrono::milliseconds exchangeTimeout_{5000};
  const std::atomic<Clock::rep>* cutoff_ = nullptr;
  bool timedOut_ = false;
  std::string setUp_;
  std::string setUpDone_;
  std::vector<std::pair<std::string, std::string>> prepared_;  // name, statement
};

// A parameter holding an array of texts (PostgreSQL's array literal, each
// element quoted), built element by element, for a statement that takes one
// array a column instead of one statement a row. An element ends at its
// first zero byte, as every text parameter does.
class TextArray {
 public:
  void add(std::string_view text);
  // The literal; "{}" when nothing was added.
  std::string literal() &&;

 private:
  std::string literal_;
};

// What a session URL (libpq's URI or key=value form) names. nullopt when it
// cannot be read, or when libpq would read its password otherwise than it is
// written (a "/" or "@" in it not percent-encoded), which would carry parts
// of the password into the other fields.
struct UrlFields {
  std::string user, host, port, database, password;
};
std::optional<UrlFields> readUrl(const std::string& url);

// The server a URL names, from its parsed fields and without its password:
// "user@host:port/database", safe to show in messages and to key local files
// with; "(unreadable session url)" when it cannot be read.
std::string serverLabel(const std::string& url);

// `message` with every occurrence of `secret` masked.
std::string withoutSecret(std::string message, const std::string& secret);

}  // namespace zorvek
