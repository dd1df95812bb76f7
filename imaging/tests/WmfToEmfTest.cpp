// Placeable Windows metafiles as pages: a table of WMF files (lines,
// polygons, text, bitmaps, mapping modes; written here or by LibreOffice
// Draw) converted to enhanced metafiles and played, against LibreOffice's
// own rendering of the same files.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "foundation/Exceptions.h"
#include "imaging/emf/EnhMetaFile.h"
#include "imaging/emf/MetaToDC.h"
#include "imaging/emf/Metafile.h"
#include "imaging/emf/WmfToEmf.h"
#include "tests/support/TestSupport.h"

namespace {

// A placeable WMF written record by record: 16-bit parameter words.
class TWmfWriter {
 public:
  TWmfWriter(int left, int top, int right, int bottom, int inch)
      : left_(left), top_(top), right_(right), bottom_(bottom), inch_(inch) {}

  TWmfWriter &Rec(uint16_t function, std::initializer_list<int> words) {
    std::vector<uint16_t> w;
    for (int v : words) w.push_back(uint16_t(v));
    return Rec(function, w);
  }
  TWmfWriter &Rec(uint16_t function, const std::vector<uint16_t> &words) {
    Put32(records_, uint32_t(3 + words.size()));
    Put16(records_, function);
    for (uint16_t v : words) Put16(records_, v);
    maxRecord_ = std::max<uint32_t>(maxRecord_, uint32_t(3 + words.size()));
    return *this;
  }
  // Words of a COLORREF (low word first).
  static std::vector<uint16_t> Colour(QRgb c) {
    const uint32_t ref = uint32_t(qRed(c)) | uint32_t(qGreen(c)) << 8 | uint32_t(qBlue(c)) << 16;
    return {uint16_t(ref & 0xFFFF), uint16_t(ref >> 16)};
  }
  // Objects are numbered from 0 in the order made (none deleted here).
  int Pen(int style, int width, QRgb c) {
    std::vector<uint16_t> w{uint16_t(style), uint16_t(width), 0};
    for (uint16_t v : Colour(c)) w.push_back(v);
    Rec(0x02FA, w);
    return objects_++;
  }
  int Brush(int style, QRgb c, int hatch = 0) {
    std::vector<uint16_t> w{uint16_t(style)};
    for (uint16_t v : Colour(c)) w.push_back(v);
    w.push_back(uint16_t(hatch));
    Rec(0x02FC, w);
    return objects_++;
  }
  int Font(int height, int weight, const char *face) {
    std::vector<uint16_t> w{uint16_t(height), 0, 0, 0, uint16_t(weight), 0, 0, 0, 0};
    QByteArray name(face);
    name.resize(32, '\0');
    for (int i = 0; i < 32; i += 2) w.push_back(uint16_t(uchar(name[i]) | uchar(name[i + 1]) << 8));
    Rec(0x02FB, w);
    return objects_++;
  }
  void Select(int object) { Rec(0x012D, {object}); }
  void Colour(uint16_t function, QRgb c) { Rec(function, Colour(c)); }
  void Points(uint16_t function, const std::vector<QPoint> &pts) {
    std::vector<uint16_t> w{uint16_t(pts.size())};
    for (const QPoint &p : pts) w.insert(w.end(), {uint16_t(p.x()), uint16_t(p.y())});
    Rec(function, w);
  }
  void TextOut(int x, int y, const QByteArray &text) {
    std::vector<uint16_t> w{uint16_t(text.size())};
    QByteArray padded = text;
    if (padded.size() % 2) padded.append('\0');
    for (int i = 0; i < padded.size(); i += 2)
      w.push_back(uint16_t(uchar(padded[i]) | uchar(padded[i + 1]) << 8));
    w.insert(w.end(), {uint16_t(y), uint16_t(x)});
    Rec(0x0521, w);
  }
  // A 24-bit bottom-up DIB of the image stretched onto the rectangle.
  void StretchDib(const QImage &image, int x, int y, int cx, int cy) {
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    QByteArray dib;
    const int stride = (img.width() * 3 + 3) / 4 * 4;
    Put32(dib, 40);
    Put32(dib, uint32_t(img.width()));
    Put32(dib, uint32_t(img.height()));
    Put16(dib, 1);
    Put16(dib, 24);
    for (int i = 0; i < 6; ++i) Put32(dib, 0);
    for (int row = img.height() - 1; row >= 0; --row) {
      QByteArray line(stride, '\0');
      for (int col = 0; col < img.width(); ++col) {
        const QRgb p = img.pixel(col, row);
        line[3 * col] = char(qBlue(p));
        line[3 * col + 1] = char(qGreen(p));
        line[3 * col + 2] = char(qRed(p));
      }
      dib += line;
    }
    std::vector<uint16_t> w{0x0020, 0x00CC, 0,
                            uint16_t(img.height()), uint16_t(img.width()), 0, 0,
                            uint16_t(cy), uint16_t(cx), uint16_t(y), uint16_t(x)};
    for (int i = 0; i < dib.size(); i += 2)
      w.push_back(uint16_t(uchar(dib[i]) | uchar(dib[i + 1]) << 8));
    Rec(0x0F43, w);
  }

