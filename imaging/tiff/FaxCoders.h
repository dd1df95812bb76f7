#pragma once
// Coder framework of the TIFF pages and the fax coders of ITU-T T.4 and T.6:
// modified Huffman (MH), modified READ (MR) and modified modified READ (MMR).
//
// Inside the fax coders a row is a bit string, first pixel in the most
// significant bit of the first byte, 1 = black. The page bitmap keeps 1-bit
// images with palette entry 0 black and 1 white, so rows are inverted between
// bitmap and coders (ReadRow / WriteRow).
#include <QByteArray>
#include <QIODevice>

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/tiff/TIFFConsts.h"
#include "imaging/tiff/TIFFSupport.h"

// ---- Encoder and decoder framework

class TEncoder {
 public:
  TEncoder(int Width, int Height, int BitsPerPixel);
  virtual ~TEncoder() = default;
  // Fetches row `Row` of the provider's bitmap in file sample order into
  // `Buffer` (BytesPerLine bytes). Rows the bitmap lacks come back zeroed.
  virtual void ReadRow(TBaseScanlineProvider &Provider, int Row, uint8_t *Buffer);
  // Writes the whole image, rows 0 to Height - 1, to Dest.
  virtual void Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) = 0;
  int BytesPerLine() const { return int((int64_t(FWidth) * FBitsPerPixel + 7) / 8); }

 protected:
  int FWidth, FHeight, FBitsPerPixel;
};

class TFaxRowBuilder;

class TDecoder {
 public:
  TDecoder(int Width, int BitsPerPixel, int PhotometricInterpretation, PTiffColorTable ColorTable);
  virtual ~TDecoder() = default;
  // Stores BytesPerLine bytes of decoded row data into bitmap row `Row`;
  // nothing is written beyond the bitmap's own row.
  virtual void WriteRow(const uint8_t *RowData, int Row, TBaseScanlineProvider &Provider);
  // Decodes up to LineCount rows from SrcSize bytes at Src into rows
  // FirstLine onward.
  virtual void Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
                      TBaseScanlineProvider &ScanlineProvider, int FirstLine) = 0;
  int BytesPerLine() const { return int((int64_t(FWidth) * FBitsPerPixel + 7) / 8); }
  // True once data given to Decode ended before its rows or held codes that
  // mean nothing: the rows then do not show the picture the data stood for.
  bool Damaged() const { return FDamaged; }

 protected:
  // Renders a decoded fax row straight into bitmap row `RowIndex` where that
  // gives the bytes WriteRow would store; false where WriteRow must do it.
  bool WriteBilevelRow(const TFaxRowBuilder &Row, int RowIndex, TBaseScanlineProvider &Provider);

  int FWidth, FPhotometricInterpretation, FBitsPerPixel;
  PTiffColorTable FColorTable;
  bool FDamaged = false;
};

// ---- Bit writer

class TBitStream {
 public:
  explicit TBitStream(QIODevice *AStream);
  ~TBitStream();
  TBitStream(const TBitStream &) = delete;
  TBitStream &operator=(const TBitStream &) = delete;

  // Appends the HuffSize leading bits of HuffCode. An EOL under MH or MR is
  // written byte-aligned, and under MR followed by the row's tag bit.
  void ShiftIn(uint16_t HuffCode, int HuffSize);
  void ShiftIn(const TTIFFCodes &code) { ShiftIn(code.Code, code.Lng); }
  // A run or mode code (never EOL), appended as plain bits.
  void PutCode(const TTIFFCodes &code) {
    PutBits(uint32_t(code.Code) >> (16 - code.Lng), code.Lng);
  }
  void SetCK(TCompression Compression, uint8_t K) {
    FCompression = Compression;
    FK = K;
  }
  // Passes bytes straight to the stream.
  void Write(const void *Src, int64_t len);
  // Completes a partly filled byte with zero bits and writes it.
  void Flush();

