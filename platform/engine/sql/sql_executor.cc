/*
 * Runs one SQL statement on the tables of a directory. RunSql parses the text, has StatementText
 * rewrite its names and values in place into the character sets the engine works with, and then
 * dispatches on the kind of statement. SELECT, UPDATE and DELETE go to the query code with the
 * parameters and the output; each other kind goes to the Run overload for its type. The rewriting
 * has to come before the dispatch, because the Run overloads use names and values as they find
 * them. ExecuteSql takes the same path without parameters or output.
 */
#include "platform/engine/sql/sql_executor.h"

#include <algorithm>

#include "platform/engine/alteration_record.h"
#include "platform/engine/error.h"
#include "platform/engine/filename.h"
#include "platform/engine/index.h"
#include "platform/engine/internal/restructure.h"
#include "platform/engine/internal/secondary_index.h"
#include "platform/engine/internal/sql/sql_parser.h"
#include "platform/engine/internal/sql/sql_query.h"
#include "platform/engine/table.h"
#include "platform/engine/value_text.h"
#include "platform/text/cp1251.h"
#include "platform/text/strings.h"

namespace pdx {
namespace {

using namespace sql;

// Texts the statement gives in UTF-8, for the table: code page 1251 (the
// code page of the tables the engine creates, and the system's).
std::string ToTableText(const std::string& utf8, const char* what) {
  std::string out;
  // The text is quoted in the error through NameToCp1251, since it has just failed the strict
  // conversion and message text is in code page 1251.
  if (!text::TryUtf8ToCp1251(utf8, &out)) {
    Fail(ErrorKind::kInvalid, "",
         std::string(what) + " \"" + text::NameToCp1251(utf8) +
             "\" holds characters code page 1251 lacks");
  }
  return out;
}

// Brings the names of a parsed statement to what the executor works with:
// table names as file names (UTF-8, as the file system keeps them), every
// other name and value as table text (code page 1251).  A statement in code
// page 1251 has its table names converted; one in UTF-8, the rest.
class StatementText {
 public:
  explicit StatementText(SqlCharset charset) : utf8_(charset == SqlCharset::kUtf8) {}

  // For a given character set only one of TableName and Name changes anything. Calling the wrong
  // one for a name either leaves it unconverted or converts text that was already right.
  void TableName(std::string* name) const {
    if (!utf8_) *name = text::Cp1251ToUtf8(*name);
  }
  void Name(std::string* name, const char* what) const {
    if (utf8_) *name = ToTableText(*name, what);
  }
  void Column(ColumnRef* c) const {
    if (!c->table.empty()) TableName(&c->table);
    Name(&c->name, "column name");
  }
  // A query's table, with its alias; the name before a column's is either,
  // and all three are kept as file names are.
  void Table(TableRef* t) const {
    TableName(&t->table);
    TableName(&t->alias);
  }
  void Qualifier(std::string* name) const { TableName(name); }
  // Walks the whole tree through args. Of the literals only strings are converted, and a column's
  // qualifier is treated as a table name.
  void Expression(Expr* e) const {
    if (e->kind == Expr::Kind::kColumn) {
      if (!e->column.table.empty()) Qualifier(&e->column.table);
      Name(&e->column.name, "column name");
    }
    if (e->kind == Expr::Kind::kLiteral && e->literal.kind == Literal::Kind::kString) {
      Name(&e->literal.text, "value");
    }
    for (Expr& a : e->args) Expression(&a);
  }

