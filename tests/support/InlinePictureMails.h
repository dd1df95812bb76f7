#pragma once
// Mails whose inline pictures carry Content-IDs a file name cannot hold as
// they stand: dots, slashes, blanks, control characters, very long ids and
// ids that are alike once made file names. Shared by the tests of the
// e-mail viewer and of the e-mail page, which must show every picture.
// Header only.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QUrl>

#include <vector>

namespace testsupport {

struct TInlinePictureCase {
  const char *Name;
  QByteArray Id;   // between the angle brackets of the Content-ID field
  QByteArray Src;  // the page's reference, as the HTML holds it
};

inline std::vector<TInlinePictureCase> InlinePictureCases() {
  const QByteArray longAscii = QByteArray(300, 'a') + ".png";
  QByteArray longUmlauts;
  for (int i = 0; i < 150; ++i) longUmlauts += "\xC3\xBC";
  longUmlauts += ".png";
  return {
      {"leading dot", ".bild.png", "cid:.bild.png"},
      {"two dots", "..", "cid:.."},
      {"only dots", "...", "cid:..."},
      {"two dots before the name", "..bild.png", "cid:..bild.png"},
      {"slash", "ordner/bild.png", "cid:ordner/bild.png"},
      {"up a folder", "../hoch.png", "cid:../hoch.png"},
      {"leading slash", "/wurzel.png", "cid:/wurzel.png"},
      {"backslash", "ordner\\rueck.png", "cid:ordner\\rueck.png"},
      {"leading blank", " vorne.png", "cid: vorne.png"},
      {"trailing blank", "hinten.png ", "cid:hinten.png "},
      {"blank inside", "mit blank.png", "cid:mit blank.png"},
      {"blank inside, escaped", "leer zeichen.png", "cid:leer%20zeichen.png"},
      {"control character", "steuer\x01.png", "cid:steuer%01.png"},
      {"control character as it stands", "roh\x02.png", "cid:roh\x02.png"},
      {"tab", "tab\tzeichen.png", "cid:tab%09zeichen.png"},
      {"DEL", "del\x7F.png", "cid:del%7F.png"},
      {"long", longAscii, "cid:" + longAscii},
      {"long in umlauts", longUmlauts, "cid:" + longUmlauts},
      {"alike after the folder a", "a/gleich.png", "cid:a/gleich.png"},
      {"alike after the folder b", "b/gleich.png", "cid:b/gleich.png"},
      {"alike without a folder", "gleich.png", "cid:gleich.png"},
      {"alike in capitals", "GLEICH.PNG", "cid:GLEICH.PNG"},
      {"the page's file", "MailBody.htm", "cid:MailBody.htm"},
      {"a mail reader's id", "part1.06090408.01060107@example.org",
       "cid:part1.06090408.01060107@example.org"},
  };
}

// A PNG of one colour of its own for each index.
inline QByteArray InlinePicture(int index, int size = 12) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((index * 37) % 360, 255, 120 + (index * 53) % 136));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

struct TInlinePictureMail {
  QByteArray Mail;
  QList<QByteArray> Pictures;  // what each <img> must show, in order
};

// A multipart/related mail of an HTML page and the pictures of the cases
// (the bytes of InlinePicture(i) for case i); withNames: each part also has
// its id as file name (RFC 2231), as an older job document has.
inline TInlinePictureMail InlinePictureMail(const std::vector<TInlinePictureCase> &cases,
                                            bool withNames) {
  TInlinePictureMail out;
  QByteArray html = "<html><head><meta charset=\"utf-8\"></head><body><p>Bilder</p>";
  for (const TInlinePictureCase &c : cases) html += "<p><img src=\"" + c.Src + "\"></p>";
  html += "</body></html>";
  out.Mail =
      "From: a@example.org\r\nSubject: Bilder\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=\"grenze\"\r\n\r\n"
      "--grenze\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n" +
      html + "\r\n";
  for (size_t i = 0; i < cases.size(); ++i) {
    const QByteArray picture = InlinePicture(int(i));
    out.Pictures << picture;
    out.Mail +=
        "--grenze\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <" +
        cases[i].Id + ">\r\n";
    if (withNames)
      out.Mail += "Content-Disposition: inline; filename*=utf-8''" +
                  cases[i].Id.toPercentEncoding() + "\r\n";
    out.Mail += "\r\n" + picture.toBase64() + "\r\n";
  }
  out.Mail += "--grenze--\r\n";
  return out;
}

}  // namespace testsupport
