/*
 * FailFile passes the path through FileText first, because Fail takes its subject as ready message
 * text.
 */
#include "platform/engine/error.h"

#include "platform/text/cp1251.h"

namespace pdx {

std::string FileText(const std::string& path) {
  return text::NameToCp1251(text::Shortened(path, kPathShown));
}

void FailFile(ErrorKind kind, const std::string& file, const std::string& detail) {
  Fail(kind, FileText(file), detail);
}

}  // namespace pdx