  // The overloads from here on are what std::visit calls in RunSql, one for each kind of
  // statement. They take the statement by non-const reference because they change it in place; a
  // new kind needs its own overload or the visit will not compile.
  void operator()(CreateTable& s) const {
    TableName(&s.table);
    for (ColumnDef& c : s.columns) Column(&c.column);
    for (ColumnRef& c : s.primary_key) Column(&c);
  }
  void operator()(AlterTable& s) const {
    TableName(&s.table);
    for (AlterItem& item : s.items) {
      if (auto* drop = std::get_if<DropColumn>(&item)) {
        Column(&drop->column);
      } else {
        Column(&std::get<AddColumn>(item).column.column);
      }
    }
  }
  void operator()(DropTable& s) const { TableName(&s.table); }
  void operator()(CreateIndex& s) const {
    TableName(&s.table);
    Name(&s.name, "index name");
    for (ColumnRef& c : s.columns) Column(&c);
  }
  void operator()(DropIndex& s) const {
    TableName(&s.table);
    Name(&s.name, "index name");
  }
  void operator()(Insert& s) const {
    TableName(&s.table);
    for (ColumnRef& c : s.columns) Column(&c);
    // Every literal's text goes through the conversion here, whatever its kind.
    for (Literal& v : s.values) Name(&v.text, "value");
  }
  void operator()(Select& s) const {
    Table(&s.from);
    for (Join& j : s.joins) {
      Table(&j.table);
      Expression(&j.on);
    }
    for (SelectItem& item : s.items) {
      // A star item has no expression or alias to convert, only the table name that may stand
      // before it.
      if (item.star) {
        if (!item.star_table.empty()) Qualifier(&item.star_table);
        continue;
      }
      Expression(&item.expr);
      Name(&item.alias, "column name");
    }
    Expression(&s.where);
    for (Expr& e : s.group_by) Expression(&e);
    Expression(&s.having);
    for (OrderItem& o : s.order_by) Expression(&o.expr);
    Expression(&s.limit);
    Expression(&s.offset);
  }
  void operator()(Update& s) const {
    TableName(&s.table);
    for (Assignment& a : s.set) {
      Column(&a.column);
      Expression(&a.value);
    }
    Expression(&s.where);
  }
  void operator()(Delete& s) const {
    TableName(&s.table);
    Expression(&s.where);
  }

 private:
  bool utf8_;
};

// The statement's syntax errors quote its text: in UTF-8, they become
// message text like every other.
Statement Parse(const std::string& statement, SqlCharset charset) {
  if (charset == SqlCharset::kCp1251) return sql::ParseStatement(statement);
  try {
    return sql::ParseStatement(statement);
  } catch (const EngineError& e) {
    // The kind is kept, so a caller that tells errors apart by it sees no difference between the
    // character sets.
    throw EngineError(e.kind(), text::NameToCp1251(e.what()));
  }
}

// A column written "table"."column" must name the statement's own table
// ("books"."Title" in a statement on "books.DB" does).
const std::string& ColumnName(const ColumnRef& c, const std::string& table) {
  // Both names go through TableFileName first, so that they are compared as files. A column
  // without a qualifier passes unchecked. The result refers into c, so the statement has to
  // outlive it.
  if (!c.table.empty() && !SameFileName(TableFileName(c.table), TableFileName(table))) {
    Fail(ErrorKind::kNotFound, "",
         "unknown table " + Quoted(c.table) + " in column \"" + c.name + "\"");
  }
  return c.name;
}

void Run(const std::string& dir, const CreateTable& s, Env* env) {
  const std::string file = NewTableFileName(s.table);
  std::vector<FieldDef> fields;
  for (const ColumnDef& c : s.columns) {
    fields.push_back(FieldDef{ColumnName(c.column, s.table), c.type.type, c.type.size});
  }
  // Key fields lead the record, in key order.
  std::vector<FieldDef> ordered;
  // Moves each key column from fields to ordered. Columns A, B, C with PRIMARY KEY (C, A) give the
  // record C, A, B with 2 key fields. Because a column is erased once moved, naming it twice in
  // the key fails as unknown.
  for (const ColumnRef& k : s.primary_key) {
    const std::string& name = ColumnName(k, s.table);
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const FieldDef& f) { return text::SameText(f.name, name); });
    if (it == fields.end()) Fail(ErrorKind::kNotFound, "", "unknown column \"" + name + "\"");
    ordered.push_back(*it);
    fields.erase(it);
  }
  ordered.insert(ordered.end(), fields.begin(), fields.end());
  // Looked up before anything is created, so an existing table is refused and left as it is.
  if (!FindTableFile(env, dir, file).empty()) {
    Fail(ErrorKind::kInvalid, "", "table " + Quoted(s.table) + " already exists");
  }
  Table::Create(dir, file, ordered, static_cast<int>(s.primary_key.size()), env);
}