  QByteArray Bytes() const {
    QByteArray out;
    for (int v : {0xCDD7, 0x9AC6, 0, left_, top_, right_, bottom_, inch_, 0, 0})
      Put16(out, uint16_t(v));
    uint16_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum ^= uint16_t(uchar(out[i]) | uchar(out[i + 1]) << 8);
    Put16(out, sum);
    QByteArray body = records_;
    Put32(body, 3);
    Put16(body, 0);  // end of file
    Put16(out, 1);
    Put16(out, 9);
    Put16(out, 0x0300);
    Put32(out, uint32_t(9 + body.size() / 2));
    Put16(out, uint16_t(objects_));
    Put32(out, maxRecord_);
    Put16(out, 0);
    return out + body;
  }

 private:
  static void Put16(QByteArray &b, uint16_t v) {
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
  }
  static void Put32(QByteArray &b, uint32_t v) {
    Put16(b, uint16_t(v & 0xFFFF));
    Put16(b, uint16_t(v >> 16));
  }
  int left_, top_, right_, bottom_, inch_;
  QByteArray records_;
  int objects_ = 0;
  uint32_t maxRecord_ = 3;
};

enum : uint16_t {
  kSetMapMode = 0x0103,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kSetBkMode = 0x0102,
  kSetTextColor = 0x0209,
  kSetTextAlign = 0x012E,
  kMoveTo = 0x0214,
  kLineTo = 0x0213,
  kRectangle = 0x041B,
  kEllipse = 0x0418,
  kRoundRect = 0x061C,
  kPie = 0x081A,
  kChord = 0x0830,
  kArc = 0x0817,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
};

// Window records in the WMF's word order (y before x).
void Window(TWmfWriter &w, int x, int y, int cx, int cy) {
  w.Rec(kSetMapMode, {8});
  w.Rec(kSetWindowOrg, {y, x});
  w.Rec(kSetWindowExt, {cy, cx});
}

// A light ground over the whole picture, so that LibreOffice's rendering
// shows where the picture's bounds lie.
void Ground(TWmfWriter &w, int l, int t, int r, int b) {
  const int brush = w.Brush(0, qRgb(230, 240, 255));
  const int pen = w.Pen(5, 0, 0);  // no outline
  w.Select(brush);
  w.Select(pen);
  w.Rec(kRectangle, {b + 1, r + 1, t, l});
}

QByteArray Lines() {
  TWmfWriter w(0, 0, 4000, 2500, 1000);
  Window(w, 0, 0, 4000, 2500);
  Ground(w, 0, 0, 4000, 2500);
  w.Select(w.Pen(0, 60, qRgb(0, 0, 0)));
  w.Rec(kMoveTo, {200, 200});
  w.Rec(kLineTo, {2300, 3800});
  w.Select(w.Pen(0, 120, qRgb(200, 0, 0)));
  w.Points(kPolyline, {{300, 2200}, {900, 600}, {1500, 2000}, {2100, 400}, {2700, 2100}});
  w.Select(w.Pen(0, 40, qRgb(0, 120, 0)));
  w.Rec(kArc, {400, 3800, 2000, 2600, 2300, 3900, 300, 2500});
  return w.Bytes();
}

QByteArray Shapes() {
  TWmfWriter w(0, 0, 3000, 3000, 600);
  Window(w, 0, 0, 3000, 3000);
  Ground(w, 0, 0, 3000, 3000);
  w.Select(w.Pen(0, 30, qRgb(0, 0, 0)));
  w.Select(w.Brush(0, qRgb(0, 0, 220)));
  w.Points(kPolygon, {{200, 200}, {1300, 300}, {700, 1300}});
  w.Select(w.Brush(0, qRgb(0, 180, 0)));
  w.Rec(kEllipse, {1300, 2800, 200, 1600});
  w.Select(w.Brush(0, qRgb(220, 0, 0)));
  w.Rec(kRoundRect, {300, 300, 2800, 1300, 1600, 200});
  w.Select(w.Brush(0, qRgb(240, 200, 0)));
  w.Rec(kPie, {1600, 2900, 2900, 1600, 2900, 2900, 1600, 1500});
  w.Select(w.Brush(0, qRgb(120, 0, 160)));
  w.Rec(kChord, {2900, 1500, 1500, 2900, 2900, 2900, 1600, 1600});
  return w.Bytes();
}

QByteArray Text() {
  TWmfWriter w(0, 0, 4000, 1600, 1000);
  Window(w, 0, 0, 4000, 1600);
  Ground(w, 0, 0, 4000, 1600);
  w.Rec(kSetBkMode, {1});        // transparent
  w.Rec(kSetTextAlign, {0});     // top left
  w.Colour(kSetTextColor, qRgb(0, 0, 0));
  w.Select(w.Font(-500, 700, "DejaVu Sans"));
  w.TextOut(200, 150, "Merowin Fax");
  w.Colour(kSetTextColor, qRgb(0, 0, 200));
  w.Select(w.Font(-350, 400, "DejaVu Serif"));
  w.TextOut(300, 900, "Seite 1 von 2");
  return w.Bytes();
}

QByteArray Bitmap() {
  TWmfWriter w(0, 0, 2000, 1500, 500);
  Window(w, 0, 0, 2000, 1500);
  Ground(w, 0, 0, 2000, 1500);
  // Blocks of 6 x 6 pixels (bitmap smoothing blurs only their edges), the
  // top-left one green.
  QImage pattern(48, 36, QImage::Format_RGB32);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 48; ++x)
      pattern.setPixel(x, y, x < 6 && y < 6             ? qRgb(0, 200, 0)
                             : (x / 6 + y / 6) % 2 ? qRgb(220, 0, 0)
                                                   : qRgb(0, 0, 160));
  w.StretchDib(pattern, 100, 100, 1200, 900);
  w.StretchDib(pattern, 1400, 1000, 500, 400);
  return w.Bytes();
}

