#pragma once
// Whether a picture file holds its whole picture. Image readers fill what a
// cut or damaged file lacks (grey, black, the last row) and hand back a
// picture; these checks ask the format's own decoder (libjpeg, giflib) or
// walk the file's structure (PNG chunks and their checksums, BMP pixel
// data) to find such files first.
#include <QByteArray>
#include <QString>

// Largest picture taken: each side and the pixel area. A fax page is
// 1728 x 2210 pixels; larger pictures are squeezed onto it.
constexpr int kMaxPictureSide = 65535;
constexpr qint64 kMaxPicturePixels = qint64(1) << 27;
// Memory the JPEG library may take while a picture is checked (progressive
// pictures keep every coefficient of the whole picture).
constexpr long kMaxPictureCheckMemory = 256L << 20;

enum class TPictureCheck { Whole, Damaged, TooLarge };

// Damaged when the file in the format ("jpeg", "png", "gif", "bmp", as
// QImageReader names them) ends before its picture or its decoder reports
// damaged data; TooLarge when the picture is larger than the limits above,
// or would take more memory to check than allowed, which is found before
// its pixels are decoded. Other formats are not judged here and give Whole.
TPictureCheck CheckPictureFile(const QString &fileName, const QByteArray &format);
