// Fuzzes the SQL executor: the input's bytes choose a statement (SELECT,
// with a join or grouped, UPDATE or DELETE) over a small fixed table with
// a secondary index, NULLs, Cyrillic text, BCD values and dates.  The
// statement must run or raise EngineError, never a crash, a hang or a
// damaged table; an UPDATE or DELETE that fails changes nothing, and after
// any statement the index finds the records a scan finds.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/engine/error.h"
#include "platform/engine/sql/sql_executor.h"
#include "tests/fuzz/mem_env.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

// The input read as a stream of choices; past its end every choice is 0.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  unsigned Pick(unsigned n) { return at_ < size_ ? data_[at_++] % n : 0; }
  bool Flip() { return Pick(2) == 1; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const char* const kColumns[] = {"id", "code", "name", "price", "day"};
const char* const kTexts[] = {"'Б'", "'книга'", "'a%'", "'_'", "''", "'Ёж'", "'2024-02-29'", "'x'"};
const char* const kNumbers[] = {"0", "1", "-1", "7", "2.5", "99999999", "2147483647", "0.001"};
const char* const kCompare[] = {"=", "<>", "<", "<=", ">", ">="};
const char* const kArith[] = {"+", "-", "*", "/"};
const char* const kAggregates[] = {"COUNT", "SUM", "MIN", "MAX", "AVG"};

// Qualified: the join's other table has a `code` too.
std::string Column(Choices& c) {
  return std::string("t.") + kColumns[c.Pick(5)];
}

std::string Value(Choices& c) {
  switch (c.Pick(4)) {
    case 0: return kNumbers[c.Pick(8)];
    case 1: return kTexts[c.Pick(8)];
    case 2: return "NULL";
    default: return Column(c);
  }
}

std::string Expr(Choices& c, int depth) {
  if (depth > 3) return Value(c);
  switch (c.Pick(9)) {
    case 0: return Value(c);
    case 1:
      return "(" + Expr(c, depth + 1) + " " + kCompare[c.Pick(6)] + " " + Expr(c, depth + 1) + ")";
    case 2:
      return "(" + Expr(c, depth + 1) + " " + kArith[c.Pick(4)] + " " + Expr(c, depth + 1) + ")";
    case 3:
      return "(" + Expr(c, depth + 1) + (c.Flip() ? " AND " : " OR ") + Expr(c, depth + 1) + ")";
    case 4: return "NOT " + Expr(c, depth + 1);
    case 5: return Column(c) + (c.Flip() ? " IS NULL" : " IS NOT NULL");
    case 6: return Column(c) + (c.Flip() ? " NOT" : "") + " LIKE " + kTexts[c.Pick(8)];
    case 7: return Column(c) + " IN (" + Value(c) + ", " + Value(c) + ")";
    default:
      return Column(c) + (c.Flip() ? " NOT" : "") + " BETWEEN " + Value(c) + " AND " + Value(c);
  }
}

// Conditions on the key and the indexed field, which the plan takes to
// the key or the index, more often than chance would give them.
std::string Where(Choices& c) {
  switch (c.Pick(4)) {
    case 0: return "";
    case 1:
      return std::string(" WHERE ") + (c.Flip() ? "t.code " : "t.id ") + kCompare[c.Pick(6)] + " " +
             Value(c) + (c.Flip() ? " AND " + Expr(c, 2) : "");
    default: return " WHERE " + Expr(c, 0);
  }
}

std::string Statement(Choices& c) {
  switch (c.Pick(4)) {
    case 0: {
      const std::string column = kColumns[1 + c.Pick(4)];
      std::string s = c.Flip() ? "UPDATE t SET " : "UPDATE t SET id = id + 1, ";
      s += column + " = " + Expr(c, 1);
      return s + Where(c);
    }
    case 1: return "DELETE FROM t" + Where(c);
    case 2: {
      const std::string column = Column(c);
      std::string s = std::string("SELECT ") + (c.Flip() ? "DISTINCT " : "") + column + ", " +
                      kAggregates[c.Pick(5)] + "(" + (c.Flip() ? "DISTINCT " : "") + Expr(c, 2) +
                      ") FROM t" + Where(c) + " GROUP BY " + column;
      if (c.Flip()) s += " HAVING " + Expr(c, 2);
      return s + " ORDER BY 2" + (c.Flip() ? " DESC" : "");
    }
    default: {
      std::string s = "SELECT ";
      s += c.Flip() ? "*" : Expr(c, 1) + " AS a, " + Column(c);
      s += " FROM t";
      if (c.Flip())
        s += c.Flip() ? " JOIN u ON t.code = u.code" : " LEFT JOIN u ON u.code = t.code";
      s += Where(c);
      if (c.Flip()) s += std::string(" ORDER BY ") + Column(c) + (c.Flip() ? " DESC" : "");
      if (c.Flip())
        s += " LIMIT " + std::to_string(c.Pick(8)) + " OFFSET " + std::to_string(c.Pick(4));
      return s;
    }
  }
}

struct Rows : pdx::SqlOutput {
  std::vector<std::string> rows;
  void Columns(const std::vector<std::string>&, int, const std::string&) override {}
  void Row(const std::vector<std::string>& cells, const std::vector<bool>& null) override {
    std::string r;
    for (size_t k = 0; k < cells.size(); ++k) r += (null[k] ? "\\N" : cells[k]) + "\x1f";
    rows.push_back(r);
  }
};

std::vector<std::string> Query(pdxfuzz::MemEnv* env, const std::string& sql) {
  Rows out;
  pdx::RunSql("mem", sql, {}, &out, env);
  return out.rows;
}

// The records as they stand, and the check that the index finds those a
// scan finds (the first condition goes through the index, the second,
// over an expression, scans).
std::vector<std::string> Contents(pdxfuzz::MemEnv* env) {
  const std::vector<std::string> by_index =
      Query(env, "SELECT id FROM t WHERE code >= -2147483647 ORDER BY id");
  const std::vector<std::string> by_scan =
      Query(env, "SELECT id FROM t WHERE code + 0 >= -2147483647 ORDER BY id");
  Require(by_index == by_scan);
  const std::vector<std::string> by_key = Query(env, "SELECT id FROM t WHERE id >= -2147483647");
  const std::vector<std::string> all = Query(env, "SELECT * FROM t ORDER BY id");
  Require(by_key.size() == all.size());
  return all;
}

const pdxfuzz::MemEnv& Fixture() {
  static const pdxfuzz::MemEnv* fixture = [] {
    auto* env = new pdxfuzz::MemEnv;
    const char* const setup[] = {
        "CREATE TABLE t (id INTEGER, code INTEGER, name CHAR(12), price NUMERIC(8,2), "
        "day DATE, PRIMARY KEY (id))",
        "CREATE INDEX bycode ON t (code)",
        "CREATE TABLE u (code INTEGER, label CHAR(8))",
    };
    for (const char* s : setup) pdx::RunSql("mem", s, {}, nullptr, env);
    const char* const names[] = {"'Ёж'", "'ёж'", "'Книга'", "'apple'", "'Б'", "NULL", "'a_b%'"};
    for (int i = 1; i <= 60; ++i) {
      const std::string code = i % 9 == 0 ? "NULL" : std::to_string((i * 37) % 23 - 5);
      const std::string price = i % 7 == 0 ? "NULL" : std::to_string(i * 13 % 500) + ".25";
      const std::string day = i % 5 == 0 ? "NULL"
                                         : "'20" + std::to_string(10 + i % 15) + "-0" +
                                               std::to_string(1 + i % 9) + "-1" +
                                               std::to_string(i % 9) + "'";
      pdx::RunSql("mem",
                  "INSERT INTO t VALUES (" + std::to_string(i * 3) + ", " + code + ", " +
                      names[i % 7] + ", " + price + ", " + day + ")",
                  {}, nullptr, env);
    }
    for (int i = 0; i < 12; ++i) {
      pdx::RunSql(
          "mem",
          "INSERT INTO u VALUES (" + std::to_string(i % 8 - 5) + ", 'l" + std::to_string(i) + "')",
          {}, nullptr, env);
    }
    return env;
  }();
  return *fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pdxfuzz::MemEnv env = Fixture();
  Choices choices(data, size);
  const std::string sql = Statement(choices);
  const std::vector<std::string> before = Contents(&env);
  try {
    Rows out;
    pdx::RunSql("mem", sql, {}, &out, &env);
  } catch (const pdx::EngineError& e) {
    Require(e.kind() != pdx::ErrorKind::kCorrupt && e.kind() != pdx::ErrorKind::kIo);
    // A failed change changes nothing.
    Require(Contents(&env) == before);
    return 0;
  }
  Contents(&env);
  return 0;
}
