#pragma once

#include <cstdio>
#include <string>

#include "harvest/result_list.h"

namespace zorvek::cli {

// The rows of the store in store order, one line each: six tab-separated columns in UTF-8.
std::string rowsAsUtf8Lines(const ResultList& rows);

}  // namespace zorvek::cli
