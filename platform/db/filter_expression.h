// Filter expressions over the fields of a record:
//
//   expr     := and { OR and }
//   and      := unary { AND unary }
//   unary    := NOT unary | "(" expr ")" | operand op operand
//   op       := = | <> | < | > | <= | >=
//   operand  := field | 'text' | number | TRUE | FALSE
//   field    := name | [name with blanks] | "name with blanks"
//
// Keywords are matched without regard to case; a quote inside a text is
// written twice ('O''Brien').  Texts compare exactly and case-sensitively,
// byte by byte; numbers compare as numbers; a number against a text
// compares as numbers when the text is one.  A comparison with a blank
// number field is false; a blank text field is the empty text.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace db {

// A value as the filter sees it.
struct FilterValue {
  enum Kind { kNull, kNumber, kText };
  Kind kind = kNull;
  double number = 0;
  std::string text;

  static FilterValue Number(double d) { return {kNumber, d, ""}; }
  static FilterValue Text(std::string s) { return {kText, 0, std::move(s)}; }
};

class FilterExpression {
 public:
  // Gives a field's handle by its name; -1 when there is no such field.
  using Resolver = std::function<int(const std::string& name)>;
  // Gives the current value of the field with that handle.
  using Getter = std::function<FilterValue(int handle)>;

  virtual ~FilterExpression() = default;

  // Raises EDatabaseError: for a syntax error, naming the filter and where
  // (near "X": syntax error); "Field '%s' not found" for an unknown field.
  static std::unique_ptr<FilterExpression> Parse(const std::string& filter,
                                                 const Resolver& resolve);

  virtual bool Matches(const Getter& get) const = 0;
};

}  // namespace db
