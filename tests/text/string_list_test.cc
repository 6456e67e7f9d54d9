/*
 * Pins down how TStringList behaves as a list by index, as a table of name=value entries and as
 * text with line breaks. Most tests run a table of cases, with SCOPED_TRACE naming the one that
 * failed, and build their lists with ListOf. Cyrillic literals pass through A first, since the
 * source is UTF-8 and the list is tested with code page 1251 bytes.
 */
#include "platform/text/string_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/text/cp1251.h"
#include "platform/text/exception.h"

namespace text {
namespace {

using Lines = std::vector<std::string>;

TStringList ListOf(const Lines& lines) {
  TStringList list;
  for (const std::string& s : lines) list.Add(s);
  return list;
}

TEST(TStringListTest, BadIndexRaisesWithTheIndex) {
  struct Case {
    const char* name;
    std::function<void(TStringList&, int)> call;
  };
  const Case calls[] = {
      {"Strings", [](TStringList& l, int i) { l.Strings(i); }},
      {"SetStrings", [](TStringList& l, int i) { l.SetStrings(i, "x"); }},
      {"Delete", [](TStringList& l, int i) { l.Delete(i); }},
      {"Names", [](TStringList& l, int i) { l.Names(i); }},
  };
  for (const Case& c : calls) {
    // With two entries, 2 is the first index past the end and -1 the last before the start.
    for (int index : {-1, 2, 100}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(index));
      // A fresh list for each call, so the check after the catch shows that the failed call itself
      // changed nothing.
      TStringList list = ListOf({"a", "b"});
      try {
        c.call(list, index);
        ADD_FAILURE() << "no error";
      } catch (const EStringListError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "List index out of bounds (" + std::to_string(index) + ")");
      }
      EXPECT_EQ(list.Items(), (Lines{"a", "b"}));
    }
  }
}

TEST(TStringListTest, EditsByIndex) {
  TStringList list = ListOf({"a", "b", "c"});
  list.SetStrings(2, "C");
  // Deleting shifts later entries down: the "C" set at index 2 is found at 1 afterwards.
  list.Delete(0);
  EXPECT_EQ(list.Items(), (Lines{"b", "C"}));
  EXPECT_EQ(list.Strings(1), "C");
}

