/*
 * Converts between the raw values in a dataset's record buffer and the types callers ask for. A
 * bound data field reads through Raw and its table field's definition, while a lookup field asks
 * another dataset on each read. The typed readers other than AsString start from Value and branch
 * on the variant's type. Writing takes one path, SetValue, which prepares and converts the value
 * before it touches the buffer. Declared fields and their dataset point at each other, so the
 * links are changed on both sides.
 */
#include "platform/db/field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/db/database_error.h"
#include "platform/db/dataset.h"
#include "platform/db/field_family.h"
#include "platform/db/field_names.h"
#include "platform/db/value_convert.h"
#include "platform/text/strings.h"

namespace db {
TField::TField(TComponent* owner, TFieldType type, int size)
    : TComponent(owner), data_type_(type), size_(size) {}

TField::TField(TDataSet* dataset, const std::string& name, TFieldType type, int size)
    : TComponent(dataset), field_name_(name), data_type_(type), size_(size) {
  // An open dataset makes this throw; ~TComponent then takes the half-built field out of its
  // owner's list.
  SetDataSet(dataset);
}

TField::~TField() {
  SetLookupDataSet(nullptr);
  // A field the dataset made was never in declared_, so there is nothing to take out.
  if (dataset_ != nullptr && !made_by_dataset_) {
    auto& d = dataset_->declared_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
}

void TField::SetFieldName(const std::string& name) {
  if (dataset_ != nullptr) dataset_->CheckInactive();
  field_name_ = name;
}

// Changes only where the field is declared, not its owner: the component it was constructed with
// still destroys it. Fields made by the dataset ignore the call.
void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_ || made_by_dataset_) return;
  if (dataset_ != nullptr) {
    dataset_->CheckInactive();
    auto& d = dataset_->declared_;
    d.erase(std::remove(d.begin(), d.end(), this), d.end());
  }
  if (dataset != nullptr) {
    dataset->CheckInactive();
    dataset->declared_.push_back(this);
  }
  dataset_ = dataset;
  position_ = -1;
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataset_ != nullptr) dataset_->CheckInactive();
  kind_ = kind;
}

void TField::SetLookupDataSet(TDataSet* dataset) {
  if (dataset == lookup_dataset_) return;
  if (lookup_dataset_ != nullptr) {
    auto& u = lookup_dataset_->lookup_users_;
    u.erase(std::remove(u.begin(), u.end(), this), u.end());
  }
  lookup_dataset_ = dataset;
  if (lookup_dataset_ != nullptr) lookup_dataset_->lookup_users_.push_back(this);
}

// The position counts from 0 within the record, so position 0 is FieldNo 1. The copied definition
// steers later conversions.
void TField::Bind(const pdx::FieldDef& def, int position) {
  def_ = def;
  position_ = position;
}

void TField::CheckActive() const {
  if (dataset_ == nullptr) DatabaseError("Field '%s' has no dataset", field_name_);
  dataset_->CheckActive();
}

const pdx::Value& TField::Raw() const {
  static const pdx::Value kNull;
  CheckActive();
  return Bound() ? dataset_->ValueAt(position_) : kNull;
}

void TField::SetKeyFields(const std::string& names) {
  key_fields_ = names;
  key_names_ = SplitFieldNames(names);
}

// Key values are passed in the order of KeyFields, so LookupKeyFields must name its fields in the
// same order. One Null key ends the search before the other dataset is asked.
Variant TField::LookupValue() const {
  CheckActive();
  if (lookup_dataset_ == nullptr || !dataset_->HasRecord()) return Variant();
  std::vector<Variant> keys;
  for (const std::string& name : key_names_) {
    keys.push_back(dataset_->FieldByName(name)->Value());
    if (keys.back().IsNull()) return Variant();
  }
  if (keys.empty()) return Variant();
  return lookup_dataset_->Lookup(lookup_key_fields_, keys, lookup_result_field_);
}

bool TField::IsNull() const {
  return Value().IsNull();
}

Variant TField::Value() const {
  // Prepare applies here too, so a looked-up text is cut to this field's Size.
  if (kind_ == fkLookup) return Prepare(LookupValue());
  return ToVariant(def_, Raw());
}

std::string TField::AsString() const {
  // A lookup field is not bound to a table field, so def_ cannot guide the formatting.
  if (kind_ == fkLookup) return Value().ToString();
  return ToText(def_, Raw());
}

