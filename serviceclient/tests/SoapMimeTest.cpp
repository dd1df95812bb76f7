/*
 * Tests the MIME multipart layer. BuildSoapBody packs an envelope and file attachments into a body
 * whose content type carries the boundary, and TSoapBodyReader streams that body out.
 * TMimeSplitter takes received bytes in any chunking, rebuilds the envelope and keeps each
 * attachment in a temporary file keyed by Content-ID. Further tests cover boundary parsing from
 * Content-Type headers, errors on truncated or oversized input without leftover files, refusal of
 * a missing attachment file at build time, and randomly damaged answers that must throw or parse
 * but never crash.
 */
#include "serviceclient/SoapMime.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "serviceclient/ClientErrors.h"
#include "serviceclient/SoapEnvelope.h"
#include "tests/support/TestSupport.h"

namespace {

QByteArray ReadFixture(const QString &path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// The request body as the transport sends it.
QByteArray BodyBytes(const TSoapBody &body) {
  TSoapBodyReader reader(body);
  QByteArray out;
  char buf[7];  // odd block size: segments end inside blocks
  qint64 n;
  while ((n = reader.Read(buf, sizeof buf)) > 0) out.append(buf, n);
  // The loop also stops on a negative result, so this check tells a read error apart from the
  // normal end of the body.
  EXPECT_EQ(n, 0);
  return out;
}

TEST(SoapMime, RequestBodySplitsBackIntoItsPartsWhateverTheBlockSize) {
  QTemporaryDir dir;
  const QString file = dir.filePath("a.bin");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Bytes that look like the start of a delimiter, and a bare CR LF at the end.
    f.write("\r\n--MIME_boundaryX\r\n--MIME_boundar\r\n-");
    f.write(ReadFixture(TEST_DATA("attachment.bin")));
    f.write("\r\n");
  }
  auto a = TSoapAttachment::FromFile(file);
  a->SetContentId("p1");
  TSoapRequest request{"<x>envelope</x>", {a}};
  const QByteArray boundary = "MIME_boundaryXY";
  const TSoapBody body = BuildSoapBody(request, boundary);
  EXPECT_EQ(MultipartBoundary(body.ContentType), boundary);
  const QByteArray bytes = BodyBytes(body);
  // Size is known before streaming and must equal the number of bytes actually read.
  EXPECT_EQ(bytes.size(), body.Size);
  EXPECT_TRUE(bytes.contains("Content-transfer-encoding: binary\r\n"));

  // Feeds in 1, 5, 64 byte steps and in one piece, each with a fresh splitter, so a delimiter
  // split at any point must still be found.
  for (const qsizetype step : {qsizetype(1), qsizetype(5), qsizetype(64), bytes.size()}) {
    TMimeSplitter splitter(boundary, dir.path(), 1 << 20);
    for (qsizetype i = 0; i < bytes.size(); i += step)
      splitter.Feed(bytes.constData() + i, std::min(step, bytes.size() - i));
    splitter.Finish();
    EXPECT_EQ(splitter.Envelope(), "<x>envelope</x>") << step;
    ASSERT_TRUE(splitter.Attachments().contains("p1")) << step;
    EXPECT_EQ(ReadFixture(splitter.Attachments().value("p1")->FileName()), ReadFixture(file))
        << step;
  }
}

TEST(SoapMime, BoundaryParameter) {
  // The parameter name and type are matched regardless of case, in any position, and a quoted
  // value loses its quotes. Without a boundary parameter the result is empty.
  EXPECT_EQ(MultipartBoundary("multipart/related; boundary=\"a b\"; type=\"text/xml\""), "a b");
  EXPECT_EQ(MultipartBoundary("Multipart/Related;type=\"text/xml\";Boundary=MIMEx"), "MIMEx");
  EXPECT_EQ(MultipartBoundary("text/xml; charset=utf-8"), "");
  EXPECT_EQ(MultipartBoundary("multipart/related"), "");
}

TEST(SoapMime, TruncatedOrOversizedAnswersRaise) {
  QTemporaryDir dir;
  {
    TMimeSplitter s("B", dir.path(), 1 << 20);
    // The second part never gets a closing delimiter, so Finish must throw.
    const QByteArray cut =
        "--B\r\nContent-ID: <r>\r\n\r\n<x/>\r\n--B\r\nContent-ID: <p>\r\n\r\nabc";
    s.Feed(cut.constData(), cut.size());
    EXPECT_THROW(s.Finish(), EClientError);
  }
  // The partial attachment file created for part p must be deleted once the error is raised.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());  // no temporary file left
  {
    // With a limit of 4, the 16-byte envelope part is over it, so Feed itself throws.
    TMimeSplitter s("B", dir.path(), 4);
    const QByteArray big = "--B\r\n\r\n<x>too large</x>\r\n--B--\r\n";
    EXPECT_THROW(s.Feed(big.constData(), big.size()), EClientError);
  }
}

TEST(SoapMime, MissingFileIsRefusedBeforeSending) {
  TSoapRequest request{"<x/>", {TSoapAttachment::FromFile("/nonexistent/file.zip")}};
  // A missing file is reported as EFOpenError while the body is built, before any bytes are sent.
  EXPECT_THROW(BuildSoapBody(request, "MIME_boundaryZ"), EFOpenError);
}

}  // namespace

namespace {

// Damaged answers must end in an exception or a result, never in a crash.
TEST(SoapMime, DamagedAnswersAreHandled) {
  QTemporaryDir dir;
  QFile fixture(TEST_DATA("answer-multiref-1999.xml"));
  ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
  const QByteArray xml = fixture.readAll();
  // The binary part contains --B with no CR LF in front, which must stay content rather than end
  // the part.
  const QByteArray good = "--B\r\nContent-ID: <r>\r\n\r\n" + xml +
                          "\r\n--B\r\nContent-ID: <p>\r\nContent-transfer-encoding: binary\r\n\r\n"
                          "\x01\x02--B\r\n\r\n--B--\r\n";
  quint32 seed = 12345;
  // The fixed seed makes every run apply the same 2000 damages, so a failing round can be
  // reproduced.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 2000; ++round) {
    QByteArray damaged = good;
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int e = 0; e < edits; ++e) {
      const qsizetype pos = static_cast<qsizetype>(next() % static_cast<quint32>(damaged.size()));
      // Each edit either overwrites one byte, deletes 1 to 40 bytes, or inserts one markup or
      // delimiter character.
      switch (next() % 3) {
        case 0:
          damaged[pos] = static_cast<char>(next());
          break;
        case 1:
          damaged.remove(pos, 1 + static_cast<qsizetype>(next() % 40));
          break;
        default:
          damaged.insert(pos, "<>&\"#--B\r\n"[next() % 10]);
          break;
      }
    }
    // Only EClientError is caught, so any other exception or a crash fails the test.
    try {
      TMimeSplitter splitter("B", dir.path(), 1 << 20);
      splitter.Feed(damaged.constData(), damaged.size());
      splitter.Finish();
      const TSoapResponse r = TSoapResponse::Parse(splitter.Envelope(), splitter.Attachments());
      // Reading fields makes the response parse damaged data and not just split it.
      r.StringArray("Status");
      r.Result({"Status"});
    } catch (const EClientError &) {
    }
  }
}

}  // namespace
