#include "imaging/bitmap/PictureCheck.h"

#include <gif_lib.h>
#include <zlib.h>

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

#include "imaging/tiff/TiffCodecJpeg.h"

namespace {

bool TooLarge(qint64 width, qint64 height) {
  return width > kMaxPictureSide || height > kMaxPictureSide ||
         width * height > kMaxPicturePixels;
}

// ---- JPEG: decoded small, or at the size a page needs; the warnings that
// mean missing or wrong pixels count as damage.

struct TJpegCheck {
  jpeg_error_mgr pub;  // first: libjpeg's err pointer is this object
  jpeg_progress_mgr monitor;
  jmp_buf jump;
  bool damaged = false;
  bool tooLarge = false;
  bool aborted = false;
  const TPictureProgress *progress = nullptr;
  TPictureWork *work = nullptr;
  int percent = -1;
};

void OnJpegError(j_common_ptr cinfo) {
  auto *check = reinterpret_cast<TJpegCheck *>(cinfo->err);
  const int code = cinfo->err->msg_code;
  if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ||
      code == JERR_IMAGE_TOO_BIG || code == JERR_WIDTH_OVERFLOW)
    check->tooLarge = true;
  longjmp(check->jump, 1);
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && JpegWarningMeansDamage(cinfo->err->msg_code))
    reinterpret_cast<TJpegCheck *>(cinfo->err)->damaged = true;
}

// Called by libjpeg before each row of blocks it reads or puts out: counts
// the scans against their bound and tells the progress.
void OnJpegProgress(j_common_ptr common) {
  auto *check = reinterpret_cast<TJpegCheck *>(common->err);
  auto *cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (check->work) check->work->Scans = std::max(check->work->Scans, cinfo->input_scan_number);
  if (cinfo->input_scan_number > kMaxJpegScans) {
    check->damaged = true;
    longjmp(check->jump, 1);
  }
  if (!check->progress || !*check->progress) return;
  const jpeg_progress_mgr &m = check->monitor;
  const long passes = std::max(1, m.total_passes);
  const long limit = std::max(1L, m.pass_limit);
  const int percent = int(std::clamp(
      (m.completed_passes * 100L + std::min(m.pass_counter, limit) * 100L / limit) / passes, 0L,
      100L));
  if (percent == check->percent) return;
  check->percent = percent;
  if (!(*check->progress)(percent)) {
    check->aborted = true;
    longjmp(check->jump, 1);
  }
}

// The largest of libjpeg's reductions (1/8, 1/4, 1/2) that keeps the
// picture at least fit in both directions; 1 when none does.
int JpegScaleDenominator(qint64 width, qint64 height, const QSize &fit) {
  for (int denom : {8, 4, 2})
    if ((width + denom - 1) / denom >= fit.width() && (height + denom - 1) / denom >= fit.height())
      return denom;
  return 1;
}

