/*
 * Turns whatever a handler throws into a report made before the call returns, which needs the
 * application object to exist already.
 */
#include "platform/ui/command.h"

#include <cassert>
#include <exception>

#include "platform/text/exception.h"
#include "platform/ui/application.h"

namespace ui {

void RunCommand(const std::function<void()>& command) {
  assert(Application != nullptr);
  try {
    command();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(text::Exception(kUnknownError));
  }
}

}  // namespace ui
