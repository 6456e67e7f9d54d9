#include "tools/pdx/codepage.h"

#include <iconv.h>

#include <cctype>
#include <stdexcept>

namespace pdxtool {
namespace {

bool Convert(void* cd, const std::string& in, std::string* out, bool replace) {
  iconv_t c = static_cast<iconv_t>(cd);
  iconv(c, nullptr, nullptr, nullptr, nullptr);
  out->clear();
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[4096];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(c, &src, &left, &dst, &room);
    out->append(buf, dst - buf);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      if (!replace) return false;
      out->append("\xEF\xBF\xBD");  // U+FFFD for the byte that failed
      ++src;
      --left;
    }
  }
  return true;
}

// The language drivers that name a character set of their own, by their
// sort-order names (compared without regard to case).  Not listed: the
// 'ascii' driver, whose text is in the DOS code page of the system that
// wrote it, and the Western ANSI drivers (ANSIINTL, ANSII850, DBWINUS0,
// DBWINWE0), which writers other than the BDE stamp on every table whatever
// its text (pxlib writes ANSIINTL); a table without a code page under them
// keeps the DOS reading.
struct Driver {
  const char* name;
  const char* charset;
};
constexpr Driver kDrivers[] = {
    {"BLROM800", "HP-ROMAN8"}, {"ancyrr", "CP1251"}, {"BGPD1251", "CP1251"},
    {"cyrr", "CP866"},         {"china", "CP936"},
};

bool SameName(const std::string& a, const char* b) {
  size_t k = 0;
  for (; k < a.size() && b[k] != '\0'; ++k) {
    if (std::tolower(static_cast<unsigned char>(a[k])) !=
        std::tolower(static_cast<unsigned char>(b[k]))) {
      return false;
    }
  }
  return k == a.size() && b[k] == '\0';
}

std::string CharacterSet(int code_page, const std::string& language_driver) {
  if (code_page != 0) return "CP" + std::to_string(code_page);
  for (const Driver& d : kDrivers) {
    if (SameName(language_driver, d.name)) return d.charset;
  }
  return "CP437";
}

}  // namespace

CodePage::CodePage(int code_page, const std::string& language_driver) {
  name_ = CharacterSet(code_page, language_driver);
  iconv_t to = iconv_open("UTF-8", name_.c_str());
  iconv_t from = iconv_open(name_.c_str(), "UTF-8");
  if (to == reinterpret_cast<iconv_t>(-1) || from == reinterpret_cast<iconv_t>(-1)) {
    if (to != reinterpret_cast<iconv_t>(-1)) iconv_close(to);
    if (from != reinterpret_cast<iconv_t>(-1)) iconv_close(from);
    name_ = "CP1252";
    to = iconv_open("UTF-8", name_.c_str());
    from = iconv_open(name_.c_str(), "UTF-8");
  }
  to_ = to;
  from_ = from;
}

CodePage::~CodePage() {
  iconv_close(static_cast<iconv_t>(to_));
  iconv_close(static_cast<iconv_t>(from_));
}

std::string CodePage::ToUtf8(const std::string& bytes) {
  std::string out;
  Convert(to_, bytes, &out, true);
  return out;
}

std::string CodePage::FromUtf8(const std::string& utf8) {
  std::string out;
  if (!Convert(from_, utf8, &out, false)) {
    throw std::runtime_error("'" + utf8 + "' cannot be written in code page " + name_);
  }
  return out;
}

}  // namespace pdxtool