// Decodes the file: into image when given, else only to check it.
TPictureCheck DecodeJpeg(const QString &fileName, const QSize &fit, QImage *image,
                         const TPictureProgress &progress, TPictureWork *work) {
  FILE *file = fopen(QFile::encodeName(fileName).constData(), "rb");
  if (!file) return TPictureCheck::Damaged;
  jpeg_decompress_struct cinfo{};
  TJpegCheck check;
  check.progress = &progress;
  check.work = work;
  cinfo.err = jpeg_std_error(&check.pub);
  check.pub.error_exit = OnJpegError;
  check.pub.emit_message = OnJpegMessage;
  check.monitor.progress_monitor = OnJpegProgress;
  std::vector<JSAMPLE> row;
  QImage out;
  TPictureCheck result = TPictureCheck::Damaged;
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &check.monitor;
  if (setjmp(check.jump) == 0) {
    // Beyond this the library refuses to go on (it has no backing store).
    cinfo.mem->max_memory_to_use = kMaxPictureCheckMemory;
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    if (TooLarge(cinfo.image_width, cinfo.image_height)) {
      check.tooLarge = true;
      longjmp(check.jump, 1);
    }
    cinfo.scale_num = 1;
    if (image) {
      cinfo.scale_denom = JpegScaleDenominator(cinfo.image_width, cinfo.image_height, fit);
      cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                              : cinfo.jpeg_color_space == JCS_CMYK ||
                                      cinfo.jpeg_color_space == JCS_YCCK
                                  ? JCS_CMYK
                                  : JCS_RGB;
    } else {
      // An eighth of the size: every coefficient is still read.
      cinfo.scale_denom = 8;
      cinfo.dct_method = JDCT_IFAST;
      cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    const int width = int(cinfo.output_width);
    if (image) {
      out = QImage(width, int(cinfo.output_height),
                   cinfo.out_color_space == JCS_GRAYSCALE ? QImage::Format_Grayscale8
                   : cinfo.out_color_space == JCS_CMYK    ? QImage::Format_RGB32
                                                          : QImage::Format_RGB888);
      if (out.isNull()) {
        check.tooLarge = true;
        longjmp(check.jump, 1);
      }
    }
    row.resize(size_t(width) * size_t(cinfo.output_components));
    while (cinfo.output_scanline < cinfo.output_height) {
      const int y = int(cinfo.output_scanline);
      const bool direct = image && cinfo.out_color_space != JCS_CMYK;
      JSAMPROW rows[1] = {direct ? out.scanLine(y) : row.data()};
      jpeg_read_scanlines(&cinfo, rows, 1);
      if (image && !direct) {
        // CMYK as Adobe writes it (inverted): each ink times the black.
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
          const JSAMPLE *in = row.data() + 4 * x;
          const int k = in[3];
          line[x] = qRgb(k * in[0] / 255, k * in[1] / 255, k * in[2] / 255);
        }
      }
    }
    jpeg_finish_decompress(&cinfo);
    result = check.damaged ? TPictureCheck::Damaged : TPictureCheck::Whole;
  } else if (check.aborted) {
    result = TPictureCheck::Aborted;
  } else if (check.tooLarge) {
    result = TPictureCheck::TooLarge;
  }
  jpeg_destroy_decompress(&cinfo);
  fclose(file);
  if (image) *image = result == TPictureCheck::Whole ? std::move(out) : QImage();
  return result;
}

// ---- PNG: every chunk present with its checksum, up to IEND.

TPictureCheck CheckPng(const QString &fileName) {
  constexpr TPictureCheck kDamaged = TPictureCheck::Damaged;
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return kDamaged;
  if (f.read(8) != QByteArray("\x89PNG\r\n\x1A\n", 8)) return kDamaged;
  QByteArray buffer;
  for (bool first = true;; first = false) {
    const QByteArray head = f.read(8);
    if (head.size() != 8) return kDamaged;
    const quint32 length = qFromBigEndian<quint32>(head.constData());
    if (length > 0x7FFFFFFFu) return kDamaged;
    // The header chunk comes first: width and height.
    if (first && head.mid(4, 4) == "IHDR" && length >= 8) {
      const QByteArray size = f.peek(8);
      if (size.size() == 8 && TooLarge(qFromBigEndian<quint32>(size.constData()),
                                       qFromBigEndian<quint32>(size.constData() + 4)))
        return TPictureCheck::TooLarge;
    }
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(head.constData() + 4), 4);
    qint64 left = length;
    while (left > 0) {
      buffer = f.read(std::min<qint64>(left, 1 << 16));
      if (buffer.isEmpty()) return kDamaged;
      crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer.constData()), uInt(buffer.size()));
      left -= buffer.size();
    }
    const QByteArray stored = f.read(4);
    if (stored.size() != 4 || qFromBigEndian<quint32>(stored.constData()) != quint32(crc))
      return kDamaged;
    if (head.mid(4, 4) == "IEND") return TPictureCheck::Whole;
  }
}

// ---- GIF: the first frame decoded by giflib, the others followed through
// their data blocks, up to the trailer.

TPictureCheck CheckGif(const QString &fileName, const TPictureProgress &progress,
                       TPictureWork *work) {
  int error = 0;
  GifFileType *gif = DGifOpenFileName(QFile::encodeName(fileName).constData(), &error);
  if (!gif) return TPictureCheck::Damaged;
  if (TooLarge(gif->SWidth, gif->SHeight)) {
    DGifCloseFile(gif, &error);
    return TPictureCheck::TooLarge;
  }
  bool whole = false, aborted = false;
  int frames = 0;
  std::vector<GifPixelType> line;
  for (bool go = true; go;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    switch (type) {
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
          go = false;
          break;
        }
        const int w = gif->Image.Width;
        const int h = gif->Image.Height;
        if (w <= 0 || h <= 0 || TooLarge(w, h)) {
          go = false;
          break;
        }
        if (work) ++work->Frames;
        if (frames++ > 0) {
          // A page takes the first frame only: the others need to be there
          // whole, not decoded.
          int codeSize = 0;
          GifByteType *block = nullptr;
          if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) go = false;
          while (block && go)
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) go = false;
          break;
        }
        if (work) ++work->FramesDecoded;
        line.resize(size_t(w));
        for (int y = 0; y < h && go; ++y) {
          if (DGifGetLine(gif, line.data(), w) == GIF_ERROR) go = false;
          if (go && progress && (y & 63) == 63 && !progress(int(qint64(y) * 100 / h))) {
            aborted = true;
            go = false;
          }
        }
        break;
      }
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType *block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
          go = false;
          break;
        }
        while (block && go)
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) go = false;
        break;
      }
      case TERMINATE_RECORD_TYPE:
        whole = true;
        go = false;
        break;
      default:
        go = false;
        break;
    }
  }
  DGifCloseFile(gif, &error);
  if (aborted) return TPictureCheck::Aborted;
  return whole ? TPictureCheck::Whole : TPictureCheck::Damaged;
}

