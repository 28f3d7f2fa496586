#include "session/pg_connection.h"

#include <charconv>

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

}  // namespace

bool PgConnection::connect(const std::string& url, std::string* error) {
  close();
  // A connect_timeout in the URL wins over this default (later keys override
  // earlier ones); the encoding and the name after it are always ours.
  const char* keys[] = {"connect_timeout", "dbname", "client_encoding", "fallback_application_name", nullptr};
  const char* values[] = {"5", url.c_str(), "UTF8", "zorvek", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  // Notices (such as "already exists, skipping") are of no use to the user.
  if (lost() || !run("SET synchronous_commit = off; SET client_min_messages = warning")) {
    if (error) *error = lastError();
    close();
    return false;
  }
  if (!setUp_.empty() && !run(setUp_.c_str())) {
    if (error) *error = "cannot set up: " + lastError();
    close();
    return false;
  }
  for (const auto& [name, sql] : prepared_) {
    if (!PgResult(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr)).ok()) {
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
  if (conn_ == nullptr) return "out of memory";
  std::string message = PQerrorMessage(conn_);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

void PgConnection::noteFailure(const PGresult* result) {
  if (!failedState_.empty()) return;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  failedState_ = state && *state ? state : "08006";  // no answer: as a connection failure
}

bool PgConnection::refusedForNow() const {
  // deadlock_detected, serialization_failure, lock_not_available, query_canceled
  for (const char* passing : {"40P01", "40001", "55P03", "57014"}) {
    if (failedState_ == passing) return true;
  }
  return false;
}

PgResult PgConnection::exec(const char* sql, const std::vector<std::string>& params) {
  failedState_.clear();
  if (conn_ == nullptr) return PgResult();
  const ParamArrays arrays(params);
  PgResult result(PQexecParams(conn_, sql, arrays.count(), nullptr, arrays.values.data(), nullptr, nullptr, 0));
  if (!result.ok()) noteFailure(result.get());
  return result;
}

bool PgConnection::runPipelined(const std::vector<Statement>& statements, std::vector<PgResult>* results) {
  failedState_.clear();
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
  if (PQpipelineSync(conn_) != 1) {
    close();  // no end of the pipeline will come: the connection is of no further use
    return false;
  }
  // Each statement gives one result and then a null; the sync's own result ends the pipeline.
  bool ran = sent;
  if (!sent) noteFailure(nullptr);
  std::size_t index = 0;
  while (true) {
    PGresult* result = PQgetResult(conn_);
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
  PQexitPipelineMode(conn_);
  if (lost()) noteFailure(nullptr);
  return ran && !lost();
}

bool PgConnection::run(const char* sql) {
  failedState_.clear();
  if (conn_ == nullptr) return false;
  PgResult result(PQexec(conn_, sql));
  if (!result.ok()) noteFailure(result.get());
  return result.ok();
}

std::string serverLabel(const std::string& url) {
  PQconninfoOption* options = PQconninfoParse(url.c_str(), nullptr);
  if (options == nullptr) return "(unreadable session url)";
  std::string user, host, port, database;
  for (PQconninfoOption* option = options; option->keyword; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view key = option->keyword;
    if (key == "user") user = option->val;
    if (key == "host" || (key == "hostaddr" && host.empty())) host = option->val;
    if (key == "port") port = option->val;
    if (key == "dbname") database = option->val;
  }
  PQconninfoFree(options);
  std::string label = user.empty() ? std::string() : user + "@";
  label += host.empty() ? "localhost" : host;
  if (!port.empty()) label += ":" + port;
  return label + "/" + database;
}

}  // namespace zorvek
