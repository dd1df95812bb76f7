#pragma once
#include <QByteArray>

// The built-in sRGB IEC61966-2.1 profile, ICC version 2 (PDF/A-1 allows no
// later version).
QByteArray SrgbIccProfile();
