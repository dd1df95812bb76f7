#pragma once
// Captions of the list columns in the user's language, the database column
// behind each list column, the texts of a job status, and for the
// transmission journal its in-memory data set, captions, fields and result
// texts. An index outside a routine's range gives the empty text.
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "core/db/TableSchema.h"

QString GetGruppenCaption(std::int32_t index);       // 0 to 5
QString GetEmpfaengerCaption(std::int32_t index);    // 0 to 14
QString GetEmpfaengerFieldName(std::int32_t index);  // 0 to 24
QString GetAuftragCaption(std::int32_t index);       // 0 to 10
QString GetAuftragFieldName(std::int32_t index);     // 0 to 10
QString GetAuftragStatusText(std::int32_t status);   // 0 to 6
QString GetBlacklistFieldName(std::int32_t index);   // 0 to 2
QString GetProtokollCaption(std::int32_t index);     // 0 to 8
QString GetProtokollFieldName(std::int32_t index);   // -1 to 8
// The text of a transmission result; codes without a text give the code in
// decimal.
QString GetProtokollResultText(std::int32_t code);

// One field of an in-memory data set.
struct TFieldDef {
  QString Name;
  TFieldType DataType = TFieldType::ftUnknown;
  std::int32_t Size = 0;
  bool Required = false;
};

// An in-memory table: its field definitions and its rows (one value per
// field, in field order).
class TClientDataSet {
 public:
  QList<TFieldDef> FieldDefs;
  QList<QList<QVariant>> Records;
  // The field's position (letter case ignored), -1 when there is none.
  int FieldDefIndex(const QString &name) const;
};

// Replaces the data set's field definitions with the nine journal fields
// PrId, PrAuId, PrKdId, PrRecipient, PrKundenName, PrRemoteId,
// PrSendDateTime, PrResultCode, PrDuration.
void CreateProtokollFieldDefs(TClientDataSet &dataSet);