 private:
  // count <= 24, bits right-aligned
  void PutBits(uint32_t bits, int count) {
    FAcc = (FAcc << count) | bits;
    FAccBits += count;
    if (FAccBits >= 32) EmitWord();
  }
  void EmitWord();
  void EmitBytes();  // every whole byte of the pending bits
  void PutByte(uint8_t b);
  void Drain();

  QIODevice *FStream;
  TCompression FCompression = TCompression::MH;
  uint8_t FK = 255;
  uint64_t FAcc = 0;  // pending bits, right-aligned
  int FAccBits = 0;
  int FOutLen = 0;
  static constexpr int OutSize = 65536;
  std::unique_ptr<uint8_t[]> FOut;
};

// ---- Bit reader

struct TFaxCodeEntry {
  int16_t Value;
  uint8_t Length;
};

class TBitBuffer {
 public:
  TBitBuffer(const uint8_t *Src, int64_t Size, bool LSBToMSB);
  // The next n bits (n <= 24) as a number, first bit highest.
  int Read(int n) {
    const int v = int(Peek(n));
    Consume(n);
    return v;
  }
  // True while bits are left to read. Bits are read as libtiff reads them:
  // where a code is looked for in fewer bits than its lookup takes and the
  // data are used up, zero bits make up the rest, and these count as read
  // like data bits. Once every bit is read, the data are used up (the
  // decoders' loops test this per code, so no separate count is kept).
  bool Readable() const { return FAccBits > 0 || FSource < FEnd; }
  // Finds the end of an EOL as libtiff does before each MH or MR row: with
  // EOLFlag 0 the first 11 zero bits in a row, then from their start (else
  // from here) the zeros up to a 1, and the 1. Sets the flag to 0.
  void SkipEOL(int &EOLFlag);
  // Run length, or one of the special values below.
  int ReadRunCode(bool black) {
    const TFaxCodeEntry &e = black ? FBlack[Peek(BlackLookupBits)] : FWhite[Peek(WhiteLookupBits)];
    Consume(e.Length);
    return e.Value;
  }
  int ReadModeCode() {
    const TFaxCodeEntry &e = FMode[Peek(ModeLookupBits)];
    Consume(e.Length);
    return e.Value;
  }

  // Special values of ReadRunCode and ReadModeCode.
  static constexpr int EOLStart = -1;
  static constexpr int Invalid = -2;
  static constexpr int Extension = -3;
  // Mode codes of ReadModeCode.
  static constexpr int ModePass = 100;
  static constexpr int ModeHorizontal = 101;
  static constexpr int ModeVertical0 = 200;  // + a1 - b1, -3..3

  // Bits looked at per code lookup, as libtiff looks (they decide how far
  // zero bits make up data that end).
  static constexpr int WhiteLookupBits = 12;
  static constexpr int BlackLookupBits = 13;
  static constexpr int ModeLookupBits = 7;

 private:
  uint32_t Peek(int n) {  // n <= 24
    if (FAccBits < n) {
      const TRefill r = Refill(FSource, FEnd, FAcc, FAccBits, FLSBToMSB, n);
      FSource = r.Source;
      FAcc = r.Acc;
      FAccBits = r.AccBits;
    }
    return uint32_t(FAcc >> (64 - n));
  }
  // n at most the bits the Peek before made available.
  void Consume(int n) {
    FAcc <<= n;
    FAccBits -= n;
  }
  // The refill takes and gives values, never the reader's address: the
  // decoders keep their reader in a local copy, which stays in registers only
  // while no call takes its address.
  struct TRefill {
    const uint8_t *Source;
    uint64_t Acc;
    int AccBits;
  };
  static TRefill Refill(const uint8_t *Source, const uint8_t *End, uint64_t Acc, int AccBits,
                        bool LSBToMSB, int Wanted);

  const uint8_t *FSource;
  const uint8_t *FEnd;
  bool FLSBToMSB;
  const TFaxCodeEntry *FWhite, *FBlack, *FMode;
  uint64_t FAcc = 0;  // bits left-aligned
  int FAccBits = 0;
};

// ---- Row builder for bilevel rows