int TField::AsInteger() const {
  Variant v = Value();
  switch (v.VarType()) {
    case varNull: return 0;
    case varInteger: return v.AsInt();
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    case varDouble: return static_cast<int>(std::llround(v.AsDouble()));
    case varBoolean: return v.AsBool() ? 1 : 0;
    case varString: return text::StrToInt(v.AsStr());
  }
  return 0;
}

double TField::AsFloat() const {
  Variant v = Value();
  switch (v.VarType()) {
    case varNull: return 0;
    case varInteger: return v.AsInt();
    case varDouble: return v.AsDouble();
    case varBoolean: return v.AsBool() ? 1 : 0;
    case varString: break;
  }
  std::string s = text::Trim(v.AsStr());
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // The whole text must be a number: "12x" stops at the x and raises. Empty text needs its own
  // test, because strtod ends at its terminator and returns 0.
  if (s.empty() || *end != '\0') {
    throw text::EConvertError(
        text::FormatMessage("'%s' is not a valid floating point value", {v.AsStr()}));
  }
  return d;
}

bool TField::AsBoolean() const {
  Variant v = Value();
  switch (v.VarType()) {
    case varNull: return false;
    case varInteger: return v.AsInt() != 0;
    case varDouble: return v.AsDouble() != 0;
    case varBoolean: return v.AsBool();
    case varString: break;
  }
  std::string s = text::Trim(v.AsStr());
  // Only the first character counts: "Yes" and "true" are true, "1" is false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TField::SetValue(const Variant& v) {
  CheckActive();
  if (dataset_->State() != dsEdit && dataset_->State() != dsInsert) {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
  if (read_only_ || kind_ == fkLookup || !Bound()) {
    DatabaseError("Field '%s' cannot be modified", field_name_);
  }
  pdx::Value value;
  // Conversion finishes before the buffer is touched, so a rejected value leaves the record and
  // Modified as they were.
  if (!FromVariant(def_, Prepare(v), &value)) {
    DatabaseError("Invalid value for field '%s'", field_name_);
  }
  dataset_->SetValueAt(position_, std::move(value));
}

Variant TStringField::Prepare(const Variant& v) const {
  if (v.IsNull()) return v;
  std::string s = v.ToString();
  // Size 0 means no limit. With Size 5, "Hamburg" becomes "Hambu"; the count is in bytes.
  if (Size() > 0 && s.size() > static_cast<size_t>(Size())) s.resize(static_cast<size_t>(Size()));
  return Variant(std::move(s));
}

std::unique_ptr<TField> MakeDefaultField(const pdx::FieldDef& def) {
  std::unique_ptr<TField> f;
  switch (FieldTypeOf(def.type)) {
    case ftString: f = std::make_unique<TStringField>(); break;
    case ftSmallint: f = std::make_unique<TSmallintField>(); break;
    case ftInteger: f = std::make_unique<TIntegerField>(); break;
    case ftAutoInc: f = std::make_unique<TAutoIncField>(); break;
    case ftBoolean: f = std::make_unique<TBooleanField>(); break;
    case ftFloat: f = std::make_unique<TFloatField>(); break;
    case ftCurrency: f = std::make_unique<TCurrencyField>(); break;
    case ftBCD: f = std::make_unique<TBCDField>(); break;
    case ftDate: f = std::make_unique<TDateField>(); break;
    case ftTime: f = std::make_unique<TTimeField>(); break;
    case ftDateTime: f = std::make_unique<TDateTimeField>(); break;
    case ftBytes: f = std::make_unique<TBytesField>(); break;
    case ftMemo:
    case ftFmtMemo: f = std::make_unique<TMemoField>(); break;
    case ftGraphic: f = std::make_unique<TGraphicField>(); break;
    default: f = std::make_unique<TBlobField>(); break;  // Binary, OLE
  }
  f->field_name_ = def.name;
  // Overrides the type set by the constructor, so a formatted memo keeps ftFmtMemo though it
  // shares TMemoField with ftMemo. The field still needs SetDefaultFields to link it to its
  // dataset and Bind to give it a position.
  f->data_type_ = FieldTypeOf(def.type);
  f->size_ = FieldSizeOf(def);
  f->made_by_dataset_ = true;
  return f;
}

}  // namespace db