TEST(TStringListTest, Names) {
  struct Case {
    std::string entry, name;
  };
  // The name ends at the first equals sign, so "a=b=c" gives "a", and blanks around it are kept.
  // An entry with no sign gives the same empty name as "=value".
  const Case cases[] = {
      {"BOOKS=False", "BOOKS"}, {"a=b=c", "a"}, {"=value", ""},
      {"no equals sign", ""},   {"", ""},       {" spaced = x", " spaced "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(ListOf({c.entry}).Names(0), c.name);
  }
}

TEST(TStringListTest, LookupByNameIgnoresCaseAndTakesTheFirst) {
  // Entries 0 and 4 differ only in case, so a lookup of either spelling must stop at 0 and give
  // "False". The yo entry is there because that letter lies outside the code page's main run of
  // Cyrillic letters, where a simple offset between cases would miss it.
  const TStringList list = ListOf({
      "BOOKS=False",
      "Authors=New",
      A("Книги=Да"),
      "idx=F1;F2=x",
      "books=second",
      A("Ёлка=1"),
  });
  struct Case {
    const char* name;
    std::string lookup;
    int index;
    std::string value;
  };
  const Case cases[] = {
      {"exact", "BOOKS", 0, "False"},
      {"other case, first of two", "Books", 0, "False"},
      {"mixed case", "aUTHORS", 1, "New"},
      {"cyrillic", A("кНИГИ"), 2, A("Да")},
      {"yo", A("ёЛКА"), 5, "1"},
      {"value holds =", "IDX", 3, "F1;F2=x"},
      {"absent", "Titles", -1, ""},
      {"prefix only", "Book", -1, ""},
      {"name with blanks is not trimmed", "BOOKS ", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list.IndexOfName(c.lookup), c.index);
    EXPECT_EQ(list.Values(c.lookup), c.value);
  }
}

TEST(TStringListTest, EntryWithoutEqualsSignHasTheEmptyName) {
  const TStringList list = ListOf({"BOOKS=False", "plain", "=late"});
  // "plain" at index 1 comes before "=late" at 2 and matches first, so the value is empty and not
  // "late".
  EXPECT_EQ(list.IndexOfName(""), 1);
  EXPECT_EQ(list.Values(""), "");
}

TEST(TStringListTest, SetValue) {
  struct Case {
    const char* name;
    Lines before;
    std::string key, value;
    Lines after;
  };
  // A replaced entry keeps its position but takes the caller's spelling of the name, and later
  // duplicates stay untouched. An empty value does not remove the entry: "A=1" set through "a"
  // becomes "a=".
  const Case cases[] = {
      {"replaces the first of that name, spelled as in the call",
       {"x", "BOOKS=False", "books=Other"},
       "Books",
       "True",
       {"x", "Books=True", "books=Other"}},
      {"appends when absent", {"A=1"}, "B", "2", {"A=1", "B=2"}},
      {"appends to an empty list", {}, "A", "1", {"A=1"}},
      {"empty value is kept as an entry", {"A=1", "B=2"}, "a", "", {"a=", "B=2"}},
      {"cyrillic name", {A("КНИГИ=False")}, A("книги"), "New", {A("книги=New")}},
      {"value with =", {"I=a"}, "I", "F1=F2", {"I=F1=F2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list = ListOf(c.before);
    list.SetValue(c.key, c.value);
    EXPECT_EQ(list.Items(), c.after);
  }
}

TEST(TStringListTest, TextEndsEveryLineWithCrLf) {
  // No lines give no text at all, while an empty line still gets its own break, so the three lines
  // below end in three breaks.
  EXPECT_EQ(TStringList().Text(), "");
  EXPECT_EQ(ListOf({"SELECT *", "", " FROM \"B\""}).Text(), "SELECT *\r\n\r\n FROM \"B\"\r\n");
}

TEST(TStringListTest, SetTextSplitsAtEveryKindOfLineBreak) {
  struct Case {
    const char* name;
    std::string text;
    Lines lines;
  };
  // A CR takes one directly following LF with it; any other CR or LF is a break by itself. In
  // "a\r\r\nb" the first CR ends "a", and the second, with its LF, ends an empty line. Text after
  // the last break is a line only if it is not empty.
  const Case cases[] = {
      {"empty", "", {}},
      {"one line without break", "a", {"a"}},
      {"final break adds no line", "a\r\n", {"a"}},
      {"cr lf", "a\r\nb", {"a", "b"}},
      {"cr alone", "a\rb\r", {"a", "b"}},
      {"lf alone", "a\nb\n", {"a", "b"}},
      {"lf cr is two breaks", "a\n\rb", {"a", "", "b"}},
      {"lf lf is two breaks", "a\n\nb", {"a", "", "b"}},
      {"one lf after cr is skipped", "a\r\n\nb", {"a", "", "b"}},
      {"cr cr lf is two breaks", "a\r\r\nb", {"a", "", "b"}},
      {"only a break", "\r\n", {""}},
      {"empty lines kept", "\r\n\r\nx\r\n\r\n", {"", "", "x", ""}},
      {"blanks kept", " a \r\n\t", {" a ", "\t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting with an entry shows that SetText replaces the contents; even the empty text must
    // leave no "old".
    TStringList list = ListOf({"old"});
    list.SetText(c.text);
    EXPECT_EQ(list.Items(), c.lines);
  }
}

TEST(TStringListTest, SetTextReadsWhatTextWrites) {
  // The empty first line and the blank one would be lost if either direction trimmed or skipped
  // them. The round trip relies on no line holding a break of its own, since SetText would split
  // it.
  const Lines lines = {"", "a", " ", "", "b=c"};
  TStringList copy;
  copy.SetText(ListOf(lines).Text());
  EXPECT_EQ(copy.Items(), lines);
}

}  // namespace
}  // namespace text
