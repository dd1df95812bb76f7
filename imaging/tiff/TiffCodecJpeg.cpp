/*
 * Wraps libjpeg for TIFF compression 7. JpegEncode and JpegDecode each build a context object on
 * the heap, wire in error handlers that record the library's message and long-jump back into
 * RunEncode or RunDecode, and turn a false return from those into an EMerowinError. Encoding pulls
 * rows from the caller's callback into one reusable row buffer and collects the output in a
 * growing vector through a custom destination manager. Decoding hands the whole input to the
 * library from memory, through a source manager that supplies an end marker when the data run out,
 * and pushes each row to a sink. Warnings that mean damage set a flag that JpegDecode returns as
 * false; TJPEGEncoder and TJPEGDecoder adapt these calls to the TIFF row reader and writer.
 */
#include "imaging/tiff/TiffCodecJpeg.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "foundation/Exceptions.h"
#include "imaging/tiff/ITULab.h"
#include "imaging/tiff/TIFFImage.h"

// The libjpeg calls run in functions that hold no objects with destructors,
// so the long jump of the error handler skips nothing that needs cleaning;
// everything to free lives in the caller's context object.

namespace {

// Memory the library may take for one image (progressive images keep all
// coefficients).
constexpr long kMaxJpegMemory = 512L * 1024 * 1024;

// The error manager that libjpeg sees. pub must stay the first member because every handler casts
// cinfo->err back to TJpegError. jump is the setjmp target of the running Run function, code and
// text hold the last fatal error for RaiseJpeg, and damaged is set only by EmitMessage.
struct TJpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int code = 0;
  char text[JMSG_LENGTH_MAX] = {};
  bool damaged = false;  // a warning that means missing or wrong pixels
};

// Replaces libjpeg's default exit, which would end the process: it records the message code and
// the formatted text, then jumps back to the setjmp in RunEncode or RunDecode, which then returns
// false. It must never return to the library.
void ErrorExit(j_common_ptr cinfo) {
  auto *err = reinterpret_cast<TJpegError *>(cinfo->err);
  err->code = err->pub.msg_code;
  (*err->pub.format_message)(cinfo, err->text);
  std::longjmp(err->jump, 1);
}

void OutputMessage(j_common_ptr) {}  // warnings are not shown

// libjpeg passes a negative level for warnings and a level of 0 or more for trace messages; only
// warnings whose code JpegWarningMeansDamage accepts mark the stream damaged.
void EmitMessage(j_common_ptr cinfo, int level) {
  auto *err = reinterpret_cast<TJpegError *>(cinfo->err);
  if (level < 0 && JpegWarningMeansDamage(err->pub.msg_code)) err->damaged = true;
}

// Builds the text "JPEG Error <code>\r<text>" from the recorded message code and text.
[[noreturn]] void RaiseJpeg(const TJpegError &err) {
  throw EMerowinError(
      QStringLiteral("JPEG Error %1\r%2").arg(err.code).arg(QString::fromLatin1(err.text)));
}

// jpeg_std_error fills in the defaults first; only the exit, output and emit handlers are then
// replaced. It must run before jpeg_create_*, which keeps the err pointer already set in cinfo.
void InitError(TJpegError &err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.output_message = OutputMessage;
  err.pub.emit_message = EmitMessage;
}

// ---- Encoding

struct TDest {
  // pub comes first so that cinfo->dest casts back to TDest. buf is a 64 KiB staging area that is
  // flushed into *out. failed records an allocation failure, so that JpegEncode raises
  // std::bad_alloc instead of a JPEG error.
  jpeg_destination_mgr pub;
  std::vector<uint8_t> *out;
  bool failed;
  uint8_t buf[65536];
};

