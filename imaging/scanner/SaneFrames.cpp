#include "imaging/scanner/SaneFrames.h"

#include <algorithm>
#include <cstring>

namespace {

// The backend's frame format as the integer it sent: a backend may send a
// value outside the enumeration, which must not be loaded as SANE_Frame.
int RawFormat(const SANE_Parameters &p) {
  static_assert(sizeof(p.format) == sizeof(int));
  int format;
  std::memcpy(&format, &p.format, sizeof format);
  return format;
}

int FrameSlot(int format) {
  switch (format) {
    case SANE_FRAME_GRAY:
    case SANE_FRAME_RGB:
      return 0;
    case SANE_FRAME_RED:
      return 1;
    case SANE_FRAME_GREEN:
      return 2;
    case SANE_FRAME_BLUE:
      return 3;
  }
  return -1;
}

// A sample of a line at position i (0 = darkest, 255 = brightest for 8 and
// 16 bits; line art is handled apart). 16-bit samples come in the machine's
// byte order.
inline uchar Sample(const uchar *line, int i, int depth) {
  if (depth == 8) return line[i];
  quint16 v;
  std::memcpy(&v, line + 2 * i, 2);
  return uchar(v >> 8);
}

inline bool Bit(const uchar *line, int i) {
  return (line[i >> 3] >> (7 - (i & 7))) & 1;
}

}  // namespace

bool TSaneImageBuilder::BeginFrame(const SANE_Parameters &p, QString *why) {
  const int format = RawFormat(p);
  const int slot = FrameSlot(format);
  auto fail = [why](const QString &text) {
    if (why) *why = text;
    return false;
  };
  if (slot < 0) return fail(QStringLiteral("unknown frame format %1").arg(format));
  if (p.depth != 1 && p.depth != 8 && p.depth != 16)
    return fail(QStringLiteral("unsupported sample depth %1").arg(p.depth));
  if (p.pixels_per_line <= 0 || p.pixels_per_line > kMaxSide)
    return fail(QStringLiteral("line width %1 out of range").arg(p.pixels_per_line));
  if (p.lines == 0 || p.lines < -1 || p.lines > kMaxSide)
    return fail(QStringLiteral("line count %1 out of range").arg(p.lines));
  const int channels = format == SANE_FRAME_RGB ? 3 : 1;
  const qint64 needed = (qint64(p.pixels_per_line) * channels * p.depth + 7) / 8;
  if (p.bytes_per_line < needed || p.bytes_per_line > needed + 65536)
    return fail(QStringLiteral("%1 bytes per line for %2 pixels")
                    .arg(p.bytes_per_line)
                    .arg(p.pixels_per_line));
  if (p.lines > 0 && qint64(p.lines) * p.bytes_per_line > kMaxFrameBytes)
    return fail(QStringLiteral("frame too large"));
  if (FStarted) {
    // Passes of one scan share their geometry and kind.
    const bool pass = slot > 0 && FCurrent > 0;
    if (!pass || FFrames[slot].Present || p.pixels_per_line != FWidth || p.depth != FDepth ||
        p.bytes_per_line != FBytesPerLine)
      return fail(QStringLiteral("frame does not fit the earlier frames"));
  }
  FStarted = true;
  FParams = p;
  FCurrent = slot;
  FWidth = p.pixels_per_line;
  FDepth = p.depth;
  FBytesPerLine = p.bytes_per_line;
  TFrame &f = FFrames[slot];
  f.Present = true;
  f.Lines = 0;
  f.Data.clear();
  if (p.lines > 0) f.Data.reserve(qsizetype(qint64(p.lines) * p.bytes_per_line));
  return true;
}

