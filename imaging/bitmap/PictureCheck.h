#pragma once
// Whether a picture file holds its whole picture. Image readers fill what a
// cut or damaged file lacks (grey, black, the last row) and hand back a
// picture; these checks ask the format's own decoder (libjpeg, giflib) or
// walk the file's structure (PNG chunks and their checksums, BMP pixel
// data) to find such files first.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

// Largest picture taken: each side and the pixel area. A fax page is
// 1728 x 2210 pixels; larger pictures are squeezed onto it.
constexpr int kMaxPictureSide = 65535;
constexpr qint64 kMaxPicturePixels = qint64(1) << 27;
// Memory the JPEG library may take while a picture is checked (progressive
// pictures keep every coefficient of the whole picture).
constexpr long kMaxPictureCheckMemory = 256L << 20;

// Scans a progressive JPEG may have. Common encoders write up to about a
// dozen; a file with more is taken for damaged, as each scan costs a pass
// over the whole picture (a crafted file repeats scans to keep a decoder
// busy for minutes).
constexpr int kMaxJpegScans = 256;

enum class TPictureCheck { Whole, Damaged, TooLarge, Aborted };

// Called now and then while a picture is checked or decoded with the part
// done so far (0 to 100); false aborts (TPictureCheck::Aborted).
using TPictureProgress = std::function<bool(int percent)>;

// The work a check or decode did.
struct TPictureWork {
  int Scans = 0;          // JPEG scans read
  int FramesDecoded = 0;  // GIF frames whose pixels were decoded
  int Frames = 0;         // GIF frames found
};

// Damaged when the file in the format ("jpeg", "png", "gif", "bmp", as
// QImageReader names them) ends before its picture or its decoder reports
// damaged data; TooLarge when the picture is larger than the limits above,
// or would take more memory to check than allowed, which is found before
// its pixels are decoded. Other formats are not judged here and give Whole.
// A JPEG is decoded small, counting its scans against kMaxJpegScans; of a
// GIF the first frame is decoded (the one a page takes) and the others are
// followed through their data blocks up to the end of the file.
TPictureCheck CheckPictureFile(const QString &fileName, const QByteArray &format,
                               const TPictureProgress &progress = {},
                               TPictureWork *work = nullptr);

// Decodes a JPEG file once, checking it as CheckPictureFile does, into
// image: at the smallest of the decoder's scales (1/8 to 1) that still
// covers fit in both directions, grey as 8-bit grey, colour as 24-bit RGB.
// The image stays null unless the result is Whole.
TPictureCheck ReadJpegPicture(const QString &fileName, const QSize &fit, QImage &image,
                              const TPictureProgress &progress = {},
                              TPictureWork *work = nullptr);
