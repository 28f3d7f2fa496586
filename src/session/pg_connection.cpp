#include "session/pg_connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

namespace zorvek {

std::int64_t PgResult::int64(int row, int column) const {
  if (isNull(row, column)) return 0;
  const std::string_view value = text(row, column);
  std::int64_t number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

namespace {

struct ParamArrays {
  explicit ParamArrays(const std::vector<std::string>& params) {
    values.reserve(params.size());
    for (const std::string& param : params) values.push_back(param.c_str());
  }
  int count() const { return static_cast<int>(values.size()); }
  std::vector<const char*> values;
};

constexpr const char* kUnreadableUrl =
    "the session url cannot be read (in a URL, a password holding / @ % : or blanks is written percent-encoded; "
    "in the key=value form, quoted)";

}  // namespace

bool PgConnection::connect(const std::string& url, std::string* error) {
  close();
  timedOut_ = false;
  // libpq's own words on a URL it cannot read quote the URL: they are never passed on.
  const std::optional<UrlFields> fields = readUrl(url);
  if (!fields) {
    if (error) *error = kUnreadableUrl;
    return false;
  }
  secret_ = fields->password;
  // Keys in the URL win over these defaults (later keys override earlier
  // ones); the encoding and the name after it are always ours. Keepalives and
  // the user time-out let the system notice a path that went dead while the
  // connection is idle; the deadlines below cover the exchanges themselves.
  const char* keys[] = {"keepalives",         "keepalives_idle", "keepalives_interval",
                        "keepalives_count",   "tcp_user_timeout", "dbname",
                        "client_encoding",    "fallback_application_name", nullptr};
  const std::string userTimeout = std::to_string(exchangeTimeout_.count());
  const char* values[] = {"1", "2", "1", "3", userTimeout.c_str(), url.c_str(), "UTF8", "zorvek", nullptr};
  conn_ = PQconnectStartParams(keys, values, 1);
  const Clock::time_point deadline = Clock::now() + exchangeTimeout_;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (!lost() && state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    if (!waitSocket(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) break;
    state = PQconnectPoll(conn_);
  }
  // Notices (such as "already exists, skipping") are of no use to the user.
  if (lost() || state != PGRES_POLLING_OK || PQsetnonblocking(conn_, 1) != 0 ||
      !run("SET synchronous_commit = off; SET client_min_messages = warning")) {
    if (error) *error = lastError();
    close();
    return false;
  }
  const bool setUpDone = !setUpDone_.empty() && [&] {
    const PgResult done = exec(setUpDone_.c_str());
    return done.ok() && done.rows() == 1 && done.text(0, 0) == "t";
  }();
  if (!setUp_.empty() && !setUpDone && !run(setUp_.c_str())) {
    if (error) *error = "cannot set up: " + lastError();
    close();
    return false;
  }
  for (const auto& [name, sql] : prepared_) {
    bool ok = PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr) == 1;
    const Clock::time_point prepareBy = Clock::now() + exchangeTimeout_;
    ok = ok && sendAll(prepareBy) && collect(prepareBy, &ok).ok() && ok;
    if (!ok) {
      if (error) *error = lastError();
      close();
      return false;
    }
  }
  return true;
}

void PgConnection::close() {
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
}

std::string PgConnection::lastError() const {
  if (timedOut_) return "no answer from the server in time";
  if (failedMessage_.empty() && conn_ == nullptr) return "no connection";
  std::string message = failedMessage_.empty() ? PQerrorMessage(conn_) : failedMessage_;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return withoutSecret(std::move(message), secret_);
}

// Waits until the socket is ready for `events`, in short slices so that a
// cut-off set meanwhile by another thread is seen at once. False (the
// connection closed) when the deadline or the cut-off came first.
bool PgConnection::waitSocket(short events, Clock::time_point deadline) {
  while (true) {
    Clock::time_point until = deadline;
    const Clock::rep cutoff = cutoff_ ? cutoff_->load() : 0;
    if (cutoff != 0) until = std::min(until, Clock::time_point(Clock::duration(cutoff)));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) {
      timedOut_ = true;
      close();
      return false;
    }
    pollfd socket{PQsocket(conn_), events, 0};
    const int ready = poll(&socket, 1, static_cast<int>(std::min<long long>(left, 50)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Sends what libpq holds, reading meanwhile so that a server busy answering never waits on us.
bool PgConnection::sendAll(Clock::time_point deadline) {
  while (conn_) {
    const int flushed = PQflush(conn_);
    if (flushed <= 0) return flushed == 0;
    if (!waitSocket(POLLIN | POLLOUT, deadline)) return false;
    if (PQconsumeInput(conn_) == 0) return false;
  }
  return false;
}

// The next result of the exchange; nullptr at its end, or when there was no answer in time.
PGresult* PgConnection::nextResult(Clock::time_point deadline) {
  while (conn_ && PQisBusy(conn_)) {
    if (!waitSocket(POLLIN, deadline)) return nullptr;
    if (PQconsumeInput(conn_) == 0) break;  // the connection broke: libpq gives its error next
  }
  return conn_ ? PQgetResult(conn_) : nullptr;
}

// Every result of the statement(s) sent; gives the last, `allOk` whether each ran.
PgResult PgConnection::collect(Clock::time_point deadline, bool* allOk) {
  PgResult last;
  bool ok = true;
  while (PGresult* result = nextResult(deadline)) {
    PgResult held(result);
    if (!held.ok()) {
      ok = false;
      noteFailure(held.get());
    }
    last = std::move(held);
  }
  if (lost()) {
    ok = false;
    noteFailure(nullptr);
  }
  if (allOk) *allOk = ok;
  return last;
}

void PgConnection::noteFailure(const PGresult* result) {
  if (!failedState_.empty()) return;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  failedState_ = state && *state ? state : "08006";  // no answer: as a connection failure
  const char* message = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : conn_ ? PQerrorMessage(conn_) : "";
  failedMessage_ = message ? message : "";
}

void PgConnection::rollBack() {
  const std::string state = failedState_, message = failedMessage_;
  const bool timedOut = timedOut_;
  // A statement sent without BEGIN left no transaction open: its failure ended it.
  if (!lost() && PQtransactionStatus(conn_) != PQTRANS_IDLE) run("ROLLBACK");
  failedState_ = state;
  failedMessage_ = message;
  timedOut_ = timedOut_ || timedOut;
}

bool PgConnection::refusedForNow() const {
  // deadlock_detected, serialization_failure, lock_not_available, query_canceled
  for (const char* passing : {"40P01", "40001", "55P03", "57014"}) {
    if (failedState_ == passing) return true;
  }
  return false;
}

PgResult PgConnection::exec(const char* sql, const std::vector<std::string>& params) {
  startExchange();
  const ParamArrays arrays(params);
  if (conn_ == nullptr ||
      PQsendQueryParams(conn_, sql, arrays.count(), nullptr, arrays.values.data(), nullptr, nullptr, 0) != 1) {
    noteFailure(nullptr);
    return PgResult();
  }
  const Clock::time_point deadline = Clock::now() + exchangeTimeout_;
  if (!sendAll(deadline)) {
    noteFailure(nullptr);
    return PgResult();
  }
  bool ok = true;
  PgResult result = collect(deadline, &ok);
  return ok ? std::move(result) : PgResult();
}

namespace {

// One line of COPY's text form into its fields: tabs between them, \N alone
// for NULL, and a backslash before a byte that stands for another (COPY TO
// writes only these letters and itself after one, never octal or hex forms).
void splitCopiedLine(std::string_view line, std::vector<std::string>& fields) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  std::size_t count = 0;
  auto field = [&]() -> std::string& {
    if (fields.size() <= count) fields.emplace_back();
    std::string& text = fields[count++];
    text.clear();
    return text;
  };
  std::string* text = &field();
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '\t') {
      text = &field();
    } else if (c != '\\' || at + 1 == line.size()) {
      *text += c;
    } else {
      switch (const char next = line[++at]) {
        case 'b': *text += '\b'; break;
        case 'f': *text += '\f'; break;
        case 'n': *text += '\n'; break;
        case 'r': *text += '\r'; break;
        case 't': *text += '\t'; break;
        case 'v': *text += '\v'; break;
        case 'N': break;  // NULL: an empty field
        default: *text += next;
      }
    }
  }
  fields.resize(count);
}

}  // namespace

bool PgConnection::forEachCopiedRow(const std::string& copy,
                                    const std::function<void(const std::vector<std::string>& fields)>& visit) {
  startExchange();
  if (conn_ == nullptr || PQsendQuery(conn_, copy.c_str()) != 1 || !sendAll(Clock::now() + exchangeTimeout_)) {
    noteFailure(nullptr);
    return false;
  }
  const PgResult first(nextResult(Clock::now() + exchangeTimeout_));
  if (first.get() == nullptr || PQresultStatus(first.get()) != PGRES_COPY_OUT) {
    noteFailure(first.get());
    collect(Clock::now() + exchangeTimeout_, nullptr);  // what else the server says, to keep the connection usable
    return false;
  }
  std::vector<std::string> fields;
  Clock::time_point deadline = Clock::now() + exchangeTimeout_;
  while (conn_) {
    char* line = nullptr;
    const int length = PQgetCopyData(conn_, &line, 1);
    if (length > 0) {
      splitCopiedLine(std::string_view(line, static_cast<std::size_t>(length)), fields);
      PQfreemem(line);
      visit(fields);
      deadline = Clock::now() + exchangeTimeout_;
      continue;
    }
    if (length < 0) break;  // the end of the rows (or a broken stream): the result says which
    if (!waitSocket(POLLIN, deadline) || PQconsumeInput(conn_) == 0) break;
  }
  bool ok = true;
  collect(deadline, &ok);
  return ok;
}

bool PgConnection::runPipelined(const std::vector<Statement>& statements, std::vector<PgResult>* results) {
  startExchange();
  if (results) {
    results->clear();
    results->resize(statements.size());
  }
  if (conn_ == nullptr || PQenterPipelineMode(conn_) != 1) return false;
  bool sent = true;
  for (const Statement& statement : statements) {
    const ParamArrays arrays(statement.params);
    sent = (statement.prepared ? PQsendQueryPrepared(conn_, statement.sql, arrays.count(), arrays.values.data(),
                                                     nullptr, nullptr, 0)
                               : PQsendQueryParams(conn_, statement.sql, arrays.count(), nullptr,
                                                   arrays.values.data(), nullptr, nullptr, 0)) == 1;
    if (!sent) break;
  }
  const Clock::time_point deadline = Clock::now() + exchangeTimeout_;
  if (PQpipelineSync(conn_) != 1 || !sendAll(deadline)) {
    close();  // no end of the pipeline will come: the connection is of no further use
    noteFailure(nullptr);
    return false;
  }
  // Each statement gives one result and then a null; the sync's own result ends the pipeline.
  bool ran = sent;
  if (!sent) noteFailure(nullptr);
  std::size_t index = 0;
  while (true) {
    PGresult* result = nextResult(deadline);
    if (result == nullptr) {
      if (lost()) break;
      continue;
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(result);
      break;
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      ran = false;
      noteFailure(result);
    }
    if (results && index < results->size()) {
      (*results)[index] = PgResult(result);
    } else {
      PQclear(result);
    }
    ++index;
  }
  if (conn_) PQexitPipelineMode(conn_);
  if (lost()) noteFailure(nullptr);
  return ran && !lost();
}

bool PgConnection::run(const char* sql) {
  startExchange();
  if (conn_ == nullptr || PQsendQuery(conn_, sql) != 1) {
    noteFailure(nullptr);
    return false;
  }
  const Clock::time_point deadline = Clock::now() + exchangeTimeout_;
  bool ok = sendAll(deadline);
  if (!ok) noteFailure(nullptr);
  collect(deadline, &ok);
  return ok && !lost();
}

// The text goes in runs between the characters that take a backslash.
void TextArray::add(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  literal_ += literal_.empty() ? "{\"" : ",\"";
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"' && text[i] != '\\') continue;
    literal_.append(text, run, i - run);
    literal_ += '\\';
    run = i;  // the character itself starts the next run
  }
  literal_.append(text, run);
  literal_ += '"';
}

std::string TextArray::literal() && { return literal_.empty() ? "{}" : std::move(literal_) + "}"; }

namespace {

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      decoded += static_cast<char>(value);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The password a URL's text gives after "user:" and before the last "@" of
// its address part, when it has one; libpq stops at the first "/" or "@".
std::optional<std::string> passwordAsWritten(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || (url.substr(0, scheme) != "postgresql" && url.substr(0, scheme) != "postgres")) {
    return std::nullopt;
  }
  std::string_view address = url.substr(scheme + 3);
  address = address.substr(0, address.find('?'));
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view userInfo = address.substr(0, at);
  const std::size_t colon = userInfo.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return percentDecoded(userInfo.substr(colon + 1));
}

}  // namespace

