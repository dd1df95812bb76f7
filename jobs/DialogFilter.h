#pragma once
// File dialog filters written the Windows way, "Label|*.a;*.b|Label2|*.c",
// turned into Qt's "Label (*.a *.b);;Label2 (*.c)": Qt reads an entry's
// patterns from the parentheses at the end of its label, separated by
// blanks, so the patterns of the second field go there. "*.*" becomes "*",
// which also matches names without a dot, as it does on Windows.
#include <QString>

QString DialogFilter(const QString &windowsFilter);
