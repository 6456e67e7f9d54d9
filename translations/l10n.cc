#include "translations/l10n.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace l10n {
namespace {

// The fixed parts of the engine's and the system's messages that the
// catalogue translates (context "messages").  A part is matched whole, so a
// name or a value that only contains one of them stays as it is.
// clang-format off
const char* const kMessageParts[] = {
    QT_TRANSLATE_NOOP("messages", "table does not exist"),
    QT_TRANSLATE_NOOP("messages", "table already exists"),
    QT_TRANSLATE_NOOP("messages", "table is busy (another program is using it)"),
    QT_TRANSLATE_NOOP("messages", "table is open for reading only"),
    QT_TRANSLATE_NOOP("messages", "file is open for reading only"),
    QT_TRANSLATE_NOOP("messages", "is a directory, not a table"),
    QT_TRANSLATE_NOOP("messages", "key violation"),
    QT_TRANSLATE_NOOP("messages", "table has no primary key"),
    QT_TRANSLATE_NOOP("messages", "encrypted tables are not supported"),
    QT_TRANSLATE_NOOP("messages", "cannot open"),
    QT_TRANSLATE_NOOP("messages", "is a directory"),
    QT_TRANSLATE_NOOP("messages", "not a regular file"),
    QT_TRANSLATE_NOOP("messages", "read error"),
    QT_TRANSLATE_NOOP("messages", "write error"),
    QT_TRANSLATE_NOOP("messages", "sync error"),
    QT_TRANSLATE_NOOP("messages", "No such file or directory"),
    QT_TRANSLATE_NOOP("messages", "Permission denied"),
    QT_TRANSLATE_NOOP("messages", "No space left on device"),
    QT_TRANSLATE_NOOP("messages", "Disk quota exceeded"),
    QT_TRANSLATE_NOOP("messages", "Read-only file system"),
    QT_TRANSLATE_NOOP("messages", "Not a directory"),
    QT_TRANSLATE_NOOP("messages", "Is a directory"),
};

// QCommandLineParser's own texts (bookdb's help and usage errors), kept in
// our catalogue so that Qt's translations need not be installed.
[[maybe_unused]] const char* const kParserTexts[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Usage: %1"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Options:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Arguments:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "[options]"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown option '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown options: %1."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Missing value after '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unexpected value after '%1'."),
};
// clang-format on

QTranslator* Catalogue() {
  static QTranslator* translator = new QTranslator;  // lives as long as the program
  return translator;
}

}  // namespace

void Load() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  // QLocale() is the system's, read from LC_ALL, LC_MESSAGES and LANG: no
  // locale need be generated for the choice.
  if (!Catalogue()->load(QLocale(), "bookdb", "_", ":/i18n")) return;
  if (QCoreApplication::instance() != nullptr) QCoreApplication::installTranslator(Catalogue());
}

QString Tr(const char* context, const char* text) {
  const QString t = Catalogue()->isEmpty() ? QString() : Catalogue()->translate(context, text);
  return t.isEmpty() ? QString::fromUtf8(text) : t;
}

std::string Message(const std::string& utf8) {
  if (Catalogue()->isEmpty()) return utf8;
  const QString separator = QStringLiteral(": ");
  QStringList parts = QString::fromStdString(utf8).split(separator);
  bool translated = false;
  for (QString& part : parts) {
    for (const char* known : kMessageParts) {
      if (part != QLatin1String(known)) continue;
      part = Tr("messages", known);
      translated = true;
    }
  }
  // Untouched, the message keeps its bytes as they were.
  return translated ? parts.join(separator).toStdString() : utf8;
}

}  // namespace l10n
