#pragma once
// The few scanner options the fax page offers (mode, resolution, source,
// area), read from and written to a SANE device by their well-known names.
// Values the backend names itself ("Gray", "Color", "Flatbed") are shown as
// they come.
#include <sane/sane.h>

#include <QList>
#include <QString>
#include <QStringList>

struct TSaneApi;

struct TScanChoice {
  bool Present = false;
  QStringList Choices;
  QString Value;
};

struct TScanRange {
  bool Present = false;
  bool Integer = false;  // an integer option (else SANE's fixed point)
  QList<double> List;    // the allowed values, when the backend lists them
  double Min = 0, Max = 0, Step = 0;
  double Value = 0;
};

struct TScanOptionSet {
  TScanChoice Mode, Source;
  TScanRange Resolution;
  // The scan area in the backend's unit (millimetres for most).
  TScanRange Left, Top, Right, Bottom;
};

// The fax page's resolution: fine mode.
constexpr double kFaxResolution = 196;

// The allowed value nearest to wanted.
double NearestValue(const TScanRange &range, double wanted);

// The options as the device has them now; absent or inactive ones are not
// Present.
TScanOptionSet ReadScanOptions(const TSaneApi &api, SANE_Handle handle);
// Sets the present options in the order source, mode, resolution, area
// (a backend may change the others as one is set). The status of the first
// setting that fails, else SANE_STATUS_GOOD; step names the option.
SANE_Status ApplyScanOptions(const TSaneApi &api, SANE_Handle handle, const TScanOptionSet &set,
                             QString *step);
// Sets the resolution nearest the fax page's, when the device has one.
SANE_Status SetFaxResolution(const TSaneApi &api, SANE_Handle handle, QString *step);
