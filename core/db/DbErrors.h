#pragma once
// The error that database code raises: a failing statement, a schema
// declaration it cannot express, a column or sort name it does not know.
#include "foundation/Exceptions.h"

class EDatabaseError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};

// Another connection (another running copy of the program) has the database
// file open, so it cannot be taken for one process alone.
class EDatabaseInUse : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};