// The window has its origin in the middle of the picture and y going up
// (as charts write it): bounds (-1000, -600) to (1000, 600).
QByteArray MappingYUp() {
  TWmfWriter w(-1000, -600, 1000, 600, 400);
  w.Rec(kSetMapMode, {8});
  w.Rec(kSetWindowOrg, {600, -1000});
  w.Rec(kSetWindowExt, {-1200, 2000});
  Ground(w, -1000, -600, 1000, 600);
  w.Select(w.Pen(0, 20, qRgb(0, 0, 0)));
  w.Select(w.Brush(0, qRgb(0, 160, 0)));
  // A bar chart standing on the x axis, tallest bar at the right.
  for (int i = 0; i < 4; ++i) w.Rec(kRectangle, {0, -800 + 450 * i + 300, 100 + 120 * i, -800 + 450 * i});
  w.Select(w.Brush(0, qRgb(200, 0, 0)));
  w.Points(kPolygon, {{-900, -500}, {-300, -500}, {-600, -100}});
  return w.Bytes();
}

// Window extents smaller than the bounds: the picture's logical units are
// scaled by the window, not by the placeable header alone.
QByteArray MappingScaled() {
  TWmfWriter w(0, 0, 2880, 1440, 720);  // 4 x 2 inches
  w.Rec(kSetMapMode, {8});
  w.Rec(kSetWindowOrg, {0, 0});
  w.Rec(kSetWindowExt, {100, 200});
  Ground(w, 0, 0, 200, 100);
  w.Select(w.Pen(0, 2, qRgb(0, 0, 0)));
  w.Select(w.Brush(0, qRgb(0, 0, 200)));
  w.Rec(kEllipse, {90, 90, 10, 10});
  w.Select(w.Brush(0, qRgb(200, 100, 0)));
  w.Rec(kRectangle, {80, 190, 30, 110});
  return w.Bytes();
}

// The picture as LibreOffice shows it: its rendering of the page cut to the
// picture (the light ground marks its bounds).
QImage Picture(const QImage &page) {
  const QImage img = page.convertToFormat(QImage::Format_RGB32);
  int l = img.width(), t = img.height(), r = -1, b = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 250) {
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x);
        b = std::max(b, y);
      }
  return r < 0 ? QImage() : img.copy(l, t, r - l + 1, b - t + 1);
}

