#include "translations/l10n.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <algorithm>
#include <cstring>
#include <vector>

#include "translations/message_patterns.h"

namespace l10n {
namespace {

// QCommandLineParser's own texts (bookdb's help and usage errors), kept in
// our catalogue so that Qt's translations need not be installed.
// clang-format off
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

// The parts of a message are separated by ": "; an argument of a pattern
// never holds one, so that "field %1" takes "field ID" and not the whole
// of "field ID: 'x' is not a valid Long value".  Two kinds of argument
// are the exception: one in parentheses, "(%1)" (the cause of a failure),
// and one that opens the pattern before "; " ("%1; nothing was changed")
// are a message within the message, which may hold any text and is
// translated in its turn.
const QString kSeparator = QStringLiteral(": ");

// The most parts a pattern spans (its own ": " and a message within).
constexpr qsizetype kLongestRun = 8;

// A message pattern as a regular expression matched against a whole run of
// parts: its text, each %N an argument, and for each argument in the order
// they appear its number and whether it is a message within.
struct CompiledPattern {
  const char* source;
  QRegularExpression re;
  std::vector<int> numbers;
  std::vector<bool> within;
};

QString Translated(const QString& message);

CompiledPattern Compile(const char* source) {
  static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
  const QString text = QString::fromUtf8(source);
  QString re = QStringLiteral("\\A");
  std::vector<int> numbers;
  std::vector<bool> within;
  qsizetype at = 0;
  for (auto it = placeholder.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QString before = text.mid(m.capturedStart() - 1, m.capturedStart() > 0 ? 1 : 0);
    const bool message =
        (before == QStringLiteral("(") && text.mid(m.capturedEnd(), 1) == QStringLiteral(")")) ||
        (m.capturedStart() == 0 && text.mid(m.capturedEnd(), 2) == QStringLiteral("; "));
    re += QRegularExpression::escape(text.mid(at, m.capturedStart() - at));
    re += message ? QStringLiteral("(.+)") : QStringLiteral("((?:(?!: ).)+?)");
    numbers.push_back(m.captured(1).toInt());
    within.push_back(message);
    at = m.capturedEnd();
  }
  re += QRegularExpression::escape(text.mid(at)) + QStringLiteral("\\z");
  return {source, QRegularExpression(re, QRegularExpression::DotMatchesEverythingOption),
          std::move(numbers), std::move(within)};
}

// The patterns, the one with the most fixed text first: where two match
// the same text ("record %1" and "record %1 of %2 holds %3, ..."), the
// more particular one is taken.
const std::vector<CompiledPattern>& Patterns() {
  static const std::vector<CompiledPattern> compiled = [] {
    std::vector<CompiledPattern> out;
    for (const char* source : MessagePatterns()) out.push_back(Compile(source));
    auto fixed = [](const CompiledPattern& p) {
      return std::strlen(p.source) - 2 * p.numbers.size();
    };
    std::stable_sort(
        out.begin(), out.end(),
        [&](const CompiledPattern& a, const CompiledPattern& b) { return fixed(a) > fixed(b); });
    return out;
  }();
  return compiled;
}

// `text` in the user's language when a pattern matches it whole: the
// pattern's translation with its %N filled in by what the arguments took.
bool TranslateRun(const QString& text, QString* out) {
  for (const CompiledPattern& p : Patterns()) {
    const QRegularExpressionMatch m = p.re.match(text);
    if (!m.hasMatch()) continue;
    const QString tr = Tr("messages", p.source);
    QString filled;
    for (qsizetype i = 0; i < tr.size(); ++i) {
      const QChar next = i + 1 < tr.size() ? tr[i + 1] : QChar();
      if (tr[i] != '%' || next < '1' || next > '9') {
        filled += tr[i];
        continue;
      }
      for (size_t k = 0; k < p.numbers.size(); ++k) {
        if (p.numbers[k] != next.digitValue()) continue;
        const QString arg = m.captured(static_cast<int>(k) + 1);
        filled += p.within[k] ? Translated(arg) : arg;
      }
      ++i;
    }
    *out = filled;
    return true;
  }
  return false;
}

// From the first part on, the longest run of parts a pattern matches whole
// is translated, and the search goes on after it; a part no run starts
// with stays as it is.
QString Translated(const QString& message) {
  const QStringList parts = message.split(kSeparator);
  QStringList out;
  for (qsizetype i = 0; i < parts.size();) {
    qsizetype end = std::min(parts.size(), i + kLongestRun);
    QString run;
    for (; end > i; --end) {
      if (TranslateRun(parts.mid(i, end - i).join(kSeparator), &run)) break;
    }
    if (end == i) {
      out << parts[i++];
      continue;
    }
    out << run;
    i = end;
  }
  return out.join(kSeparator);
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
  const QString message = QString::fromStdString(utf8);
  const QString translated = Translated(message);
  // Untouched, the message keeps its bytes as they were.
  return translated == message ? utf8 : translated.toStdString();
}

}  // namespace l10n
