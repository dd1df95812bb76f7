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

// The database file cannot be used as a file: a link another account may
// have put there, a folder on its way that cannot be reached, no plain
// file, or rights that are missing. Its content is not the cause, so
// neither a repair nor a new file would help; the text names the file, the
// reason and what to change.
class EDatabaseFileError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};