// Our page of the WMF file, played into an image of the given size.
QImage OurPicture(const QString &path, const QSize &size) {
  TMetaDoc doc;
  doc.LoadFromFile(path);
  if (doc.PageCount() != 1) return {};
  QImage img(size, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  EnhMetaFileToDC(&p, doc.GetPage(0)->Handle(), QRect(QPoint(0, 0), size), false);
  return img;
}

bool RunTool(const QString &program, const QStringList &args, QString *out = nullptr) {
  QProcess proc;
  proc.setProcessChannelMode(QProcess::MergedChannels);
  proc.start(program, args);
  if (!proc.waitForFinished(300000)) {
    proc.kill();
    proc.waitForFinished();
    return false;
  }
  if (out) *out = QString::fromLocal8Bit(proc.readAll());
  return proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
}

}  // namespace

TEST(WmfToEmf, PicturesRenderLikeLibreOfficeRendersThem) {
  if (!testsupport::HaveProgram(QStringLiteral("soffice")))
    GTEST_SKIP() << "soffice missing (libreoffice-draw-nogui)";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString profile =
      QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath("profile")).toString();

  // A drawing LibreOffice Draw itself writes as WMF.
  {
    QFile svg(dir.filePath(QStringLiteral("drawn.svg")));
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"300\">"
        "<rect x=\"0\" y=\"0\" width=\"400\" height=\"300\" fill=\"#e6f0ff\"/>"
        "<rect x=\"20\" y=\"20\" width=\"360\" height=\"60\" fill=\"black\"/>"
        "<polygon points=\"50,150 150,280 250,150\" fill=\"red\" stroke=\"blue\" "
        "stroke-width=\"5\"/>"
        "<line x1=\"10\" y1=\"290\" x2=\"390\" y2=\"100\" stroke=\"green\" stroke-width=\"3\"/>"
        "<circle cx=\"320\" cy=\"220\" r=\"50\" fill=\"orange\"/></svg>");
  }
  QString log;
  ASSERT_TRUE(RunTool(QStringLiteral("soffice"),
                  {profile, QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                   QStringLiteral("wmf"), QStringLiteral("--outdir"), dir.path(),
                   dir.filePath(QStringLiteral("drawn.svg"))},
                  &log))
      << log.toStdString();

  struct Case {
    const char *name;
    QByteArray wmf;  // empty: LibreOffice's own file
    double limit;    // largest mean grey difference (0 to 255)
  };
  // Text is set a little wider by LibreOffice (its own glyph spacing).
  const Case cases[] = {
      {"lines", Lines(), 3},
      {"shapes", Shapes(), 3},
      {"text", Text(), 9},
      {"bitmap", Bitmap(), 4},
      {"mapping-y-up", MappingYUp(), 4},
      {"mapping-scaled", MappingScaled(), 6},
      {"drawn", QByteArray(), 4},
  };
  QStringList files;
  for (const Case &c : cases) {
    const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".wmf"));
    if (!c.wmf.isEmpty()) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.wmf);
    }
    ASSERT_TRUE(QFile::exists(path)) << log.toStdString();
    files << path;
  }
  ASSERT_TRUE(RunTool(QStringLiteral("soffice"),
                  QStringList{profile, QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                              QStringLiteral("png"), QStringLiteral("--outdir"),
                              dir.filePath(QStringLiteral("png"))} +
                      files,
                  &log))
      << log.toStdString();

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromLatin1(c.name);
    const QImage theirs = Picture(QImage(dir.filePath(QStringLiteral("png/") + name + ".png")));
    ASSERT_FALSE(theirs.isNull());
    const QImage ours = OurPicture(dir.filePath(name + QStringLiteral(".wmf")), theirs.size());
    ASSERT_FALSE(ours.isNull());
    // Compared at a quarter of the size, smoothed: edges drawn a pixel apart
    // (anti-aliasing, glyph placement, bitmap smoothing) weigh little, a
    // shape missing or out of place weighs much.
    const QSize small = theirs.size() / 4;
    auto grey = [&](const QImage &img) {
      return img.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
          .convertToFormat(QImage::Format_Grayscale8);
    };
    const double d = testsupport::MeanGreyDifference(grey(ours), grey(theirs));
    // The picture's ground alone (every record missing) is far off.
    QImage ground(theirs.size(), QImage::Format_RGB32);
    ground.fill(qRgb(230, 240, 255));
    EXPECT_GT(testsupport::MeanGreyDifference(grey(ground), grey(theirs)), 2.5 * c.limit);
    if (qEnvironmentVariableIsSet("KEEP_RENDER")) {
      ours.save(QStringLiteral("/tmp/wmf-%1-ours.png").arg(name));
      theirs.save(QStringLiteral("/tmp/wmf-%1-theirs.png").arg(name));
    }
    EXPECT_LT(d, c.limit) << "mean grey difference " << d;
  }
}

