// A field of a dataset: reads and sets one value of the dataset's current
// record.
//
// A field either belongs to a dataset from the start (declared: made with
// the dataset, or given it by SetDataSet, before the dataset opens) or is
// made by the dataset when it opens without declared fields.  A data field
// (fkData) is bound on opening to the table field of its FieldName; a lookup
// field (fkLookup) has no table field: its value is looked up in
// LookupDataSet each time it is read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/component.h"
#include "platform/db/field_type.h"
#include "platform/db/variant.h"
#include "platform/engine/field.h"

namespace db {

class TDataSet;

enum TFieldKind { fkData, fkLookup };

class TField : public TComponent {
 public:
  ~TField() override;

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  TDataSet* DataSet() const { return dataset_; }
  // Declares the field in `dataset` (nullptr: in none); the dataset must be
  // closed.
  void SetDataSet(TDataSet* dataset);

  TFieldType DataType() const { return data_type_; }
  // Declared fields keep the size given them; a field the dataset made has
  // its table field's (see FieldSizeOf).
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  // 1-based position of the bound table field; 0 while unbound and for
  // lookup fields.
  int FieldNo() const { return position_ + 1; }

  // Lookup fields: the value is LookupResultField of the LookupDataSet
  // record whose LookupKeyFields equal this dataset's KeyFields (names
  // joined by ";"); empty when a key field is blank or nothing matches.
  TDataSet* LookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* dataset);
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(const std::string& names);
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(const std::string& names) { lookup_key_fields_ = names; }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(const std::string& name) { lookup_result_field_ = name; }

  // Reading: the current record's value; blank (Null, "", 0, false) when
  // the set has no current record.  Reading a field of a closed dataset
  // raises EDatabaseError.
  bool IsNull() const;
  Variant Value() const;
  std::string AsString() const;
  // Blank gives 0; a text that is no integer raises EConvertError.
  int AsInteger() const;
  double AsFloat() const;
  // Blank gives false; a text is true when it starts with T or Y.
  bool AsBoolean() const;

  // Setting works on the record being edited or inserted.  A value that the
  // field cannot take raises EDatabaseError "Invalid value for field '%s'";
  // Null (and the empty text) empties the field.
  void SetValue(const Variant& v);
  void SetAsString(const std::string& s) { SetValue(Variant(s)); }
  void SetAsInteger(int v) { SetValue(Variant(v)); }
  void SetAsFloat(double v) { SetValue(Variant(v)); }
  virtual void SetAsBoolean(bool v) { SetValue(Variant(v)); }
  void Clear() { SetValue(Variant()); }

 protected:
  TField(TComponent* owner, TFieldType type, int size);
  TField(TDataSet* dataset, const std::string& name, TFieldType type, int size);
  void SetDataType(TFieldType type) { data_type_ = type; }
  // What a value becomes before it is stored (a text field cuts texts).
  virtual Variant Prepare(const Variant& v) const { return v; }

 private:
  friend class TDataSet;
  friend class TTable;
  friend std::unique_ptr<TField> MakeDefaultField(const pdx::FieldDef& def);
  void Bind(const pdx::FieldDef& def, int position);
  void Unbind() { position_ = -1; }
  bool Bound() const { return position_ >= 0; }
  const pdx::Value& Raw() const;
  Variant LookupValue() const;
  void CheckActive() const;

  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  TFieldType data_type_;
  int size_;
  TFieldKind kind_ = fkData;
  bool read_only_ = false;
  bool made_by_dataset_ = false;
  pdx::FieldDef def_;  // of the bound table field
  int position_ = -1;
  TDataSet* lookup_dataset_ = nullptr;
  std::string key_fields_;
  std::vector<std::string> key_names_;  // key_fields_ split, for each lookup
  std::string lookup_key_fields_;
  std::string lookup_result_field_;
};

}  // namespace db