// Works out the new structure in memory, starting from a copy of the old one, and hands it to
// RewriteTable in one go. source runs parallel to fields and gives each field's old position, or
// -1 for an added one. An error in any item is raised before the rewrite begins.
void Run(const std::string& dir, const AlterTable& s, Env* env) {
  std::unique_ptr<Table> t = OpenExisting(dir, s.table, false, env);
  const auto& old = t->fields();
  NewStructure to;
  for (size_t k = 0; k < old.size(); ++k) {
    to.fields.push_back(old[k]);
    to.source.push_back(static_cast<int>(k));
  }
  bool key_dropped = false;
  // Searches the structure as changed so far, so the items take effect in order: a column can be
  // dropped and then added again under the same name, and the new one has source -1.
  auto find = [&](const std::string& name) {
    for (size_t k = 0; k < to.fields.size(); ++k) {
      if (text::SameText(to.fields[k].name, name)) return static_cast<int>(k);
    }
    return -1;
  };
  std::vector<std::string> dropped;
  for (const AlterItem& item : s.items) {
    if (const auto* drop = std::get_if<DropColumn>(&item)) {
      const std::string& name = ColumnName(drop->column, s.table);
      int k = find(name);
      if (k < 0) Fail(ErrorKind::kNotFound, "", "unknown column \"" + name + "\"");
      // Old positions below key_fields are the key, as key fields lead the record. Added columns
      // have -1 and never count.
      if (to.source[k] >= 0 && to.source[k] < t->key_fields()) key_dropped = true;
      dropped.push_back(name);
      // Both vectors lose the same element, or the later positions would no longer match.
      to.fields.erase(to.fields.begin() + k);
      to.source.erase(to.source.begin() + k);
    } else {
      const ColumnDef& c = std::get<AddColumn>(item).column;
      const std::string& name = ColumnName(c.column, s.table);
      if (find(name) >= 0) Fail(ErrorKind::kInvalid, "", "duplicate column \"" + name + "\"");
      FieldDef f{name, c.type.type, c.type.size};
      ValidateFieldDef(f);
      to.fields.push_back(f);
      to.source.push_back(-1);
    }
  }
  if (to.fields.empty()) Fail(ErrorKind::kInvalid, "", "a table needs at least one column");
  // Dropping a single key column leaves the table with no key at all, not with a shorter one.
  to.key_fields = key_dropped ? 0 : t->key_fields();
  // Indexes over a dropped column go with it.
  for (const SecondaryIndex& si : t->secondary_indexes()) {
    bool keep = true;
    for (const std::string& f : si.def.fields) {
      // One dropped field is enough to lose the index. Dropped names are compared, so an index
      // also goes when its column was dropped and added again in the same statement.
      for (const std::string& d : dropped) keep = keep && !text::SameText(f, d);
    }
    if (keep) to.indexes.push_back(si.def);
  }
  // Copied because the next line destroys the table it belongs to. The old reference is dead from
  // there on too.
  std::string name = t->name();
  t.reset();
  RewriteTable(env, dir, name, to);
}

void Run(const std::string& dir, const DropTable& s, Env* env) {
  std::unique_ptr<Table> t = OpenExisting(dir, s.table, true, env);
  // Locked before any file is removed, and t stays open until all the removals are done.
  t->LockExclusive();
  std::string name = t->name();
  // An alteration that went on record between the open and the lock (its
  // program holds the record and waits for the table) would put the table
  // back from its copies once this drop is through: refused as busy.
  RefuseUnderAlteration(env, dir, name);
  for (const std::string& e : ListFamily(env, dir, BaseOf(name))) {
    if (e != name) env->Remove(JoinPath(dir, e));
  }
  env->Remove(JoinPath(dir, name));  // the .DB last: until then the table is there
  t.reset();
  // Makes the directory's changes durable once the last file is gone.
  env->SyncDir(dir);
}

void Run(const std::string& dir, const CreateIndex& s, Env* env) {
  // Opened only for the errors that this can raise. The returned pointer is dropped at once, so
  // this statement no longer has the table open when AddIndex starts.
  OpenExisting(dir, s.table, false, env);
  IndexDef d;
  d.name = s.name;
  d.unique = s.unique;
  d.descending = s.descending;
  for (const ColumnRef& c : s.columns) d.fields.push_back(ColumnName(c, s.table));
  AddIndex(dir, s.table, d, env);
}

