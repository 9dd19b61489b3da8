/*
 * Looks one keyword up in the option list libpq parses from the string; a string it cannot parse
 * becomes an EDatabaseError with libpq's own reason.
 */
#include "platform/pg_connection_string.h"

#include <libpq-fe.h>

#include "platform/db_error.h"

namespace ostrel {

std::string ConnectionStringValue(const std::string& connectionString, const std::string& keyword) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    throw EDatabaseError("The PostgreSQL connection string cannot be read: " + why);
  }
  std::string value;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // The list holds libpq's known keywords, not just those given: one left out has a null val.
    if (keyword == o->keyword && o->val != nullptr) value = o->val;
  }
  PQconninfoFree(options);
  return value;
}

}  // namespace ostrel
