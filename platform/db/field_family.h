// The field classes, one per kind of value.  Each is made either with an
// owner only (its FieldName and DataSet set afterwards) or with the dataset
// that owns it and its field name:
//
//   auto* id = new TIntegerField(&table, "ID");
//
// A declared field opens over a table field of its own kind (see BaseKind):
// a TIntegerField over Short, Long or AutoInc, a TBlobField over any BLOB.
#pragma once

#include <memory>
#include <string>

#include "platform/db/field.h"

namespace db {

// Text.  A longer text set into it is cut to Size.
class TStringField : public TField {
 public:
  static constexpr int kDefaultSize = 20;
  explicit TStringField(TComponent* owner = nullptr) : TField(owner, ftString, kDefaultSize) {}
  TStringField(TDataSet* dataset, const std::string& name, int size = kDefaultSize)
      : TField(dataset, name, ftString, size) {}
  // Logical values are written "T" and "F".
  void SetAsBoolean(bool v) override { SetValue(Variant(v ? "T" : "F")); }

 protected:
  Variant Prepare(const Variant& v) const override;
};

class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner = nullptr) : TField(owner, ftInteger, 0) {}
  TIntegerField(TDataSet* dataset, const std::string& name) : TField(dataset, name, ftInteger, 0) {}

 protected:
  using TField::TField;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner = nullptr) : TIntegerField(owner, ftSmallint, 0) {}
  TSmallintField(TDataSet* dataset, const std::string& name)
      : TIntegerField(dataset, name, ftSmallint, 0) {}
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner = nullptr) : TIntegerField(owner, ftWord, 0) {}
  TWordField(TDataSet* dataset, const std::string& name)
      : TIntegerField(dataset, name, ftWord, 0) {}
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner = nullptr) : TIntegerField(owner, ftAutoInc, 0) {}
  TAutoIncField(TDataSet* dataset, const std::string& name)
      : TIntegerField(dataset, name, ftAutoInc, 0) {}
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner = nullptr) : TField(owner, ftBoolean, 0) {}
  TBooleanField(TDataSet* dataset, const std::string& name) : TField(dataset, name, ftBoolean, 0) {}
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner = nullptr) : TField(owner, ftFloat, 0) {}
  TFloatField(TDataSet* dataset, const std::string& name) : TField(dataset, name, ftFloat, 0) {}

 protected:
  using TField::TField;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner = nullptr) : TFloatField(owner, ftCurrency, 0) {}
  TCurrencyField(TDataSet* dataset, const std::string& name)
      : TFloatField(dataset, name, ftCurrency, 0) {}
};

// Size is the number of decimals.
class TBCDField : public TField {
 public:
  explicit TBCDField(TComponent* owner = nullptr) : TField(owner, ftBCD, 2) {}
  TBCDField(TDataSet* dataset, const std::string& name) : TField(dataset, name, ftBCD, 2) {}
};

class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner = nullptr) : TField(owner, ftDateTime, 0) {}
  TDateTimeField(TDataSet* dataset, const std::string& name)
      : TField(dataset, name, ftDateTime, 0) {}

 protected:
  using TField::TField;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner = nullptr) : TDateTimeField(owner, ftDate, 0) {}
  TDateField(TDataSet* dataset, const std::string& name)
      : TDateTimeField(dataset, name, ftDate, 0) {}
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner = nullptr) : TDateTimeField(owner, ftTime, 0) {}
  TTimeField(TDataSet* dataset, const std::string& name)
      : TDateTimeField(dataset, name, ftTime, 0) {}
};

// Raw bytes; Size is the width.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner = nullptr) : TField(owner, ftBytes, 16) {}
  TBytesField(TDataSet* dataset, const std::string& name, int size = 16)
      : TField(dataset, name, ftBytes, size) {}
};

// Any BLOB; BlobType says which (ftBlob, ftMemo, ftGraphic ...).
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner = nullptr) : TField(owner, ftBlob, 0) {}
  TBlobField(TDataSet* dataset, const std::string& name) : TField(dataset, name, ftBlob, 0) {}
  TFieldType BlobType() const { return DataType(); }
  void SetBlobType(TFieldType type) { SetDataType(type); }

 protected:
  using TField::TField;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner = nullptr) : TBlobField(owner, ftMemo, 0) {}
  TMemoField(TDataSet* dataset, const std::string& name) : TBlobField(dataset, name, ftMemo, 0) {}
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner = nullptr) : TBlobField(owner, ftGraphic, 0) {}
  TGraphicField(TDataSet* dataset, const std::string& name)
      : TBlobField(dataset, name, ftGraphic, 0) {}
};

// The field a dataset without declared fields makes for a table field: the
// class of its kind, with the table field's type (FieldTypeOf) and size
// (FieldSizeOf).  Not owned by any component.
std::unique_ptr<TField> MakeDefaultField(const pdx::FieldDef& def);

}  // namespace db