// Sets the n bits of `row` from pixel `from` on (1 = black).
inline void FaxSetBlack(uint8_t *row, int from, int n) {
  const int last = from + n - 1;
  const int b0 = from >> 3, b1 = last >> 3;
  const uint8_t m0 = uint8_t(0xFF >> (from & 7));
  const uint8_t m1 = uint8_t(0xFF << (7 - (last & 7)));
  if (b0 == b1) {
    row[b0] |= uint8_t(m0 & m1);
    return;
  }
  row[b0] |= m0;
  for (int i = b0 + 1; i < b1; ++i) row[i] = 0xFF;
  row[b1] |= m1;
}

// Clears the n bits of `row` from pixel `from` on.
inline void FaxSetWhite(uint8_t *row, int from, int n) {
  const int last = from + n - 1;
  const int b0 = from >> 3, b1 = last >> 3;
  const uint8_t m0 = uint8_t(0xFF >> (from & 7));
  const uint8_t m1 = uint8_t(0xFF << (7 - (last & 7)));
  if (b0 == b1) {
    row[b0] &= uint8_t(~(m0 & m1));
    return;
  }
  row[b0] &= uint8_t(~m0);
  for (int i = b0 + 1; i < b1; ++i) row[i] = 0;
  row[b1] &= uint8_t(~m1);
}

class TScanlineWriter {
 public:
  TScanlineWriter(uint8_t *Scanline, int ScanlineSize, int Width);
  void InitLine();
  // Appends n pixels, cut to the pixels left in the row.
  void FillPixel(int PixelCount, bool IsBlack) {
    if (PixelCount <= 0) return;
    const int n = PixelCount < FWidth - FNextPixel ? PixelCount : FWidth - FNextPixel;
    if (n <= 0) return;
    if (IsBlack) SetBlack(FNextPixel, n);
    FNextPixel += n;
  }
  // Fills the rest of the row white.
  void Endline() { FNextPixel = FWidth; }
  int NextPixel() const { return FNextPixel; }

 private:
  void SetBlack(int from, int n) { FaxSetBlack(FScanline, from, n); }

  uint8_t *FScanline;
  int FScanlineSize;
  int FWidth;
  int FNextPixel = 0;
};

// ---- Fax encoders

class TOneDimensionalEncoder : public TEncoder {
 public:
  using TEncoder::TEncoder;
  void Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) override;
};

class TTwoDimensionalEncoder : public TEncoder {
 public:
  using TEncoder::TEncoder;
  void Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) override;
};

class TT6DimensionalEncoder : public TEncoder {
 public:
  using TEncoder::TEncoder;
  void Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) override;
};

// ---- Fax decoders

class TOneDimensionalDecoder : public TDecoder {
 public:
  TOneDimensionalDecoder(int Width, int BitsPerPixel, int PhotometricInterpretation,
                         PTiffColorTable ColorTable, uint8_t FillOrder);
  void Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
              TBaseScanlineProvider &ScanlineProvider, int FirstLine) override;

 protected:
  uint8_t FFillOrder;
};

class TTwoDimensionalDecoder : public TOneDimensionalDecoder {
 public:
  using TOneDimensionalDecoder::TOneDimensionalDecoder;
  void Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
              TBaseScanlineProvider &ScanlineProvider, int FirstLine) override;

 protected:
  // The row loop of MR and, with t6, of MMR (an instance of its own, so that
  // neither carries the other's branches and registers).
  template <bool t6>
  void DecodeRows(const uint8_t *Src, int64_t SrcSize, int LineCount,
                  TBaseScanlineProvider &ScanlineProvider, int FirstLine);
  std::vector<int> FRuns[2];
};

class TT6Decoder : public TTwoDimensionalDecoder {
 public:
  using TTwoDimensionalDecoder::TTwoDimensionalDecoder;
  void Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
              TBaseScanlineProvider &ScanlineProvider, int FirstLine) override;
};

// Position of the first pixel at or after `from` whose colour differs from
// `black`, or `width` when there is none. `row` must be readable for
// (width + 7) / 8 bytes.
int FaxNextChange(const uint8_t *row, int width, int from, bool black);