void Run(const std::string& dir, const DropIndex& s, Env* env) {
  // As for CREATE INDEX, the table is opened for its errors and let go before DeleteIndex starts.
  OpenExisting(dir, s.table, false, env);
  DeleteIndex(dir, s.table, s.name, env);
}

void Run(const std::string& dir, const Insert& s, Env* env) {
  std::unique_ptr<Table> t = OpenExisting(dir, s.table, true, env);
  const auto& fs = t->fields();
  // target[i] is the field that value i goes to. Without a column list it is 0, 1, 2 and so on,
  // which is why the number of values must then equal the number of fields.
  std::vector<int> target;
  if (s.columns.empty()) {
    if (s.values.size() != fs.size()) {
      Fail(ErrorKind::kInvalid, "",
           std::to_string(s.values.size()) + " values for " + std::to_string(fs.size()) +
               " columns");
    }
    for (size_t k = 0; k < fs.size(); ++k) target.push_back(static_cast<int>(k));
  } else {
    for (const ColumnRef& c : s.columns) {
      const std::string& name = ColumnName(c, s.table);
      int k = t->FieldIndex(name);
      if (k < 0) Fail(ErrorKind::kNotFound, "", "unknown column \"" + name + "\"");
      target.push_back(k);
    }
  }
  // Fields that the statement does not name keep the Value the record starts with.
  Record rec(fs.size());
  for (size_t i = 0; i < target.size(); ++i) {
    const Literal& v = s.values[i];
    // A value's text is read according to the type of the field it goes to, not by how the literal
    // was written. NULL is told by the literal's kind, so it is never parsed.
    rec[target[i]] =
        v.kind == Literal::Kind::kNull ? Value::Null() : ParseValue(fs[target[i]], v.text);
  }
  t->Append(rec);
  t->Close();
}

}  // namespace

void ExecuteSql(const std::string& dir, const std::string& statement, Env* env,
                SqlCharset charset) {
  RunSql(dir, statement, SqlParams(), nullptr, env, charset);
}

SqlOutcome RunSql(const std::string& dir, const std::string& statement, const SqlParams& params,
                  SqlOutput* out, Env* env, SqlCharset charset) {
  Statement s = Parse(statement, charset);
  std::visit(StatementText(charset), s);
  // The query context holds a pointer to this map, so it has to live until the statement has run.
  // Only the values are converted; the parameter names stay as given.
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : params) {
    values[name] = charset == SqlCharset::kUtf8 ? ToTableText(value, "parameter value") : value;
  }
  QueryContext c{dir, env, &values, out};
  SqlOutcome outcome;
  if (const auto* select = std::get_if<Select>(&s)) {
    RunSelect(*select, c);
    outcome.query = true;
  } else if (const auto* update = std::get_if<Update>(&s)) {
    outcome.counts = true;
    outcome.changed = RunUpdate(*update, c);
  } else if (const auto* del = std::get_if<Delete>(&s)) {
    outcome.counts = true;
    outcome.changed = RunDelete(*del, c);
  } else {
    std::visit(
        [&](const auto& st) {
          using T = std::decay_t<decltype(st)>;
          // The visit instantiates this lambda for every kind of statement, including the three
          // handled above, which have no Run overload. Without the compile-time test it would not
          // compile.
          if constexpr (!std::is_same_v<T, Select> && !std::is_same_v<T, Update> &&
                        !std::is_same_v<T, Delete>) {
            Run(dir, st, env);
          }
        },
        s);
  }
  // For statements other than SELECT, UPDATE and DELETE the outcome keeps its defaults: no query,
  // no count.
  return outcome;
}

FieldDef ColumnField(const std::string& name, const std::string& column_type) {
  // Read by the same parser that reads a statement, so the two never differ.
  sql::Statement statement =
      sql::ParseStatement("CREATE TABLE \"probe\" (\"probe\" " + column_type + ")");
  // Only the type is taken from the parsed column. The field's name comes from the argument and
  // plays no part in the parsing, so it is not checked here.
  const sql::ColumnType& t = std::get<sql::CreateTable>(statement).columns.at(0).type;
  FieldDef def;
  def.name = name;
  def.type = t.type;
  def.size = t.size;
  return def;
}

}  // namespace pdx
