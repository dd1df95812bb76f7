#pragma once
// The error that database code raises: a failing statement, a schema
// declaration it cannot express, a column or sort name it does not know.
#include "foundation/Exceptions.h"

class EDatabaseError : public EMerowinError {
 public:
  using EMerowinError::EMerowinError;
};
