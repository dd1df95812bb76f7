#pragma once
// How the client database compares texts: without regard to case, umlauts
// and other accented letters included, the way the Access database did.
//
// CompareTextNoCase orders texts by their letters with case and accents set
// aside ("muller" < "Müller" < "Mullerin" < "Nagel"), then, between texts
// equal on that level, by their case-folded form, so that "Müller" and
// "MÜLLER" are equal while "Müller" and "Muller" are not. Both levels use
// only Unicode case folding and canonical decomposition, which Unicode keeps
// stable from version to version: an index ordered by this collation stays
// valid when the libraries are updated. (A locale collation would not give
// that guarantee.) The sharp s is its own letter ("Straße" <> "Strasse").
//
// LikeMatch is the LIKE operator with the same case rule: "%" any run of
// characters, "_" exactly one, an optional escape character before either
// takes it literally.
#include <QString>
#include <QStringView>

int CompareTextNoCase(QStringView a, QStringView b);

bool LikeMatch(QStringView pattern, QStringView text, QChar escape = QChar());
