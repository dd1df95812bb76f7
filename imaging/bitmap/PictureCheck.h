#pragma once
// Whether a picture file holds its whole picture. Image readers fill what a
// cut or damaged file lacks (grey, black, the last row) and hand back a
// picture; these checks ask the format's own decoder (libjpeg, giflib) or
// walk the file's structure (PNG chunks and their checksums, BMP pixel
// data) to find such files first.
#include <QByteArray>
#include <QString>

// False when the file in the format ("jpeg", "png", "gif", "bmp", as
// QImageReader names them) ends before its picture or its decoder reports
// damaged data. Other formats are not judged here and give true.
bool PictureFileIsWhole(const QString &fileName, const QByteArray &format);