namespace {

QImage PlayPage(TMetafile &page, const QSize &size) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  EnhMetaFileToDC(&p, page.Handle(), QRect(QPoint(0, 0), size), false);
  return img;
}

// A 2 x 1 inch picture: a black box over its left half.
TWmfWriter BoxPicture() {
  TWmfWriter w(0, 0, 400, 200, 200);
  w.Select(w.Brush(0, qRgb(0, 0, 0)));
  w.Select(w.Pen(5, 0, 0));
  w.Rec(kRectangle, {200, 200, 0, 0});
  return w;
}

QByteArray Load(TMetaDoc &doc, const QByteArray &bytes) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  doc.LoadFromStream(buffer);
  return copy;
}

}  // namespace

// The page keeps the picture's size from the placeable header, and a saved
// document holds it as an enhanced metafile.
TEST(WmfToEmf, PageTakesTheBoundsAndUnitsPerInch) {
  TMetaDoc doc;
  Load(doc, BoxPicture().Bytes());
  ASSERT_EQ(doc.PageCount(), 1);
  TMetafile &page = *doc.GetPage(0);
  EXPECT_EQ(page.MMWidth(), 5080);
  EXPECT_EQ(page.MMHeight(), 2540);
  EXPECT_EQ(GetMetafileXRes(page), 200);
  EXPECT_EQ(GetMetafileYRes(page), 200);
  const QImage img = PlayPage(page, QSize(80, 40));
  EXPECT_EQ(qGray(img.pixel(20, 20)), 0);
  EXPECT_EQ(qGray(img.pixel(60, 20)), 255);

  QByteArray saved;
  {
    QBuffer out(&saved);
    out.open(QIODevice::WriteOnly);
    doc.SaveToStream(out);
  }
  TMetaDoc back;
  Load(back, saved);
  ASSERT_EQ(back.PageCount(), 1);
  EXPECT_TRUE(emf::TEnhMetaFile::LooksLikeEmf(
      reinterpret_cast<const uchar *>(back.GetPage(0)->Handle()->Bytes().constData()),
      back.GetPage(0)->Handle()->Bytes().size()));
  EXPECT_EQ(back.GetPage(0)->Handle()->Bytes(), page.Handle()->Bytes());
}

TEST(WmfToEmf, BrokenFilesAreRefusedOrDrawWhatFits) {
  const QByteArray good = BoxPicture().Bytes();
  auto patched = [&](int at, uint16_t v) {
    QByteArray b = good;
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
    return b;
  };
  // The checksum kept right after a header change.
  auto resummed = [](QByteArray b) {
    uint16_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum ^= uint16_t(uchar(b[i]) | uchar(b[i + 1]) << 8);
    b[20] = char(sum & 0xFF);
    b[21] = char(sum >> 8);
    return b;
  };
  struct Case {
    const char *what;
    QByteArray bytes;
    bool refused;
    bool boxDrawn;
  };
  // The box's rectangle record is the last before the end record.
  const qsizetype rectangle = good.size() - 6 - 14;
  QByteArray oversized = good;
  oversized[int(rectangle)] = char(0x70);  // claims more words than the file has
  QByteArray shortPolygon = good.left(good.size() - 6);
  shortPolygon += QByteArray::fromHex("0500000024030a00");  // 10 points, none present
  shortPolygon += good.right(6);
  const Case cases[] = {
      {"wrong checksum", patched(20, 0x1234), true, false},
      {"empty bounds", resummed(patched(10, 0)), true, false},
      {"header of another size", patched(24, 12), true, false},
      {"zero units per inch", resummed(patched(14, 0)), true, false},
      {"record beyond the file", oversized, false, false},
      {"polygon beyond its record", shortPolygon, false, true},
      {"no end record", good.left(good.size() - 6), false, true},
      {"header alone", good.left(40), false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(emf::IsPlaceableWmf(c.bytes), c.what != std::string("wrong checksum"));
    TMetaDoc doc;
    if (c.refused) {
      EXPECT_THROW(Load(doc, c.bytes), emf::EInvalidMetafile);
      EXPECT_THROW(emf::PlaceableWmfToEmf(c.bytes), emf::EInvalidMetafile);
      EXPECT_EQ(doc.PageCount(), 0);
      continue;
    }
    Load(doc, c.bytes);
    ASSERT_EQ(doc.PageCount(), 1);
    const QImage img = PlayPage(*doc.GetPage(0), QSize(80, 40));
    EXPECT_EQ(qGray(img.pixel(20, 20)), c.boxDrawn ? 0 : 255);
    EXPECT_EQ(qGray(img.pixel(60, 20)), 255);
  }
}
