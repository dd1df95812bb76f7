#pragma once
// Text documents of the given number of A4 pages, each sixty lines of a
// letter: TextPdf in Helvetica (not embedded), as a letter printed from an
// office program; TextPs in Times, which Ghostscript's pdfwrite device
// turns into a PDF with its own face embedded when told to embed the
// standard faces too (a family the system does not have under that name,
// so its glyphs are drawn from the document). And drawings that cost the
// print player much work on one page: TinyDashesPdf (and the tests'
// ThinStrokesGlyphPs).
#include <string>
#include <vector>

constexpr int kPages = 50;

// A PDF of the objects, numbered from 1 in order, the first its catalogue.
inline std::string PdfOf(const std::vector<std::string> &objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    const std::string n = std::to_string(o);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

inline std::string TextPdf(int pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const size_t font = 3 + 2 * pages;
  for (int i = 0; i < pages; ++i) {
    const size_t page = 3 + 2 * size_t(i);
    kids += std::to_string(page) + " 0 R ";
    std::string content = "0 g BT /F1 10 Tf 12 TL 56 780 Td ";
    for (int line = 0; line < 60; ++line)
      content += "(Zeile " + std::to_string(line + 1) + " der Seite " + std::to_string(i + 1) +
                 ": Sehr geehrte Damen und Herren, hiermit senden wir Ihnen) '\n";
    content += "ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                      std::to_string(page + 1) + " 0 R /Resources << /Font << /F1 " +
                      std::to_string(font) + " 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return PdfOf(objects);
}

inline std::string TextPs(int pages) {
  return "%!PS\n/Times-Roman findfont 10 scalefont setfont\n1 1 " + std::to_string(pages) +
         " { /p exch def\n"
         "  1 1 60 { /l exch def\n"
         "    56 792 l 12 mul sub moveto\n"
         "    (Zeile ) show l 3 string cvs show ( der Seite ) show p 3 string cvs show\n"
         "    (: Sehr geehrte Damen und Herren, hiermit senden wir Ihnen) show\n"
         "  } for\n"
         "  showpage\n"
         "} for\n";
}

// A page of one stroke of 4,000 short subpaths (2 points each, in rows
// across the page) under a pattern of 20,000 tiny entries (dashes and gaps
// of 0.0001 points, two points of them) and a dash of 5 and a gap of 1,000
// points: each subpath starts the pattern anew among its tiny entries.
inline std::string TinyDashesPdf() {
  std::string content = "0 G 1 w [";
  for (int i = 0; i < 20000; ++i) content += "0.0001 ";
  content += "5 1000] 0 d\n";
  for (int i = 0; i < 4000; ++i) {
    const int x = 40 + 5 * (i % 100), y = 780 - 15 * (i / 100);
    content += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 2) + " " +
               std::to_string(y) + " l\n";
  }
  content += "S";
  return PdfOf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
       "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}
