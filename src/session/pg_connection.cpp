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

PgResult PgConnection::exec(const char* sql, const std::vector<std::string>& params) {
  if (conn_ == nullptr) return PgResult();
  std::vector<const char*> values;
  std::vector<int> lengths;
  values.reserve(params.size());
  lengths.reserve(params.size());
  for (const std::string& param : params) {
    values.push_back(param.c_str());
    lengths.push_back(static_cast<int>(param.size()));
  }
  return PgResult(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), nullptr, 0));
}

bool PgConnection::run(const char* sql) {
  if (conn_ == nullptr) return false;
  PgResult result(PQexec(conn_, sql));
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
