#include "imaging/bitmap/PictureCheck.h"

#include <gif_lib.h>
#include <zlib.h>

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t first.
#include <jerror.h>
#include <jpeglib.h>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "JPEG colour is decoded as B, G, R, X bytes");

#include "imaging/tiff/TiffCodecJpeg.h"

namespace {

// The pixels of a fax page (1728 x 2210).
constexpr qint64 kPagePixels = 1728 * 2210;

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
  bool tooComplex = false;
  bool aborted = false;
  const TPictureProgress *progress = nullptr;
  TPictureWork *work = nullptr;
  int percent = -1;
  int scan = 0;         // the scan whose work is counted in scanWork
  qint64 scanWork = 0;  // work of the scans read so far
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

// The work of a scan over components of the given blocks (8 x 8 pixels).
qint64 ScanWork(qint64 blocks) {
  return blocks * 64 + kJpegScanOverhead;
}

// Called by libjpeg before each row of blocks it reads or puts out, and as
// each scan starts: holds the scans' work to its bound and tells the
// progress.
void OnJpegProgress(j_common_ptr common) {
  auto *check = reinterpret_cast<TJpegCheck *>(common->err);
  auto *cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number != check->scan) {
    check->scan = cinfo->input_scan_number;
    qint64 blocks = 0;
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
      blocks += qint64(cinfo->cur_comp_info[i]->width_in_blocks) *
                cinfo->cur_comp_info[i]->height_in_blocks;
    check->scanWork += ScanWork(blocks);
    if (check->work) {
      check->work->Scans = check->scan;
      check->work->ScanWork = check->scanWork;
    }
    if (check->scanWork > kMaxJpegScanWork) {
      check->tooComplex = true;
      longjmp(check->jump, 1);
    }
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

// The work of the file's scans (see kMaxJpegScanWork), found by walking its
// segments and the coded data of each scan as the decoder will read them;
// -1 when the walk cannot tell (the decoder then finds what is wrong).
qint64 JpegFileWork(QFile &file) {
  const qint64 size = file.size();
  const uchar *data = size > 4 ? file.map(0, size) : nullptr;
  if (!data) return -1;
  struct TUnmap {
    QFile &File;
    const uchar *Data;
    ~TUnmap() { File.unmap(const_cast<uchar *>(Data)); }
  } unmap{file, data};
  if (data[0] != 0xFF || data[1] != 0xD8) return -1;
  struct TComponent {
    int id, h, v;
  };
  std::vector<TComponent> components;
  qint64 width = 0, height = 0;
  int hMax = 1, vMax = 1;
  qint64 work = 0;
  qint64 i = 2;
  for (;;) {
    // A marker, after any fill bytes.
    if (i + 1 >= size || data[i] != 0xFF) return -1;
    while (i + 1 < size && data[i + 1] == 0xFF) ++i;
    if (i + 1 >= size) return -1;
    const uchar marker = data[i + 1];
    i += 2;
    if (marker == 0xD9) return work;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (i + 2 > size) return -1;
    const qint64 length = (data[i] << 8) | data[i + 1];
    if (length < 2 || i + length > size) return -1;
    const uchar *segment = data + i + 2;
    const qint64 bytes = length - 2;
    i += length;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (bytes < 6) return -1;
      height = (segment[1] << 8) | segment[2];
      width = (segment[3] << 8) | segment[4];
      const int count = segment[5];
      if (height == 0 || width == 0 || bytes < 6 + 3 * count) return -1;
      components.clear();
      for (int c = 0; c < count; ++c) {
        const uchar *s = segment + 6 + 3 * c;
        components.push_back({s[0], std::max(1, s[1] >> 4), std::max(1, s[1] & 15)});
        hMax = std::max(hMax, components.back().h);
        vMax = std::max(vMax, components.back().v);
      }
    } else if (marker == 0xDA) {
      if (components.empty() || bytes < 1 || bytes < 1 + 2 * segment[0]) return -1;
      qint64 blocks = 0;
      for (int c = 0; c < segment[0]; ++c)
        for (const TComponent &k : components)
          if (k.id == segment[1 + 2 * c])
            blocks += (width * k.h + 8 * hMax - 1) / (8 * hMax) *
                      ((height * k.v + 8 * vMax - 1) / (8 * vMax));
      work += ScanWork(blocks);
      // The coded data, up to a marker other than a stuffed zero or a
      // restart marker.
      for (;;) {
        const void *next = memchr(data + i, 0xFF, size_t(size - i));
        if (!next) return -1;
        i = static_cast<const uchar *>(next) - data;
        if (i + 1 >= size) return -1;
        const uchar after = data[i + 1];
        if (after == 0 || after == 0xFF || (after >= 0xD0 && after <= 0xD7)) {
          i += after == 0xFF ? 1 : 2;
          continue;
        }
        break;
      }
    }
  }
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
    // A file whose scans would take more work than allowed is refused
    // before anything is decoded (the file closed before the jump).
    qint64 scanWork = -1;
    {
      QFile walked(fileName);
      if (walked.open(QIODevice::ReadOnly)) scanWork = JpegFileWork(walked);
    }
    if (scanWork > kMaxJpegScanWork) {
      if (work) work->ScanWork = scanWork;
      check.tooComplex = true;
      longjmp(check.jump, 1);
    }
    cinfo.scale_num = 1;
    if (image) {
      // As the picture reader scales: by M/8, the least M that still
      // covers fit. A picture of no more pixels than a fax page is decoded
      // whole and scaled smoothly, as other viewers take it: decoded
      // scaled, the colours of a subsampled picture a few blocks thin come
      // out otherwise.
      const double f = std::min(double(cinfo.image_width) / std::max(1, fit.width()),
                                double(cinfo.image_height) / std::max(1, fit.height()));
      const bool whole = qint64(cinfo.image_width) * cinfo.image_height <= kPagePixels;
      cinfo.scale_num = whole ? 8 : std::clamp(int(std::ceil(8 / f)), 1, 8);
      cinfo.scale_denom = 8;
      cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                              : cinfo.jpeg_color_space == JCS_CMYK ||
                                      cinfo.jpeg_color_space == JCS_YCCK
                                  ? JCS_CMYK
                                  : JCS_EXT_BGRX;  // the bytes of Format_RGB32 here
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
                                                          : QImage::Format_RGB32);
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
  } else if (check.tooComplex) {
    result = TPictureCheck::TooComplex;
  } else if (check.tooLarge) {
    result = TPictureCheck::TooLarge;
  }
  jpeg_destroy_decompress(&cinfo);
  fclose(file);
  if (image) {
    *image = result == TPictureCheck::Whole ? std::move(out) : QImage();
    if (!image->isNull() && image->size() != fit && fit.isValid())
      *image = image->scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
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
// their data blocks, up to the trailer. The first frame may be put on its
// screen as the picture reader shows it, averaged down to the size asked
// for as it is decoded: no picture of the screen's size is ever held.

// Sums the screen's pixels into the pixels of a picture of the size asked
// for, each screen pixel weighted by the part of it that a target pixel
// covers (the average of the area, as a smooth scaling takes it).
class TGifScaler {
 public:
  TGifScaler(int screenWidth, int screenHeight, const QSize &target, const float background[3])
      : FWidth(target.width()), FHeight(target.height()),
        FSum(size_t(FWidth) * size_t(FHeight) * 3), FRow(size_t(FWidth) * 3) {
    Spans(screenWidth, FWidth, FX, FTargetOf, FWeightOf);
    Spans(screenHeight, FHeight, FY, FTargetOfY, FWeightOfY);
    // The screen's area per target pixel: a screen of the background
    // colour sums to the background everywhere.
    FArea = float(double(screenWidth) / FWidth * (double(screenHeight) / FHeight));
    for (size_t i = 0; i < FSum.size(); ++i) FSum[i] = background[i % 3] * FArea;
    std::copy(background, background + 3, FBackground);
  }
  // Adds row y of the screen, of whose pixels those from left on are given
  // (as colours through their table); the others keep the background.
  void AddRow(int y, int left, const GifPixelType *pixels, int count, const float (*colours)[3]) {
    if (y < 0 || y >= int(FY.size()) - 1) return;
    std::fill(FRow.begin(), FRow.end(), 0.0f);
    count = std::min(count, int(FX.size()) - 1 - left);
    for (int i = 0; i < count; ++i) {
      const float *c = colours[pixels[i]];
      const float d[3] = {c[0] - FBackground[0], c[1] - FBackground[1], c[2] - FBackground[2]};
      for (int k = FX[left + i]; k < FX[left + i + 1]; ++k) {
        float *to = &FRow[size_t(FTargetOf[k]) * 3];
        const float w = FWeightOf[k];
        to[0] += d[0] * w;
        to[1] += d[1] * w;
        to[2] += d[2] * w;
      }
    }
    for (int k = FY[y]; k < FY[y + 1]; ++k) {
      float *to = &FSum[size_t(FTargetOfY[k]) * size_t(FWidth) * 3];
      const float w = FWeightOfY[k];
      for (size_t i = 0; i < FRow.size(); ++i) to[i] += FRow[i] * w;
    }
  }
  QImage Picture() const {
    QImage out(FWidth, FHeight, QImage::Format_RGB32);
    if (out.isNull()) return out;
    for (int y = 0; y < FHeight; ++y) {
      auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
      const float *from = &FSum[size_t(y) * size_t(FWidth) * 3];
      for (int x = 0; x < FWidth; ++x, from += 3)
        line[x] = qRgb(Channel(from[0]), Channel(from[1]), Channel(from[2]));
    }
    return out;
  }

 private:
  int Channel(float sum) const { return std::clamp(int(sum / FArea + 0.5f), 0, 255); }
  // For each of n source pixels, the target pixels of m that it covers and
  // by how much (in source pixels): spans[i] to spans[i + 1] index them.
  static void Spans(int n, int m, std::vector<int> &spans, std::vector<int> &targets,
                    std::vector<float> &weights) {
    const double step = double(n) / m;  // source pixels per target pixel
    spans.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
      spans[size_t(i)] = int(targets.size());
      for (int j = std::max(0, int(i / step)); j < m && j * step < i + 1; ++j) {
        const double overlap = std::min(double(i + 1), (j + 1) * step) - std::max(double(i), j * step);
        if (overlap <= 0) continue;
        targets.push_back(j);
        weights.push_back(float(overlap));
      }
    }
    spans[size_t(n)] = int(targets.size());
  }

  int FWidth, FHeight;
  float FArea = 1;
  float FBackground[3] = {};
  std::vector<float> FSum, FRow;
  std::vector<int> FX, FY, FTargetOf, FTargetOfY;
  std::vector<float> FWeightOf, FWeightOfY;
};

// Row of the frame that the n-th line of its data holds.
int GifRowOf(int n, int height, bool interlaced) {
  if (!interlaced) return n;
  const int pass1 = (height + 7) / 8, pass2 = (height + 3) / 8, pass3 = (height + 1) / 4;
  if (n < pass1) return n * 8;
  n -= pass1;
  if (n < pass2) return 4 + n * 8;
  n -= pass2;
  if (n < pass3) return 2 + n * 4;
  return 1 + (n - pass3) * 2;
}

TPictureCheck CheckGif(const QString &fileName, const TPictureProgress &progress,
                       TPictureWork *work, const QSize &fit = {}, QImage *image = nullptr) {
  int error = 0;
  GifFileType *gif = DGifOpenFileName(QFile::encodeName(fileName).constData(), &error);
  if (!gif) return TPictureCheck::Damaged;
  if (TooLarge(gif->SWidth, gif->SHeight)) {
    DGifCloseFile(gif, &error);
    return TPictureCheck::TooLarge;
  }
  bool whole = false, aborted = false;
  int frames = 0;
  int transparent = -1;  // of the control block before the first frame
  std::unique_ptr<TGifScaler> scaler;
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
        const int left = gif->Image.Left, top = gif->Image.Top;
        // The colours as the picture reader gives them on a page: the
        // transparent one, those beyond the table and all without a table
        // as it shows them (white, white, black).
        float colours[256][3];
        if (image && fit.isValid()) {
          const int screenWidth = gif->SWidth > 0 ? gif->SWidth : left + w;
          const int screenHeight = gif->SHeight > 0 ? gif->SHeight : top + h;
          const ColorMapObject *table = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
          for (int i = 0; i < 256; ++i) {
            const bool white =
                i == transparent || (table ? i >= table->ColorCount : transparent >= 0);
            const float grey = white ? 255.0f : 0.0f;
            const GifColorType *c = table && !white ? &table->Colors[i] : nullptr;
            colours[i][0] = c ? c->Red : grey;
            colours[i][1] = c ? c->Green : grey;
            colours[i][2] = c ? c->Blue : grey;
          }
          // Outside the frame: transparent, else the background colour of
          // the screen's table, else black.
          float background[3] = {0, 0, 0};
          if (transparent >= 0) {
            std::fill(background, background + 3, 255.0f);
          } else if (gif->SColorMap) {
            const int bg = gif->SBackGroundColor;
            const GifColorType *c =
                bg < gif->SColorMap->ColorCount ? &gif->SColorMap->Colors[bg] : nullptr;
            background[0] = c ? c->Red : 255.0f;
            background[1] = c ? c->Green : 255.0f;
            background[2] = c ? c->Blue : 255.0f;
          }
          if (TooLarge(screenWidth, screenHeight)) {
            go = false;
            break;
          }
          scaler = std::make_unique<TGifScaler>(screenWidth, screenHeight, fit, background);
        }
        line.resize(size_t(w));
        for (int y = 0; y < h && go; ++y) {
          if (DGifGetLine(gif, line.data(), w) == GIF_ERROR) go = false;
          if (go && scaler)
            scaler->AddRow(top + GifRowOf(y, h, gif->Image.Interlace), left, line.data(), w,
                           colours);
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
        // The graphic control block: its transparent colour.
        if (code == GRAPHICS_EXT_FUNC_CODE && frames == 0 && block && block[0] >= 4)
          transparent = (block[1] & 1) ? block[4] : -1;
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
  if (!whole) return TPictureCheck::Damaged;
  if (image) {
    *image = scaler ? scaler->Picture() : QImage();
    if (image->isNull()) return TPictureCheck::Damaged;
  }
  return TPictureCheck::Whole;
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

TPictureCheck ReadGifPicture(const QString &fileName, const QSize &fit, QImage &image,
                             const TPictureProgress &progress, TPictureWork *work) {
  image = QImage();
  if (!fit.isValid() || fit.isEmpty()) return TPictureCheck::Damaged;
  return CheckGif(fileName, progress, work, fit, &image);
}
