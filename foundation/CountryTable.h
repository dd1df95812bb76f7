#pragma once
// The country table: "code;name" with the ISO 3166-1 alpha-2 code and the
// English short name, in alphabetical order of the name (Åland sorted as
// Aland). It holds the countries and territories of the standard as of 2005
// and the since withdrawn codes FX, TP, AN, CS, YU and ZR, which older
// recipient data still carries. The recipient editor's country box shows it.
#include <QStringList>

constexpr int CountryCount = 244;

// The 244 texts, "AF;Afghanistan" first and "ZW;Zimbabwe" last.
const QStringList &CountryTable();
