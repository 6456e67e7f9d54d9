#include "tools/pdx/codepage.h"

#include <iconv.h>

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

}  // namespace

CodePage::CodePage(int code_page) {
  name_ = "CP" + std::to_string(code_page == 0 ? 437 : code_page);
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
