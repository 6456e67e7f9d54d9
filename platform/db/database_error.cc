/*
 * Fills one argument into a message pattern and raises EDatabaseError.
 */
#include "platform/db/database_error.h"

namespace db {

void DatabaseError(const char* pattern, const std::string& arg) {
  throw EDatabaseError(text::FormatMessage(pattern, {arg}));
}

}  // namespace db
