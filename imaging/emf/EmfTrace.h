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

}  // namespace emf