std::optional<UrlFields> readUrl(const std::string& url) {
  char* parseError = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError);
  PQfreemem(parseError);  // it may quote the URL
  if (options == nullptr) return std::nullopt;
  UrlFields fields;
  for (PQconninfoOption* option = options; option->keyword; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view key = option->keyword;
    if (key == "user") fields.user = option->val;
    if (key == "host" || (key == "hostaddr" && fields.host.empty())) fields.host = option->val;
    if (key == "port") fields.port = option->val;
    if (key == "dbname") fields.database = option->val;
    if (key == "password") fields.password = option->val;
  }
  PQconninfoFree(options);
  // A password libpq read otherwise than it is written (an unencoded "/" or
  // "@") would spill into the other fields, and from there into messages.
  const std::optional<std::string> written = passwordAsWritten(url);
  if (written && *written != fields.password) return std::nullopt;
  return fields;
}

std::string serverLabel(const std::string& url) {
  const std::optional<UrlFields> fields = readUrl(url);
  if (!fields) return "(unreadable session url)";
  std::string label = fields->user.empty() ? std::string() : fields->user + "@";
  label += fields->host.empty() ? "localhost" : fields->host;
  if (!fields->port.empty()) label += ":" + fields->port;
  return label + "/" + fields->database;
}

std::string withoutSecret(std::string message, const std::string& secret) {
  if (secret.empty()) return message;
  for (std::size_t found = message.find(secret); found != std::string::npos; found = message.find(secret, found)) {
    message.replace(found, secret.size(), "***");
  }
  return message;
}

}  // namespace zorvek
