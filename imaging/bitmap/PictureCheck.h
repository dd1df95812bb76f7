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

// Work the check of a JPEG may take: every scan is a pass over the part of
// the picture it holds (its components' pixels), and a scan counts at least
// kJpegScanOverhead pixels (each costs the decoder its setup). Sixteen
// passes over the largest picture, about a second's work; ordinary
// progressive pictures take eight to fourteen passes over the picture's
// pixels. A picture that needs more is too complex for a fax page, whether
// its scans are legal or repeated by a crafted file.
constexpr qint64 kMaxJpegScanWork = kMaxPicturePixels * 16;
constexpr qint64 kJpegScanOverhead = 128 * 128;

// TooComplex: a legal picture whose check would take more work than
// allowed (kMaxJpegScanWork).
enum class TPictureCheck { Whole, Damaged, TooLarge, TooComplex, Aborted };

// Called now and then while a picture is checked or decoded with the part
// done so far (0 to 100); false aborts (TPictureCheck::Aborted).
using TPictureProgress = std::function<bool(int percent)>;

// The work a check or decode did.
struct TPictureWork {
  int Scans = 0;          // JPEG scans read
  qint64 ScanWork = 0;    // their work (see kMaxJpegScanWork)
  int FramesDecoded = 0;  // GIF frames whose pixels were decoded
  int Frames = 0;         // GIF frames found
};

// Damaged when the file in the format ("jpeg", "png", "gif", "bmp", as
// QImageReader names them) ends before its picture or its decoder reports
// damaged data; TooLarge when the picture is larger than the limits above,
// or would take more memory to check than allowed, which is found before
// its pixels are decoded. Other formats are not judged here and give Whole.
// A JPEG is decoded small; its scans are walked first and the file is
// TooComplex when their work exceeds kMaxJpegScanWork, before anything is
// decoded (the decoder is held to the same bound). Of a GIF the first frame is decoded (the one a page takes) and the others are
// followed through their data blocks up to the end of the file.
TPictureCheck CheckPictureFile(const QString &fileName, const QByteArray &format,
                               const TPictureProgress &progress = {},
                               TPictureWork *work = nullptr);

// Decodes a JPEG file once, checking it as CheckPictureFile does, into
// image of the size fit, as the picture reader does it with that scaled
// size: at the smallest of the decoder's scales (1/8 to 1) that still
// covers fit in both directions, then smoothly scaled to fit unless it has
// that size already. Grey as 8-bit grey, colour and CMYK as 32-bit RGB.
// The image stays null unless the result is Whole.
TPictureCheck ReadJpegPicture(const QString &fileName, const QSize &fit, QImage &image,
                              const TPictureProgress &progress = {},
                              TPictureWork *work = nullptr);

// Decodes the first frame of a GIF file, checking the file as
// CheckPictureFile does, into image of the size fit: the frame on its
// screen as the picture reader shows it (transparent parts white),
// averaged down (or spread) to fit as the frame's lines are decoded, so
// that no picture of the screen's size is held. The image stays null unless
// the result is Whole.
TPictureCheck ReadGifPicture(const QString &fileName, const QSize &fit, QImage &image,
                             const TPictureProgress &progress = {},
                             TPictureWork *work = nullptr);