bool TSaneImageBuilder::AddBytes(const SANE_Byte *data, int length, QString *why) {
  if (FCurrent < 0 || length <= 0) return true;
  TFrame &f = FFrames[FCurrent];
  const qint64 limit = FParams.lines > 0
                           ? qint64(FParams.lines) * FBytesPerLine
                           : std::min(qint64(kMaxSide) * FBytesPerLine, kMaxFrameBytes);
  const qint64 room = limit - f.Data.size();
  if (length > room) {
    if (FParams.lines > 0) {
      // A backend sending more than it announced: the surplus is dropped.
      f.Data.append(reinterpret_cast<const char *>(data), qsizetype(std::max<qint64>(room, 0)));
      return true;
    }
    if (why) *why = QStringLiteral("frame of unknown height too large");
    return false;
  }
  f.Data.append(reinterpret_cast<const char *>(data), length);
  return true;
}

void TSaneImageBuilder::EndFrame() {
  if (FCurrent < 0) return;
  TFrame &f = FFrames[FCurrent];
  f.Lines = int(f.Data.size() / FBytesPerLine);
  if (FParams.lines > 0) f.Lines = FParams.lines;
  // Lines announced but not delivered read as white (zero bytes would be
  // black in every format but line art).
  const qint64 want = qint64(f.Lines) * FBytesPerLine;
  if (f.Data.size() < want) {
    const char white = FDepth == 1 && FParams.format == SANE_FRAME_GRAY ? '\0' : '\xff';
    f.Data.append(qsizetype(want - f.Data.size()), white);
  }
}

qint64 TSaneImageBuilder::ExpectedBytes() const {
  if (FCurrent < 0 || FParams.lines <= 0) return -1;
  return qint64(FParams.lines) * FBytesPerLine;
}

QImage TSaneImageBuilder::Image() const {
  if (!FStarted) return {};
  const bool threePass = !FFrames[0].Present;
  int lines = threePass ? kMaxSide : FFrames[0].Lines;
  if (threePass)
    for (int c = 1; c <= 3; ++c) lines = std::min(lines, FFrames[c].Present ? FFrames[c].Lines : 0);
  if (lines <= 0) return {};
  const int w = FWidth;

  if (!threePass && FParams.format == SANE_FRAME_GRAY && FDepth == 1) {
    // SANE line art: a set bit is black. Our 1-bit pictures have black at
    // index 0, so the bits are turned over.
    QImage out(w, lines, QImage::Format_Mono);
    out.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    const int rowBytes = (w + 7) / 8;
    for (int y = 0; y < lines; ++y) {
      const uchar *src =
          reinterpret_cast<const uchar *>(FFrames[0].Data.constData()) + qint64(y) * FBytesPerLine;
      uchar *dst = out.scanLine(y);
      for (int i = 0; i < rowBytes; ++i) dst[i] = uchar(~src[i]);
    }
    return out;
  }
  if (!threePass && FParams.format == SANE_FRAME_GRAY) {
    QImage out(w, lines, QImage::Format_Grayscale8);
    for (int y = 0; y < lines; ++y) {
      const uchar *src =
          reinterpret_cast<const uchar *>(FFrames[0].Data.constData()) + qint64(y) * FBytesPerLine;
      uchar *dst = out.scanLine(y);
      for (int x = 0; x < w; ++x) dst[x] = Sample(src, x, FDepth);
    }
    return out;
  }
  QImage out(w, lines, QImage::Format_RGB888);
  for (int y = 0; y < lines; ++y) {
    uchar *dst = out.scanLine(y);
    for (int c = 0; c < 3; ++c) {
      const int slot = threePass ? c + 1 : 0;
      const uchar *src = reinterpret_cast<const uchar *>(FFrames[slot].Data.constData()) +
                         qint64(y) * FBytesPerLine;
      for (int x = 0; x < w; ++x) {
        const int i = threePass ? x : x * 3 + c;
        // In colour frames a set bit is full intensity.
        dst[x * 3 + c] = FDepth == 1 ? (Bit(src, i) ? 255 : 0) : Sample(src, i, FDepth);
      }
    }
  }
  return out;
}
