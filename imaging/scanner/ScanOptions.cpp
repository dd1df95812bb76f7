/*
 * Reads and sets the standard scan options (mode, source, resolution, scan area) on an open SANE
 * device through the bound entry table. Every access finds the option by name, checks its
 * descriptor's type, size and capabilities, and quietly skips options the device lacks.
 * ReadScanOptions fills a set, NearestValue fits a wanted number into an option's constraint, and
 * ApplyScanOptions writes a set back in a fixed order, leaving unchanged values untouched.
 */
#include "imaging/scanner/ScanOptions.h"

#include <sane/saneopts.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>

#include "imaging/scanner/SaneApi.h"

namespace {

// The option's number, or -1 when the device has no active option of that
// name.
int FindOption(const TSaneApi &api, SANE_Handle handle, const char *name,
               const SANE_Option_Descriptor **found) {
  // Option 0 holds the device's option count, so the search starts at 1.
  SANE_Int count = 0;
  if (api.control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
    return -1;
  // The bound of 10000 keeps a bogus count from looping for long.
  for (int i = 1; i < count && i < 10000; ++i) {
    const SANE_Option_Descriptor *d = api.get_option_descriptor(handle, i);
    if (!d || !d->name || qstrcmp(d->name, name) != 0) continue;
    // Stops at the first option with the name: an inactive match gives -1 without looking further.
    if (!SANE_OPTION_IS_ACTIVE(d->cap)) return -1;
    *found = d;
    return i;
  }
  return -1;
}

bool Settable(const SANE_Option_Descriptor *d) {
  return SANE_OPTION_IS_SETTABLE(d->cap) && !(d->cap & SANE_CAP_INACTIVE);
}

TScanChoice ReadChoice(const TSaneApi &api, SANE_Handle handle, const char *name) {
  TScanChoice c;
  const SANE_Option_Descriptor *d = nullptr;
  const int i = FindOption(api, handle, name, &d);
  if (i < 0 || d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST ||
      !Settable(d) || d->size <= 0 || d->size > 4096)
    return c;
  // One byte more than the option's size, so a value that fills every byte still ends in a NUL.
  QByteArray value(d->size + 1, '\0');
  if (api.control_option(handle, i, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
      SANE_STATUS_GOOD)
    return c;
  for (const SANE_String_Const *s = d->constraint.string_list; s && *s; ++s)
    c.Choices.append(QString::fromUtf8(*s));
  c.Value = QString::fromUtf8(value.constData());
  // A list constraint with no strings leaves the choice absent.
  c.Present = !c.Choices.isEmpty();
  return c;
}

// Fixed options carry 16.16 fixed point: 200.0 is stored as 200 × 65536 = 13107200; integer
// options are stored as they are.
double FromWord(const SANE_Option_Descriptor *d, SANE_Word w) {
  return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

SANE_Word ToWord(const SANE_Option_Descriptor *d, double v) {
  return d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(std::lround(v));
}

TScanRange ReadRange(const TSaneApi &api, SANE_Handle handle, const char *name) {
  TScanRange r;
  const SANE_Option_Descriptor *d = nullptr;
  const int i = FindOption(api, handle, name, &d);
  if (i < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
      d->size != sizeof(SANE_Word) || !Settable(d))
    return r;
  SANE_Word w = 0;
  if (api.control_option(handle, i, SANE_ACTION_GET_VALUE, &w, nullptr) != SANE_STATUS_GOOD)
    return r;
  r.Integer = d->type == SANE_TYPE_INT;
  r.Value = FromWord(d, w);
  if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
    r.Min = FromWord(d, d->constraint.range->min);
    r.Max = FromWord(d, d->constraint.range->max);
    r.Step = FromWord(d, d->constraint.range->quant);
  } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list) {
    // Element 0 of a word list is its length; at most 1000 values are read.
    const SANE_Word n = d->constraint.word_list[0];
    for (SANE_Word k = 1; k <= n && k <= 1000; ++k)
      r.List.append(FromWord(d, d->constraint.word_list[k]));
    if (r.List.isEmpty()) return r;
    r.Min = *std::min_element(r.List.begin(), r.List.end());
    r.Max = *std::max_element(r.List.begin(), r.List.end());
  } else {
    // Without a constraint the current value is the only one known.
    r.Min = r.Max = r.Value;
  }
  r.Present = true;
  return r;
}

SANE_Status SetChoice(const TSaneApi &api, SANE_Handle handle, const char *name,
                      const TScanChoice &c) {
  if (!c.Present) return SANE_STATUS_GOOD;
  const SANE_Option_Descriptor *d = nullptr;
  const int i = FindOption(api, handle, name, &d);
  if (i < 0 || !Settable(d) || d->type != SANE_TYPE_STRING) return SANE_STATUS_GOOD;
  QByteArray value = c.Value.toUtf8();
  // The value needs room for its terminating NUL within the option's size.
  if (value.size() >= d->size) return SANE_STATUS_INVAL;
  // Setting a value again is not free: a backend may reset with it (a
  // feeder's state, calibration), so an unchanged value is left alone.
  QByteArray current(d->size + 1, '\0');
  if (api.control_option(handle, i, SANE_ACTION_GET_VALUE, current.data(), nullptr) ==
          SANE_STATUS_GOOD &&
      qstrcmp(current.constData(), value.constData()) == 0)
    return SANE_STATUS_GOOD;
  // Pads with NULs to the full size the backend expects.
  value.resize(d->size, '\0');
  return api.control_option(handle, i, SANE_ACTION_SET_VALUE, value.data(), nullptr);
}

SANE_Status SetRange(const TSaneApi &api, SANE_Handle handle, const char *name,
                     const TScanRange &r) {
  if (!r.Present) return SANE_STATUS_GOOD;
  const SANE_Option_Descriptor *d = nullptr;
  const int i = FindOption(api, handle, name, &d);
  if (i < 0 || !Settable(d) || d->size != sizeof(SANE_Word) ||
      (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
    return SANE_STATUS_GOOD;
  // The comparison uses the converted word, so 300.4 on an integer option rounds to 300 and is not
  // set again when the device already has 300.
  SANE_Word w = ToWord(d, r.Value);
  SANE_Word current = 0;
  if (api.control_option(handle, i, SANE_ACTION_GET_VALUE, &current, nullptr) == SANE_STATUS_GOOD &&
      current == w)
    return SANE_STATUS_GOOD;
  return api.control_option(handle, i, SANE_ACTION_SET_VALUE, &w, nullptr);
}

}  // namespace

double NearestValue(const TScanRange &range, double wanted) {
  if (!range.List.isEmpty()) {
    // Strict less-than: on a tie the earlier list value wins.
    double best = range.List.first();
    for (double v : range.List)
      if (std::abs(v - wanted) < std::abs(best - wanted)) best = v;
    return best;
  }
  // A range whose maximum lies below its minimum collapses to the minimum.
  double v = std::clamp(wanted, range.Min, std::max(range.Min, range.Max));
  if (range.Step > 0) {
    v = range.Min + std::round((v - range.Min) / range.Step) * range.Step;
    if (v > range.Max) v -= range.Step;
  }
  return v;
}

TScanOptionSet ReadScanOptions(const TSaneApi &api, SANE_Handle handle) {
  TScanOptionSet s;
  s.Mode = ReadChoice(api, handle, SANE_NAME_SCAN_MODE);
  s.Source = ReadChoice(api, handle, SANE_NAME_SCAN_SOURCE);
  s.Resolution = ReadRange(api, handle, SANE_NAME_SCAN_RESOLUTION);
  s.Left = ReadRange(api, handle, SANE_NAME_SCAN_TL_X);
  s.Top = ReadRange(api, handle, SANE_NAME_SCAN_TL_Y);
  s.Right = ReadRange(api, handle, SANE_NAME_SCAN_BR_X);
  s.Bottom = ReadRange(api, handle, SANE_NAME_SCAN_BR_Y);
  return s;
}

SANE_Status ApplyScanOptions(const TSaneApi &api, SANE_Handle handle, const TScanOptionSet &set,
                             QString *step) {
  // One at a time: setting the source or mode may make others (in)active.
  SANE_Status st = SetChoice(api, handle, SANE_NAME_SCAN_SOURCE, set.Source);
  // Holds the option being set when the chain stops, because each assignment happens before its
  // call.
  const char *name = SANE_NAME_SCAN_SOURCE;
  if (st == SANE_STATUS_GOOD) st = SetChoice(api, handle, name = SANE_NAME_SCAN_MODE, set.Mode);
  if (st == SANE_STATUS_GOOD)
    st = SetRange(api, handle, name = SANE_NAME_SCAN_RESOLUTION, set.Resolution);
  if (st == SANE_STATUS_GOOD) st = SetRange(api, handle, name = SANE_NAME_SCAN_TL_X, set.Left);
  if (st == SANE_STATUS_GOOD) st = SetRange(api, handle, name = SANE_NAME_SCAN_TL_Y, set.Top);
  if (st == SANE_STATUS_GOOD) st = SetRange(api, handle, name = SANE_NAME_SCAN_BR_X, set.Right);
  if (st == SANE_STATUS_GOOD) st = SetRange(api, handle, name = SANE_NAME_SCAN_BR_Y, set.Bottom);
  // Options the device lacks count as set; only the first option the backend refuses ends the
  // chain and is named.
  if (st != SANE_STATUS_GOOD && step)
    *step = QStringLiteral("Set Option %1").arg(QLatin1String(name));
  return st;
}

SANE_Status SetFaxResolution(const TSaneApi &api, SANE_Handle handle, QString *step) {
  TScanOptionSet only;
  // Only the resolution is copied; the other options stay absent and are skipped when applied.
  only.Resolution = ReadScanOptions(api, handle).Resolution;
  // A device without a settable resolution option is left as it is and counts as success.
  if (!only.Resolution.Present) return SANE_STATUS_GOOD;
  only.Resolution.Value = NearestValue(only.Resolution, kFaxResolution);
  return ApplyScanOptions(api, handle, only, step);
}
