// The command line's texts in the user's language.  The programs' own texts
// are written in English and looked up in a Qt translation catalogue
// (translations/bookdb_ru.ts, built into the programs) for the language of
// the locale (LC_ALL, then LC_MESSAGES, then LANG); a language the catalogue
// lacks, or "C", leaves them in English.  Only the command line loads the
// catalogue: the window keeps its texts whatever the locale.
//
// lupdate finds the texts as the calls Tr("context", "text") (an alias of
// Qt's translate, set in translations/CMakeLists.txt).
#pragma once

#include <QString>
#include <string>

namespace l10n {

// Loads the catalogue of the locale's language, once; with a
// QCoreApplication it also serves Qt's own texts (QCommandLineParser's).
void Load();

// `text` of `context` in the user's language; `text` itself when the
// catalogue has no translation for it.
QString Tr(const char* context, const char* text);

// A message of the engine, the data-access layer or the system,
// "SUBJECT: DETAIL: ..." in UTF-8, in the user's language: each part (or run
// of parts) between ": " that one of their patterns matches whole
// (translations/message_patterns.h: "table does not exist", "field %1",
// "'%1' is not a valid %2 value" ...) is translated, the names, paths and
// values its arguments took kept as they are; the rest stays as it is.
std::string Message(const std::string& utf8);

}  // namespace l10n
