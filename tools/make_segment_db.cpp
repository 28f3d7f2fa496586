// Writes the number-segment database from libphonenumber's offline geocoder:
// one row for every 7-digit segment from 1300000 to 1999999 (700,000 rows).
//
//   make_segment_db <output file>
//
// The file is written beside the output under a temporary name and renamed
// into place, so an interrupted run never leaves a half-written store.
#include <phonenumbers/geocoding/phonenumber_offline_geocoder.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "segment_fields.h"

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberOfflineGeocoder;
using i18n::phonenumbers::PhoneNumberUtil;
namespace data = zorvek::segment_data;

// Runs SQL that returns no rows and reports a failure on stderr. SQLite allocates the error text,
// so it must be released with sqlite3_free.
bool execute(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "make_segment_db: %s: %s\n", sql, error ? error : "failed");
    sqlite3_free(error);
    return false;
  }
  return true;
}

// The length is passed because a string_view need not end in a zero byte. SQLITE_TRANSIENT makes
// SQLite copy the text, so the caller's string may go away before the step.
bool bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

bool writeRows(sqlite3* db) {
  if (!execute(db, "PRAGMA journal_mode=OFF") || !execute(db, "PRAGMA synchronous=OFF") ||
      !execute(db, "CREATE TABLE list (num INTEGER PRIMARY KEY, lx TEXT, sf TEXT, cs TEXT)") ||
      !execute(db, "BEGIN")) {
    return false;
  }
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO list (num, lx, sf, cs) VALUES (?, ?, ?, ?)", -1,
                         &insert, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "make_segment_db: %s\n", sqlite3_errmsg(db));
    return false;
  }
  const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
  const PhoneNumberOfflineGeocoder geocoder;
  const icu::Locale chinese("zh", "CN");
  long rows = 0;
  bool ok = true;
  for (int segment = 1300000; ok && segment <= 1999999; ++segment) {
    PhoneNumber number;
    number.set_country_code(86);
    // Four zeros complete the segment to an 11-digit number: 1380013 becomes 13800130000. The cast
    // comes first because that product does not fit in 32 bits.
    number.set_national_number(static_cast<std::uint64_t>(segment) * 10000);
    const auto kind = util.GetNumberType(number);
    const bool knownMobile =
        kind == PhoneNumberUtil::MOBILE || kind == PhoneNumberUtil::FIXED_LINE_OR_MOBILE;
    const data::Region region =
        data::splitRegion(geocoder.GetDescriptionForNumber(number, chinese));
    // The chain stops at the first failing call, and a false ok then ends the loop.
    ok = sqlite3_bind_int(insert, 1, segment) == SQLITE_OK &&
         bindText(insert, 2, data::carrierOf(segment, knownMobile)) &&
         bindText(insert, 3, region.province) && bindText(insert, 4, region.city) &&
         sqlite3_step(insert) == SQLITE_DONE;
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
    ++rows;
  }
  // Read before finalize, while the connection still holds the insert's error.
  if (!ok) std::fprintf(stderr, "make_segment_db: insert failed: %s\n", sqlite3_errmsg(db));
  sqlite3_finalize(insert);
  if (!ok || !execute(db, "COMMIT")) return false;
  std::printf("make_segment_db: %ld segments written\n", rows);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_segment_db <output file>\n");
    return 2;
  }
  const std::string output = argv[1];
  const std::string temporary = output + ".tmp";
  // A leftover from an interrupted run would already contain the table and make CREATE TABLE fail.
  std::remove(temporary.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(temporary.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "make_segment_db: cannot create %s\n", temporary.c_str());
    // SQLite can hand back a handle even when opening fails, so it is closed here too.
    sqlite3_close(db);
    return 1;
  }
  const bool ok = writeRows(db);
  sqlite3_close(db);
  // Rename runs only after a successful write and close, so a failed write leaves an existing
  // output untouched.
  if (!ok || std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::remove(temporary.c_str());
    std::fprintf(stderr, "make_segment_db: could not write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
