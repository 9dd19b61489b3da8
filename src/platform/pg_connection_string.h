#pragma once
// What a libpq connection string (platform/pg_session.h) names, read as libpq reads it, without
// connecting: for the commands that tell an administrator which database to dump or restore.
//
// Threads: any.
#include <string>

namespace ostrel {

// The value the string gives Keyword ("dbname", "host", "port", "user"); empty when it gives
// none (libpq's defaults and the PG* variables then decide). Throws EDatabaseError for a string
// libpq cannot read.
std::string ConnectionStringValue(const std::string& connectionString, const std::string& keyword);

}  // namespace ostrel
