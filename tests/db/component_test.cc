/*
 * Checks what happens to components when others go away. The first test builds a small ownership
 * tree whose nodes write to a shared log as they die, so the log shows the order of destruction.
 * The other two link a detail table to a master through a data source and read the detail's record
 * count to see whether a range is in force.
 */
#include "platform/db/component.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/data_source.h"
#include "platform/db/field_family.h"
#include "platform/db/table.h"
#include "test_env.h"

namespace db {
namespace {

using pdx::FieldType;
using test::Field;
using test::Int;
using test::Str;

// Notes its name in `log` when destroyed.
class Logged : public TComponent {
 public:
  Logged(TComponent* owner, std::string name, std::vector<std::string>* log)
      : TComponent(owner), log_(log) {
    SetName(std::move(name));
  }
  ~Logged() override { log_->push_back(Name()); }

 private:
  // Not owned; the vector must outlive each object that points to it, so the test declares it
  // outside the form's scope.
  std::vector<std::string>* log_;
};

TEST(ComponentTest, OwnerDestroysWhatItOwnsLastMadeFirst) {
  std::vector<std::string> log;
  {
    TComponent form;
    auto* a = new Logged(&form, "a", &log);
    new Logged(a, "a.child", &log);
    auto* b = new Logged(&form, "b", &log);
    new Logged(&form, "c", &log);
    ASSERT_EQ(form.ComponentCount(), 3);
    EXPECT_EQ(form.Components(1), b);
    delete b;  // alone: it leaves the list
    ASSERT_EQ(form.ComponentCount(), 2);
    EXPECT_EQ(form.Components(1)->Name(), "c");
    EXPECT_EQ(a->Owner(), &form);
  }
  // "b" is first because it was deleted by hand; the form then takes the rest from the end. "a"
  // comes before "a.child" since its own destructor body logs before the base destructor frees
  // what it owns.
  EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "a", "a.child"}));
}

class LinkTest : public test::Catalogue {
 protected:
  void SetUp() override {
    Catalogue::SetUp();
    test::MakeTable(dir(), "M.DB", {Field("ID", FieldType::kLong)}, 1, {{Int(1)}, {Int(2)}});
    // ID 1 has one detail row and ID 2 has two, so the counts 1, 2 and 3 tell the two ranges and
    // the whole table apart.
    test::MakeTable(dir(), "D.DB", {Field("ID", FieldType::kLong), Field("N", FieldType::kLong)}, 2,
                    {{Int(1), Int(1)}, {Int(2), Int(1)}, {Int(2), Int(2)}});
  }
  void Point(TTable* t, const char* name) {
    t->SetDatabaseName(test::kAlias);
    t->SetTableName(name);
  }
};

TEST_F(LinkTest, ComponentsGoingAwayLeaveNoDanglingLinks) {
  TComponent form;
  auto* id = new TIntegerField(&form);  // made before its table
  id->SetFieldName("ID");
  auto* master = new TTable(&form);
  auto* detail = new TTable(&form);
  auto* source = new TDataSource(&form);
  Point(master, "M.DB");
  Point(detail, "D.DB");
  id->SetDataSet(detail);
  source->SetDataSet(master);
  detail->SetMasterSource(source);
  detail->SetMasterFields("ID");
  auto* lookup = new TIntegerField(&form);
  lookup->SetFieldName("Other");
  lookup->SetFieldKind(fkLookup);
  lookup->SetLookupDataSet(master);

  master->Open();
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 1);

  delete source;  // the detail loses its range
  EXPECT_EQ(detail->MasterSource(), nullptr);
  EXPECT_EQ(detail->RecordCount(), 3);

  delete master;
  EXPECT_EQ(lookup->LookupDataSet(), nullptr);

  // The field belongs to the form, not to the table it is bound to, so it survives and must lose
  // its pointer.
  delete detail;
  EXPECT_EQ(id->DataSet(), nullptr);
  delete id;
  EXPECT_EQ(form.ComponentCount(), 1);
}

TEST_F(LinkTest, DataSourceOverAnOpenMasterRangesAnOpenDetail) {
  TTable master, detail;
  TDataSource source;
  Point(&master, "M.DB");
  Point(&detail, "D.DB");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("ID");
  master.Open();
  master.Next();
  detail.Open();
  EXPECT_EQ(detail.RecordCount(), 3);  // the source shows no dataset yet
  // The master already stands on ID 2, so linking it ranges the detail at once, with no move or
  // reopening.
  source.SetDataSet(&master);
  EXPECT_EQ(detail.RecordCount(), 2);
  EXPECT_EQ(detail.FieldByName("N")->AsInteger(), 1);
  source.SetDataSet(nullptr);
  EXPECT_EQ(detail.RecordCount(), 3);
}

}  // namespace
}  // namespace db
