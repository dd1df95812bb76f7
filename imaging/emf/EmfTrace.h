#pragma once
// Readable one-line descriptions of EMF records for the debug log.
#include <QString>

#include "imaging/emf/EmfFormat.h"
#include "imaging/emf/GdiObjects.h"

namespace emf {

// The record's parameters as text (see the table in EmfTrace.cpp). A record
// too short for its fields gives the default text of its words.
QString EmfRecordParams(const EmfRecord &record, const THandleTable &handles);

// "Typ: <name> Par: <parameters>".
QString EmfRecordTrace(const EmfRecord &record, const THandleTable &handles);

// The names under which the conversions know these routines.
inline QString EmfRecordTypeName(const EmfRecord &record) {
  return EmfRecordName(record.Type());
}
inline QString EmfRecordToText(const EmfRecord &record, const THandleTable &handles) {
  return EmfRecordTrace(record, handles);
}

}  // namespace emf