// ---- BMP: the pixel data the header announces is in the file; run-length
// data reaches its end mark or its last row.

bool RleIsWhole(const QByteArray &data, int height, bool fourBits) {
  qsizetype i = 0;
  int rows = 0;
  while (i + 1 < data.size()) {
    const quint8 count = quint8(data[i]);
    const quint8 value = quint8(data[i + 1]);
    i += 2;
    if (count != 0) continue;  // a run
    if (value == 0) {          // end of a row
      if (++rows >= height) return true;
    } else if (value == 1) {  // end of the picture
      return true;
    } else if (value == 2) {  // a move
      i += 2;
    } else {  // pixels as they are, padded to a word
      qsizetype bytes = fourBits ? (value + 1) / 2 : value;
      i += bytes + (bytes & 1);
    }
  }
  return false;
}

bool BmpIsWhole(const QString &fileName, bool &tooLarge) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(14 + 40);
  if (head.size() < 14 + 12 || !head.startsWith("BM")) return false;
  const quint32 offset = qFromLittleEndian<quint32>(head.constData() + 10);
  const quint32 dibSize = qFromLittleEndian<quint32>(head.constData() + 14);
  qint64 width = 0, height = 0;
  int bits = 0;
  quint32 compression = 0;
  if (dibSize == 12) {
    width = qFromLittleEndian<quint16>(head.constData() + 18);
    height = qFromLittleEndian<quint16>(head.constData() + 20);
    bits = qFromLittleEndian<quint16>(head.constData() + 24);
  } else {
    if (head.size() < 14 + 40) return false;
    width = qFromLittleEndian<qint32>(head.constData() + 18);
    height = qFromLittleEndian<qint32>(head.constData() + 22);
    bits = qFromLittleEndian<quint16>(head.constData() + 28);
    compression = qFromLittleEndian<quint32>(head.constData() + 30);
  }
  height = height < 0 ? -height : height;
  if (width <= 0 || height <= 0) return false;
  // Sizes within the limits keep the sums below in range.
  tooLarge = TooLarge(width, height);
  if (tooLarge) return false;
  const qint64 size = f.size();
  if (offset >= size) return false;
  switch (compression) {
    case 0:  // plain rows
    case 3:  // rows with bit fields
    case 6: {
      const qint64 stride = (width * bits + 31) / 32 * 4;
      return qint64(offset) + stride * height <= size;
    }
    case 1:  // 8-bit runs
    case 2:  // 4-bit runs
      if (!f.seek(offset)) return false;
      return RleIsWhole(f.readAll(), int(height), compression == 2);
    default:
      return true;
  }
}

}  // namespace

TPictureCheck CheckPictureFile(const QString &fileName, const QByteArray &format,
                               const TPictureProgress &progress, TPictureWork *work) {
  const QByteArray kind = format.toLower();
  if (kind == "jpeg" || kind == "jpg") return DecodeJpeg(fileName, {}, nullptr, progress, work);
  if (kind == "png") return CheckPng(fileName);
  if (kind == "gif") return CheckGif(fileName, progress, work);
  if (kind == "bmp" || kind == "dib") {
    bool tooLarge = false;
    if (BmpIsWhole(fileName, tooLarge)) return TPictureCheck::Whole;
    return tooLarge ? TPictureCheck::TooLarge : TPictureCheck::Damaged;
  }
  return TPictureCheck::Whole;
}

TPictureCheck ReadJpegPicture(const QString &fileName, const QSize &fit, QImage &image,
                              const TPictureProgress &progress, TPictureWork *work) {
  return DecodeJpeg(fileName, fit, &image, progress, work);
}
