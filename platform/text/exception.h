// The error types of the platform.  Every error the user can see is an
// exception whose message is the finished text, in code page 1251 like every
// other text of the system; the window converts it for display.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace text {

// Base of every error the platform raises on purpose.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// A text that is not a number: "'%s' is not a valid integer value".
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A string list read at a position it does not have: "List index out of bounds (%d)".
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// Replaces each "%s" or "%d" of `pattern`, in order, by the next argument.
// A small stand-in for std::format, which GCC 12 lacks.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace text