// jpeg_start_compress calls this and is given the whole staging buffer.
void DestInit(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<TDest *>(cinfo->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
}

// Vector growth may throw, and no exception may unwind through libjpeg's C frames. The failure is
// therefore caught here and reported as false, which the callers turn into an ERREXIT that
// long-jumps.
bool DestAppend(TDest *d, size_t n) {
  try {
    d->out->insert(d->out->end(), d->buf, d->buf + n);
    return true;
  } catch (...) {
    d->failed = true;
    return false;
  }
}

// Called when the buffer is full; libjpeg expects the whole buffer to be taken, whatever
// free_in_buffer says. Returning TRUE tells the library the output did not suspend.
boolean DestEmpty(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<TDest *>(cinfo->dest);
  if (!DestAppend(d, sizeof d->buf)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
  return TRUE;
}

// Called by jpeg_finish_compress; only the used part is appended, so 1000 bytes still free out of
// 65536 appends 64536.
void DestTerm(j_compress_ptr cinfo) {
  auto *d = reinterpret_cast<TDest *>(cinfo->dest);
  if (!DestAppend(d, sizeof d->buf - d->pub.free_in_buffer)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// Holds everything that must outlive a long jump. The destructor destroys the compress object only
// once jpeg_create_compress has run; before that, cinfo is only zero-filled.
struct TEncodeContext {
  jpeg_compress_struct cinfo{};
  TJpegError err;
  TDest dest{};
  bool created = false;
  std::vector<uint8_t> out;
  std::vector<uint8_t> row;
  ~TEncodeContext() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// setjmp returns 0 on the way in. After ErrorExit jumps, it returns nonzero and the function
// reports false with the error in c.err.
bool RunEncode(TEncodeContext &c, int width, int height, int photometric, int quality,
               const TJpegRowSource &source, TITULabConverter *lab) {
  if (setjmp(c.err.jump)) return false;
  jpeg_create_compress(&c.cinfo);
  c.created = true;
  c.cinfo.mem->max_memory_to_use = kMaxJpegMemory;
  c.cinfo.dest = &c.dest.pub;
  c.cinfo.image_width = JDIMENSION(width);
  c.cinfo.image_height = JDIMENSION(height);
  c.cinfo.input_components = 3;
  // Only photometric 6 and 10 are coded as YCbCr; every other value is coded as RGB.
  const bool rgb = photometric != 6 && photometric != 10;
  // YCbCr input means: no colour transform of the bytes given.
  c.cinfo.in_color_space = photometric == 6 || rgb ? JCS_RGB : JCS_YCbCr;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, quality, TRUE);
  // jpeg_set_colorspace resets the per-component sampling factors, so it must come before the
  // factors are set below; with JCS_RGB the library writes the Adobe marker.
  jpeg_set_colorspace(&c.cinfo, rgb ? JCS_RGB : JCS_YCbCr);
  // For 6 and 10 the first component is sampled 2 x 2 and the other two 1 x 1; for RGB all three
  // are 1 x 1.
  const int luma = JpegLumaSampling(photometric);
  c.cinfo.comp_info[0].h_samp_factor = c.cinfo.comp_info[0].v_samp_factor = luma;
  for (int i = 1; i < 3; ++i)
    c.cinfo.comp_info[i].h_samp_factor = c.cinfo.comp_info[i].v_samp_factor = 1;
  // Builds optimal Huffman tables for this image instead of the standard ones.
  c.cinfo.optimize_coding = TRUE;
  // No APP0 JFIF marker is written into the stream.
  c.cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&c.cinfo, TRUE);
  // JpegEncode has already sized this buffer to width * 3 bytes.
  uint8_t *row = c.row.data();
  for (int y = 0; y < height; ++y) {
    source(y, row);
    // The source fills RGB, and for Lab the row is converted in place before the library sees it.
    if (lab) lab->RGBToITULab(row, width);
    JSAMPROW rows[1] = {row};
    // One scanline per call; the destination never suspends, so every call takes its row.
    jpeg_write_scanlines(&c.cinfo, rows, 1);
  }
  jpeg_finish_compress(&c.cinfo);
  return true;
}

// ---- Decoding

struct TSource {
  jpeg_source_mgr pub;
};

// The two bytes of an end-of-image marker. They are static so they stay valid after SourceFill
// returns.
const JOCTET kFakeEOI[2] = {0xFF, JPEG_EOI};

void SourceInit(j_decompress_ptr) {}
// With the whole stream given at once, this is called only after every byte is used up. The
// warning marks the decode damaged, and each further call supplies the marker again.
boolean SourceFill(j_decompress_ptr cinfo) {
  // The data ended early: an end marker lets the library finish what it has.
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = kFakeEOI;
  cinfo->src->bytes_in_buffer = 2;
  return TRUE;
}
// A skip past the data's end keeps refilling with the two-byte marker. For example, with 10 bytes
// left, skipping 15 leaves n at 5; the first fill leaves 3, the second 1, and 1 byte of the marker
// is then skipped.
void SourceSkip(j_decompress_ptr cinfo, long n) {
  if (n <= 0) return;
  while (size_t(n) > cinfo->src->bytes_in_buffer) {
    n -= long(cinfo->src->bytes_in_buffer);
    SourceFill(cinfo);
  }
  cinfo->src->next_input_byte += n;
  cinfo->src->bytes_in_buffer -= size_t(n);
}
void SourceTerm(j_decompress_ptr) {}

// wrongComponents tells JpegDecode that RunDecode stopped on a component count mismatch, where no
// library message was recorded, so that it writes its own.
struct TDecodeContext {
  jpeg_decompress_struct cinfo{};
  TJpegError err;
  TSource src{};
  bool created = false;
  bool wrongComponents = false;
  std::vector<uint8_t> row;
  ~TDecodeContext() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

// Like RunEncode, it returns false after a long jump; it also returns false without one for a
// component mismatch or a stream that does not fit its segment.
bool RunDecode(TDecodeContext &c, const uint8_t *data, int64_t size, int photometric,
               int components, int maxRows, const TJpegRowSink &sink, TITULabConverter *lab,
               const TJpegSegment *segment) {
  if (setjmp(c.err.jump)) return false;
  jpeg_create_decompress(&c.cinfo);
  c.created = true;
  // The smaller of 512 MiB and the decode limit TiffDecodeLimit gives.
  c.cinfo.mem->max_memory_to_use = long(std::min<int64_t>(kMaxJpegMemory, TiffDecodeLimit()));
  c.src.pub.init_source = SourceInit;
  c.src.pub.fill_input_buffer = SourceFill;
  c.src.pub.skip_input_data = SourceSkip;
  c.src.pub.resync_to_restart = jpeg_resync_to_restart;
  c.src.pub.term_source = SourceTerm;
  c.src.pub.next_input_byte = data;
  // The whole input is one buffer; JpegDecode has already made sure size is positive.
  c.src.pub.bytes_in_buffer = size_t(size);
  c.cinfo.src = &c.src.pub;
  // With TRUE, a stream holding only tables and no image is an error, reported through ErrorExit.
  jpeg_read_header(&c.cinfo, TRUE);
  // This is checked after the header and before any decoding starts.
  if (c.cinfo.num_components != components) {
    c.wrongComponents = true;
    return false;
  }
  if (segment) {
    const int w = int(c.cinfo.image_width), h = int(c.cinfo.image_height);
    // For example, a 1000 x 64 strip accepts a 1000 x 48 stream. A 1000 x 80 stream fits only as
    // the last strip, and a 1008 x 64 stream never fits.
    bool fits =
        !(w > segment->Width || h > segment->Height) || (segment->LastStrip && w == segment->Width);
    // When SubH is 0 the loop never runs, so the sampling is not checked; otherwise component 0
    // must be sampled SubH x SubV and every other component 1 x 1.
    for (int ci = 0; ci < c.cinfo.num_components && segment->SubH > 0; ++ci) {
      const jpeg_component_info &info = c.cinfo.comp_info[ci];
      const int hs = ci == 0 ? segment->SubH : 1, vs = ci == 0 ? segment->SubV : 1;
      if (info.h_samp_factor != hs || info.v_samp_factor != vs) fits = false;
    }
    // The error is recorded in the same fields as a library error, so that RaiseJpeg reports it
    // alike.
    if (!fits) {
      c.err.code = JERR_IMAGE_TOO_BIG;
      std::snprintf(c.err.text, sizeof c.err.text, "JPEG stream of %dx%d does not fit its strip", w,
                    h);
      return false;
    }
  }
  // Three components are always read as YCbCr, whatever the markers say. Only photometric 6 is
  // converted to RGB; YCbCr to YCbCr passes the stored values through, for Lab and stored RGB
  // alike.
  if (components == 3) {
    c.cinfo.jpeg_color_space = JCS_YCbCr;
    c.cinfo.out_color_space = photometric == 6 ? JCS_RGB : JCS_YCbCr;
  } else {
    c.cinfo.out_color_space = JCS_GRAYSCALE;
  }
  jpeg_start_decompress(&c.cinfo);
  // Bytes per output row, 3 per pixel for colour or 1 for grey.
  const int bytes = int(c.cinfo.output_width) * c.cinfo.output_components;
  c.row.resize(size_t(bytes));
  uint8_t *row = c.row.data();
  int y = 0;
  while (c.cinfo.output_scanline < c.cinfo.output_height && y < maxRows) {
    JSAMPROW rows[1] = {row};
    // The in-memory source never suspends; the check only ends the loop if a call yields no row.
    if (jpeg_read_scanlines(&c.cinfo, rows, 1) != 1) break;
    if (lab) lab->ITULabToRGB(row, int(c.cinfo.output_width));
    sink(y++, row, bytes);
  }
  // jpeg_finish_decompress raises an error while rows are still unread, so a decode cut short by
  // maxRows is aborted instead.
  if (c.cinfo.output_scanline < c.cinfo.output_height)
    jpeg_abort_decompress(&c.cinfo);
  else
    jpeg_finish_decompress(&c.cinfo);
  return true;
}

}  // namespace

// YCbCr (6) and ITU Lab (10) get 2 x 2 sampling on the first component, everything else 1 x 1.
int JpegLumaSampling(int photometric) {
  return photometric == 6 || photometric == 10 ? 2 : 1;
}

// The error manager and the destination callbacks are wired up before any library call, so that
// even an early failure goes through ErrorExit.
QByteArray JpegEncode(int width, int height, int photometric, int quality,
                      const TJpegRowSource &source) {
  auto c = std::make_unique<TEncodeContext>();
  InitError(c->err);
  c->cinfo.err = &c->err.pub;
  c->dest.pub.init_destination = DestInit;
  c->dest.pub.empty_output_buffer = DestEmpty;
  c->dest.pub.term_destination = DestTerm;
  c->dest.out = &c->out;
  // Sizes the library cannot code are refused here, before the compress object exists; they are
  // reported as JERR_IMAGE_TOO_BIG.
  if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    c->err.code = JERR_IMAGE_TOO_BIG;
    std::snprintf(c->err.text, sizeof c->err.text, "Image size %dx%d not supported", width, height);
    RaiseJpeg(c->err);
  }
  // The row buffer is 3 bytes per pixel.
  c->row.resize(size_t(width) * 3);
  std::unique_ptr<TITULabConverter> lab;
  // Only photometric 10 gets a converter; for every other value, rows go to the library as the
  // source gives them.
  if (photometric == 10) lab = std::make_unique<TITULabConverter>(false);
  if (!RunEncode(*c, width, height, photometric, quality, source, lab.get())) {
    // An allocation failure in the destination is raised as std::bad_alloc, not as a JPEG error.
    if (c->dest.failed) throw std::bad_alloc();
    RaiseJpeg(c->err);
  }
  return QByteArray(reinterpret_cast<const char *>(c->out.data()), qsizetype(c->out.size()));
}

// These codes report truncated data, corrupt entropy-coded data or a broken scan sequence; other
// warnings leave the pixels intact.
bool JpegWarningMeansDamage(int msgCode) {
  switch (msgCode) {
    case JWRN_JPEG_EOF:
    case JWRN_EXTRANEOUS_DATA:  // a scan that ended early: its data were corrupt
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

// Null, empty input or a maxRows of 0 or less returns true without calling the sink.
bool JpegDecode(const uint8_t *src, int64_t size, int photometric, int components, int maxRows,
                const TJpegRowSink &sink, const TJpegSegment *segment) {
  if (!src || size <= 0 || maxRows <= 0) return true;
  auto c = std::make_unique<TDecodeContext>();
  InitError(c->err);
  c->cinfo.err = &c->err.pub;
  std::unique_ptr<TITULabConverter> lab;
  // Lab conversion applies only to three-component streams; a grey Lab page passes through
  // unchanged.
  if (photometric == 10 && components == 3) lab = std::make_unique<TITULabConverter>(true);
  if (!RunDecode(*c, src, size, photometric, components, maxRows, sink, lab.get(), segment)) {
    // A component mismatch returns without a library message, so the text is written here before
    // raising.
    if (c->wrongComponents) {
      c->err.code = JERR_COMPONENT_COUNT;
      std::snprintf(c->err.text, sizeof c->err.text, "%d components, %d expected",
                    c->cinfo.num_components, components);
    }
    RaiseJpeg(c->err);
  }
  // True only when no warning during the decode meant damage.
  return !c->err.damaged;
}

// Walks the marker segments after SOI. Fill bytes are skipped one at a time, and standalone
// markers (SOI, RST0 to RST7, TEM) take two bytes. Every other segment is skipped by its length
// field, until a frame header is found or SOS or EOI comes first.
bool JpegFirstSampling(const QByteArray &jpeg, int &h, int &v) {
  const auto *p = reinterpret_cast<const uint8_t *>(jpeg.constData());
  const qsizetype n = jpeg.size();
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  qsizetype i = 2;
  // Each step needs the marker and its two length bytes inside the data.
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return false;
    const uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    if (marker == JPEG_EOI || marker == 0xDA) return false;  // no frame before the scan
    const int len = (p[i + 2] << 8) | p[i + 3];
    // SOF0 to SOF15, leaving out C4 (DHT), C8 (JPG) and CC (DAC), which share that range.
    const bool sof =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // length, precision, height, width, component count, then id and factors
      if (len < 11 || i + 12 > n) return false;
      const uint8_t factors = p[i + 11];
      h = factors >> 4;
      v = factors & 15;
      return true;
    }
    // The length counts its own two bytes but not the two marker bytes.
    i += 2 + len;
  }
  return false;
}

// Drops the tables' trailing EOI, if present, and the strip's leading SOI, so that FFD8 tables
// FFD9 and FFD8 strip become FFD8 tables strip, one stream with a single start.
QByteArray JpegMergeTables(const QByteArray &tables, const QByteArray &strip) {
  auto isJpeg = [](const QByteArray &b) {
    return b.size() >= 4 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8;
  };
  if (!isJpeg(tables) || !isJpeg(strip)) return strip;
  QByteArray head = tables;
  if (uint8_t(head[head.size() - 2]) == 0xFF && uint8_t(head[head.size() - 1]) == JPEG_EOI)
    head.chop(2);
  return head + strip.mid(2);
}

// The quality is always 50. Each row goes through ReadRow into a staging row and is then copied
// into the buffer libjpeg reads.
void TJPEGEncoder::Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) {
  if (FBitsPerPixel != 24) throw EMerowinError(QStringLiteral("JPEG pages need 24 bits per pixel"));
  std::vector<uint8_t> row(static_cast<size_t>(BytesPerLine()));
  const QByteArray data =
      JpegEncode(FWidth, FHeight, FPhotometricInterpretation, 50, [&](int y, uint8_t *buf) {
        ReadRow(ScanlineProvider, y, row.data());
        std::memcpy(buf, row.data(), row.size());
      });
  Dest.write(data);
}

// rows is bounded only by the bitmap, not by LineCount, so a stream longer than the strip still
// fills rows below it.
void TJPEGDecoder::Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
                          TBaseScanlineProvider &ScanlineProvider, int FirstLine) {
  if (FBitsPerPixel != 24 && FBitsPerPixel != 8)
    throw EMerowinError(QStringLiteral("JPEG pages need 8 or 24 bits per pixel"));
  // All rows of the JPEG data, as far as the bitmap reaches.
  const int rows = DecodableRows(INT32_MAX, ScanlineProvider, FirstLine);
  if (rows <= 0) return;
  const int bpl = BytesPerLine();
  std::vector<uint8_t> row(static_cast<size_t>(bpl));
  int done = 0;
  TJpegSegment segment;
  segment.Width = FWidth;
  segment.Height = LineCount;
  // A strip is the last one when the bitmap has no more rows left than LineCount; tiles never are.
  segment.LastStrip = !FTiled && rows <= LineCount;
  segment.SubH = FSubH;
  segment.SubV = FSubV;
  // Three components for 24 bits per pixel, one for 8.
  if (!JpegDecode(
          Src, SrcSize, FPhotometricInterpretation, FBitsPerPixel / 8, rows,
          [&](int y, const uint8_t *buf, int bytes) {
            // The row is cleared and then overwritten with at most bpl bytes, so a shorter decoded
            // row is padded with zeros and a longer one is cut.
            std::memset(row.data(), 0, row.size());
            std::memcpy(row.data(), buf, size_t(std::min(bytes, bpl)));
            WriteRow(row.data(), FirstLine + y, ScanlineProvider);
            // Counts rows delivered, for the shortfall check below.
            done = y + 1;
          },
          &segment))
    FDamaged = true;
  // A strip whose data hold fewer rows than the strip has.
  if (done < std::min(LineCount, rows)) FDamaged = true;
}
