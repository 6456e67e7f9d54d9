// The texts of the engine's, the data-access layer's and the system's
// messages that the command line translates (context "messages" of the
// catalogue).  Those layers know nothing of Qt and build their messages
// whole ("subject: detail"); the command line finds these patterns in them
// again (l10n::Message).  A pattern is a whole part of a message or a run of
// parts; %1, %2 ... stand for what the message carries there (a name, a
// path, a value, a number), which stays as it is, except an argument in
// parentheses, "(%1)", or one that opens the pattern before "; ": that is a
// message within (the cause of a failure), translated in its turn.  Where
// two patterns match the same text, the one with more fixed text is taken.
//
// A new message of those layers that a user can meet on the command line
// gets its pattern here, then its Russian (update_translations).
#pragma once

#include <span>

namespace l10n {

std::span<const char* const> MessagePatterns();

}  // namespace l10n
