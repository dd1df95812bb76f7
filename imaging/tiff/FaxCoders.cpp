#include "imaging/tiff/FaxCoders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// ---- Decoding tables
//
// The code words form binary trees (one per run colour and one for the
// modes). For speed the trees are flattened into tables indexed by the next
// K bits; each entry holds what walking the tree with those bits yields and
// how many bits the walk took. A branch that leads nowhere is an invalid
// code of the length walked so far plus one bit.

struct TTreeNode {
  int32_t Child[2] = {-1, -1};
  bool Leaf = false;
  int16_t Value = 0;
};

class TCodeTree {
 public:
  TCodeTree() { FNodes.emplace_back(); }
  void Insert(uint16_t code, int length, int value) {
    int node = 0;
    for (int i = 0; i < length; ++i) {
      const int bit = (code >> (15 - i)) & 1;
      if (FNodes[size_t(node)].Child[bit] < 0) {
        FNodes[size_t(node)].Child[bit] = int32_t(FNodes.size());
        FNodes.emplace_back();
      }
      node = FNodes[size_t(node)].Child[bit];
    }
    FNodes[size_t(node)].Leaf = true;
    FNodes[size_t(node)].Value = int16_t(value);
  }
  void Insert(const TTIFFCodes &c, int value) { Insert(c.Code, c.Lng, value); }
  void Insert(const char *bits, int value) {
    uint16_t code = 0;
    int n = 0;
    for (; bits[n]; ++n) code = uint16_t(code | ((bits[n] == '1' ? 1u : 0u) << (15 - n)));
    Insert(code, n, value);
  }
  std::vector<TFaxCodeEntry> Flatten(int k) const {
    std::vector<TFaxCodeEntry> table(size_t(1) << k);
    for (uint32_t v = 0; v < table.size(); ++v) {
      int node = 0;
      int depth = 0;
      TFaxCodeEntry e{TBitBuffer::Invalid, uint8_t(k)};
      while (depth < k) {
        const int bit = (v >> (k - 1 - depth)) & 1;
        node = FNodes[size_t(node)].Child[bit];
        ++depth;
        if (node < 0) {
          e = {TBitBuffer::Invalid, uint8_t(depth)};
          break;
        }
        if (FNodes[size_t(node)].Leaf) {
          e = {FNodes[size_t(node)].Value, uint8_t(depth)};
          break;
        }
      }
      table[v] = e;
    }
    return table;
  }

 private:
  std::vector<TTreeNode> FNodes;
};

std::vector<TFaxCodeEntry> BuildRunTable(bool black) {
  TCodeTree t;
  const TTIFFCodes *term = black ? BlackTerminatingCodes : WhiteTerminatingCodes;
  const TTIFFCodes *makeUp = black ? BlackMakeUpCodes : WhiteMakeUpCodes;
  for (int i = 0; i < 64; ++i) t.Insert(term[i], i);
  for (int i = 0; i < 27; ++i) t.Insert(makeUp[i], 64 * (i + 1));
  for (int i = 0; i < 13; ++i) t.Insert(ExtendedMakeUpCodes[i], 1792 + 64 * i);
  // An EOL where a run is due: libtiff takes its 11 zeros at once.
  t.Insert("00000000000", TBitBuffer::EOLStart);
  return t.Flatten(black ? TBitBuffer::BlackLookupBits : TBitBuffer::WhiteLookupBits);
}

std::vector<TFaxCodeEntry> BuildModeTable() {
  TCodeTree t;
  t.Insert(PassCode, TBitBuffer::ModePass);
  t.Insert(HorizontalCode, TBitBuffer::ModeHorizontal);
  for (int d = -3; d <= 3; ++d) t.Insert(VerticalCodes[d + 3], TBitBuffer::ModeVertical0 + d);
  // An EOL where a mode is due, its first 7 zeros; the extension code with
  // whatever follows it.
  t.Insert("0000000", TBitBuffer::EOLStart);
  t.Insert("0000001", TBitBuffer::Extension);
  return t.Flatten(TBitBuffer::ModeLookupBits);
}

const std::vector<TFaxCodeEntry> &WhiteTable() {
  static const std::vector<TFaxCodeEntry> t = BuildRunTable(false);
  return t;
}
const std::vector<TFaxCodeEntry> &BlackTable() {
  static const std::vector<TFaxCodeEntry> t = BuildRunTable(true);
  return t;
}
const std::vector<TFaxCodeEntry> &ModeTable() {
  static const std::vector<TFaxCodeEntry> t = BuildModeTable();
  return t;
}

constexpr std::array<uint8_t, 256> MakeReverseTable() {
  std::array<uint8_t, 256> r{};
  for (int i = 0; i < 256; ++i) {
    int v = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) v |= 0x80 >> b;
    r[size_t(i)] = uint8_t(v);
  }
  return r;
}
constexpr std::array<uint8_t, 256> ReverseBits = MakeReverseTable();

// ---- Row coding

inline int NextChange(const uint8_t *row, int width, int from, bool black) {
  if (from < 0) from = 0;
  if (from >= width) return width;
  const int nbytes = (width + 7) >> 3;
  const uint8_t flip = black ? 0xFF : 0x00;
  int byte = from >> 3;
  uint8_t b = uint8_t((row[byte] ^ flip) & (0xFF >> (from & 7)));
  if (b) return std::min(width, (byte << 3) + std::countl_zero(b));
  ++byte;
  while (byte + 8 <= nbytes) {
    uint64_t w;
    std::memcpy(&w, row + byte, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    if (black) w = ~w;
    if (w) return std::min(width, (byte << 3) + std::countl_zero(w));
    byte += 8;
  }
  for (; byte < nbytes; ++byte) {
    b = uint8_t(row[byte] ^ flip);
    if (b) return std::min(width, (byte << 3) + std::countl_zero(b));
  }
  return width;
}

void PutSpan(TBitStream &bs, int n, bool black) {
  const TTIFFCodes *term = black ? BlackTerminatingCodes : WhiteTerminatingCodes;
  const TTIFFCodes *makeUp = black ? BlackMakeUpCodes : WhiteMakeUpCodes;
  if (n >= 64) {
    while (n >= 2560) {
      bs.PutCode(ExtendedMakeUpCodes[12]);
      n -= 2560;
    }
    if (n >= 1792) {
      bs.PutCode(ExtendedMakeUpCodes[(n - 1792) / 64]);
      n = (n - 1792) % 64;
    }
    if (n >= 64) {
      bs.PutCode(makeUp[n / 64 - 1]);
      n %= 64;
    }
  }
  bs.PutCode(term[n]);
}

void EncodeRow1D(TBitStream &bs, const uint8_t *row, int width) {
  int p = 0;
  bool black = false;
  while (p < width) {
    const int q = NextChange(row, width, p, black);
    PutSpan(bs, q - p, black);
    p = q;
    black = !black;
  }
}

// Changing pixels of a row: ascending positions where the colour differs
// from the pixel before (the first compared with white), below the width.
// Returns their count; `out` holds room for width entries.
int RowChanges(const uint8_t *row, int width, int *out) {
  int n = 0;
  bool black = false;
  for (int p = NextChange(row, width, 0, false); p < width; p = NextChange(row, width, p, black))
    out[n++] = p, black = !black;
  return n;
}

// Answers NextChange for the row a change list was taken from, without
// looking at the row's bits again. Queries mostly move right, so the cursor
// keeps its place between them.
struct TChangeCursor {
  const int *Pos;
  int Count;
  int Width;
  int Index = 0;  // changes at or before the last position asked for

  void Seek(int x) {
    while (Index > 0 && Pos[Index - 1] > x) --Index;
    while (Index < Count && Pos[Index] <= x) ++Index;
  }
  // First position at or after `from` whose colour differs from `black`.
  int Next(int from, bool black) {
    if (from < 0) from = 0;
    if (from >= Width) return Width;
    Seek(from);
    // An odd number of changes up to `from` makes the pixel there black.
    if (bool(Index & 1) != black) return from;
    return Index < Count ? Pos[Index] : Width;
  }
  // First change after x.
  int After(int x) {
    Seek(x);
    return Index < Count ? Pos[Index] : Width;
  }
};

// b1: first changing pixel of the reference row after a0 whose colour is the
// opposite of `black` (a0 = -1 stands for the white position before the row,
// where the colour is white).
inline int FindB1(TChangeCursor &ref, int a0, bool black) {
  if (a0 < 0) return ref.Next(0, false);
  const int t = ref.Next(a0, !black);
  return ref.Next(t, black);
}

// One row coded two-dimensionally, from the change lists of the row and of
// its reference row.
void EncodeRow2D(TBitStream &bs, TChangeCursor cur, TChangeCursor ref, int width) {
  int a0 = -1;
  bool black = false;
  int a1 = cur.Next(0, false);
  int b1 = FindB1(ref, -1, false);
  for (;;) {
    const int b2 = b1 < width ? ref.After(b1) : width;
    if (b2 < a1) {
      bs.PutCode(PassCode);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      bs.PutCode(VerticalCodes[a1 - b1 + 3]);
      a0 = a1;
      black = !black;
    } else {
      const int a2 = a1 < width ? cur.Next(a1, !black) : width;
      bs.PutCode(HorizontalCode);
      PutSpan(bs, a1 - std::max(a0, 0), black);
      PutSpan(bs, a2 - a1, !black);
      a0 = a2;
    }
    if (a0 >= width) break;
    a1 = cur.Next(a0, black);
    b1 = FindB1(ref, a0, black);
  }
}

bool BitmapIsEmpty(const TBaseScanlineProvider &p) {
  return !p.Bitmap() || p.Bitmap()->isNull() || p.Bitmap()->width() == 0 ||
         p.Bitmap()->height() == 0;
}

// Rows that the decoders may write: bounded by the bitmap as well.
int RowsToDecode(int LineCount, TBaseScanlineProvider &provider, int FirstLine) {
  if (!provider.Bitmap() || FirstLine < 0) return 0;
  return std::max(0, std::min(LineCount, provider.Bitmap()->height() - FirstLine));
}

// How a row ended: its pixels complete (Normal), at an EOL in a run position
// (EOL: its 11 zeros read) or at the start of one in a mode position
// (ModeEOL: 7 read), at a code that means nothing there (Bad), or with the
// data used up before its end (Cut).
enum class TRowEnd { Normal, EOL, ModeEOL, Bad, Cut };

// The last four zeros of an EOL whose first seven ended a row in a mode
// position: true when they are zeros, as libtiff reads them (bits beyond the
// data count as zeros, but the data must hold at least one more bit).
bool EolEnds(TBitBuffer &bb) {
  return bb.Readable() && bb.Read(4) == 0;
}

}  // namespace

// The decoders' row builder. A row is a sequence of runs, white first, each
// ended where a code ends it (a terminating run code or a vertical mode); the
// builder notes where each run ends (its changes: ascending, equal where a
// run is empty) and sets the bits after the row is complete. The list then
// serves as the reference of the next row. Empty runs are kept, as libtiff
// keeps them: they decide which change of the reference row is b1. Endline
// completes the row as libtiff does: runs that go past the width are
// dropped and the row is filled white behind the last run kept. The list's
// array holds `capacity` + 4 entries from one before `changes` on: a 0
// in front (the start of the row, for a VL code at the first change), and
// three copies of the width that Endline puts behind the changes, so that
// readers of the list need no bounds checks.
class TFaxRowBuilder {
 public:
  // `capacity`: the changes a row may hold; a row that needs more is
  // damaged (libtiff's "Buffer overflow").
  TFaxRowBuilder(int width, int capacity, int *changes)
      : FWidth(width), FCapacity(capacity), FChanges(changes) {}
  // The runs libtiff's run array for a row holds: the width rounded up to 32,
  // twice that where rows refer to the row before.
  static int Capacity(int width, bool twoDimensional) {
    const int n = (width + 31) / 32 * 32;
    return twoDimensional ? 2 * n : n;
  }
  void InitLine() {
    FNextPixel = 0;
    FCount = 0;
  }
  // Ends a run, n pixels longer than what Extend added since the last run.
  void Run(int n) {
    FNextPixel += n;
    if (FCount < FCapacity)
      FChanges[FCount++] = FNextPixel;
    else
      FOverflow = true;
  }
  // Adds pixels to the current run without ending it (make-up codes, pass
  // mode).
  void Extend(int n) { FNextPixel += n; }
  // An EOL where a mode is due ends the row as libtiff ends it: a run to the
  // row's end less the pixels Extend added, in a0's colour, then those pixels
  // in the other colour. libtiff's cleanup then adds one or two runs it
  // finds no pixels for (they end up empty), which need room as well.
  void EolRuns() {
    const int extended = FNextPixel - (FCount > 0 ? FChanges[FCount - 1] : 0);
    FNextPixel -= extended;
    Run(FWidth - FNextPixel - extended);
    if (extended > 0) Run(extended);
    if (FCount + (FCount & 1) >= FCapacity) FOverflow = true;
  }
  // A white run and a black run both empty are dropped (one-dimensional
  // rows, as libtiff does).
  void DropEmptyPair() {
    if (FCount < 2 || FChanges[FCount - 1] != FChanges[FCount - 2]) return;
    if (FCount >= 3 ? FChanges[FCount - 3] != FChanges[FCount - 2] : FChanges[0] != 0) return;
    FCount -= 2;
  }
  void Endline() {
    int a0 = FNextPixel;
    if (a0 != (FCount > 0 ? FChanges[FCount - 1] : 0)) Run(0);  // the run Extend left open
    if (a0 != FWidth) {
      while (a0 > FWidth && FCount > 0) {
        --FCount;
        a0 = FCount > 0 ? FChanges[FCount - 1] : 0;
      }
      if (a0 < FWidth) {
        FNextPixel = a0;
        if (FCount & 1) Run(0);  // an empty black run, so that white fills the rest
        Run(FWidth - a0);
      }
    }
    FNextPixel = FWidth;
    FChanges[FCount] = FChanges[FCount + 1] = FChanges[FCount + 2] = FWidth;
  }
  // Endline for a row that will serve as a reference. `runs` holds the run
  // lengths libtiff's run array for this row holds: the row's runs as
  // decoded (also those Endline drops), then those Endline puts back and an
  // empty one, and beyond them what earlier rows left there. libtiff reads
  // the run after the empty one as well (a pass code at the row's last
  // change), so the change after the first sentinel lies that far past the
  // width.
  void Endline(int *__restrict runs) {
    if (FNextPixel > FWidth) {
      // Runs Endline drops stay in libtiff's array.
      if (FNextPixel != FChanges[FCount - 1]) Run(0);
      for (int i = 0; i < FCount; ++i) runs[i] = FChanges[i] - FChanges[i - 1];
    }
    Endline();
    // Four runs at a time: each change less the one before it.
    using TFour = int __attribute__((vector_size(16)));
    int i = 0;
    for (; i + 4 <= FCount; i += 4) {
      TFour at, before;
      std::memcpy(&at, FChanges + i, sizeof at);
      std::memcpy(&before, FChanges + i - 1, sizeof before);
      at -= before;
      std::memcpy(runs + i, &at, sizeof at);
    }
    for (; i < FCount; ++i) runs[i] = FChanges[i] - FChanges[i - 1];
    runs[FCount] = 0;
    FChanges[FCount + 1] = FWidth + runs[FCount + 1];
  }
  int NextPixel() const { return FNextPixel; }
  int ChangeCount() const { return FCount; }
  bool Overflow() const { return FOverflow; }
  int *Changes() const { return FChanges; }
  void SetChanges(int *changes) { FChanges = changes; }
  // Writes the row as bits (1 = black) into `row` of `size` bytes.
  void Render(uint8_t *row, size_t size) const { RenderWords(row, size, 0); }
  // The same bits inverted (0 = black), as the page bitmap keeps them;
  // `row` holds at least (width + 7) / 8 bytes.
  void RenderInverted(uint8_t *row, size_t size) const { RenderWords(row, size, ~uint64_t(0)); }

 private:
  // Builds the row 64 pixels at a time: every change flips the colour of the
  // pixels from it to the end of the word, and the word's last pixel gives
  // the colour the next word starts with. A row that ends black gets its
  // closing change at the width (the first sentinel), so the bits beyond the
  // width stay white. Completed after Endline only.
  void RenderWords(uint8_t *row, size_t size, uint64_t flip) const {
    if (FCount == 0) {
      std::memset(row, int(flip & 0xFF), size);
      return;
    }
    const int *p = FChanges;
    const int n = FCount + (FCount & 1);
    int i = 0;
    uint64_t fill = 0;
    size_t byte = 0;
    for (; byte + 8 <= size; byte += 8) {
      const int end = int(byte * 8) + 64;
      uint64_t word = fill;
      for (; i < n && p[i] < end; ++i) word ^= ~uint64_t(0) >> (p[i] & 63);
      fill = uint64_t(0) - (word & 1);
      word ^= flip;
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      std::memcpy(row + byte, &word, 8);
    }
    if (byte < size) {
      const int end = int(byte * 8) + 64;
      uint64_t word = fill;
      for (; i < n && p[i] < end; ++i) word ^= ~uint64_t(0) >> (p[i] & 63);
      word ^= flip;
      for (int k = 0; byte < size; ++byte, k += 8) row[byte] = uint8_t(word >> (56 - k));
    }
  }

  int FWidth;
  int FCapacity;
  int *FChanges;
  int FNextPixel = 0;
  int FCount = 0;
  bool FOverflow = false;
};

namespace {

// Decodes one-dimensional runs until an EOL start, a bad code or the end of
// the data.
[[gnu::always_inline]] inline TRowEnd DecodeRuns1DOn(TBitBuffer &bb, TFaxRowBuilder &w,
                                                    int width) {
  bool black = false;
  while (bb.Readable()) {
    const int c = bb.ReadRunCode(black);
    if (c >= 0) {
      if (c >= 64) {
        w.Extend(c);
        continue;
      }
      w.Run(c);
      // The row is complete once a run reaches its width; what follows
      // up to the next EOL is not read.
      if (w.NextPixel() >= width) return TRowEnd::Normal;
      if (black && c == 0) w.DropEmptyPair();
      black = !black;
      continue;
    }
    return c == TBitBuffer::EOLStart ? TRowEnd::EOL : TRowEnd::Bad;
  }
  return TRowEnd::Cut;
}

// The changes of a reference row (see TFaxRowBuilder) and b1 among them,
// found as libtiff finds it: b1 moves on from change to change as the row's
// codes are read; before the row's first run ends it stays where the codes
// put it. libtiff's run array holds `Runs` runs; a step of b1 that would read
// beyond them is an error there ("Buffer overflow"). b1 comes near that end
// only behind a row of nearly that many runs: only then (Dense) are the steps
// checked.
template <bool Dense>
struct TRefChanges {
  const int *Pos;  // Pos[-1] is 0, the row's start
  int Width;
  int Runs;
  int Index = 0;  // of b1
  // Moves b1 past a0, keeping its colour, once a run of the row has ended
  // (below the width; libtiff also does this after a horizontal mode, where
  // a0 may lie beyond it). False where libtiff's array would be overrun.
  bool Check(int a0, bool started) {
    if (!started) return true;
    while (Pos[Index] <= a0 && (!Dense || Pos[Index] < Width)) {
      if (Dense && Index + 2 >= Runs) return false;
      Index += 2;
    }
    return true;
  }
  // Index moves on by `step` after reading the run at Index + `reach`.
  bool Step(int step, int reach) {
    if (Dense && Index + reach >= Runs) return false;
    Index += step;
    return true;
  }
  int B1() const { return Pos[Index]; }
  int B2() const { return Pos[Index + 1]; }
};

// A vertical mode code: a1 at b1 + d; a1 left of a0 is a code that means
// nothing. False then, or where libtiff's array would be overrun.
template <bool Dense>
[[gnu::always_inline]] inline bool Vertical(TFaxRowBuilder &w, TRefChanges<Dense> &ref, int d) {
  const int a0 = w.NextPixel();
  if (!ref.Check(a0, w.ChangeCount() > 0)) return false;
  const int a1 = ref.B1() + d;
  if (a1 < a0) return false;
  w.Run(a1 - a0);
  if (d >= 0) return ref.Step(1, 1);
  --ref.Index;
  return true;
}

// Pass mode: a0 moves to b2 in its colour. False where b2 lies left of a0 or
// where libtiff's array would be overrun.
template <bool Dense>
[[gnu::always_inline]] inline bool Pass(TFaxRowBuilder &w, TRefChanges<Dense> &ref) {
  const int a0 = w.NextPixel();
  if (!ref.Check(a0, w.ChangeCount() > 0)) return false;
  const int b2 = ref.B2();
  if (b2 < a0) return false;
  if (!ref.Step(2, 2)) return false;
  w.Extend(b2 - a0);
  return true;
}

// Decodes one two-dimensional row against `ref`; the row ends at the width.
template <bool Dense>
[[gnu::always_inline]] inline TRowEnd DecodeRow2DOn(TBitBuffer &bb, TFaxRowBuilder &w,
                                                    TRefChanges<Dense> ref, int width) {
  bool black = false;
  int pending = 0;
  while (bb.Readable()) {
    if (pending > 0) {
      const int c = bb.ReadRunCode(black);
      if (c >= 0) {
        if (c >= 64) {
          w.Extend(c);
        } else {
          w.Run(c);
          black = !black;
          if (--pending == 0 && Dense && !ref.Check(w.NextPixel(), true)) return TRowEnd::Bad;
        }
        continue;
      }
      if (c == TBitBuffer::EOLStart) return TRowEnd::EOL;
      return TRowEnd::Bad;
    }
    if (w.NextPixel() >= width) return TRowEnd::Normal;
    const int m = bb.ReadModeCode();
    if (m >= TBitBuffer::ModeVertical0 - 3) {
      if (!Vertical(w, ref, m - TBitBuffer::ModeVertical0)) return TRowEnd::Bad;
      black = !black;
    } else if (m == TBitBuffer::ModePass) {
      if (!Pass(w, ref)) return TRowEnd::Bad;
    } else if (m == TBitBuffer::ModeHorizontal) {
      pending = 2;
    } else if (m == TBitBuffer::EOLStart) {
      w.EolRuns();
      return TRowEnd::ModeEOL;
    } else {
      return TRowEnd::Bad;  // the extension code
    }
  }
  return pending == 0 && w.NextPixel() >= width ? TRowEnd::Normal : TRowEnd::Cut;
}

// One MMR row: DecodeRow2DOn, with the horizontal mode's two runs
// read where the mode is found, so the mode loop carries no run state.
template <bool Dense>
[[gnu::always_inline]] inline TRowEnd DecodeRowT6On(TBitBuffer &bb, TFaxRowBuilder &w,
                                                   TRefChanges<Dense> ref, int width) {
  bool black = false;
  while (bb.Readable()) {
    if (w.NextPixel() >= width) return TRowEnd::Normal;
    const int m = bb.ReadModeCode();
    if (m >= TBitBuffer::ModeVertical0 - 3) {
      if (!Vertical(w, ref, m - TBitBuffer::ModeVertical0)) return TRowEnd::Bad;
      black = !black;
    } else if (m == TBitBuffer::ModePass) {
      if (!Pass(w, ref)) return TRowEnd::Bad;
    } else if (m == TBitBuffer::ModeHorizontal) {
      // Two terminated runs, the first of a0's colour; a bad code or an
      // EOL ends the row.
      for (int pending = 2; pending > 0;) {
        if (!bb.Readable()) return TRowEnd::Cut;
        const int c = bb.ReadRunCode(black);
        if (c >= 64) {
          w.Extend(c);
        } else if (c >= 0) {
          w.Run(c);
          black = !black;
          --pending;
        } else {
          return c == TBitBuffer::EOLStart ? TRowEnd::EOL : TRowEnd::Bad;
        }
      }
      if (Dense && !ref.Check(w.NextPixel(), true)) return TRowEnd::Bad;
    } else if (m == TBitBuffer::EOLStart) {
      // An EOL in a mode position ends the data.
      w.EolRuns();
      return TRowEnd::ModeEOL;
    } else {
      return TRowEnd::Bad;  // the extension code
    }
  }
  return w.NextPixel() >= width ? TRowEnd::Normal : TRowEnd::Cut;
}

// The row decoders work on copies of the bit reader and the row builder:
// the changes the builder stores through its int pointer could otherwise
// alias their fields, and every store would force them back to memory.
TRowEnd DecodeRuns1D(TBitBuffer &bb, TFaxRowBuilder &w, int width) {
  TBitBuffer b = bb;
  TFaxRowBuilder r = w;
  const TRowEnd end = DecodeRuns1DOn(b, r, width);
  bb = b;
  w = r;
  return end;
}

template <bool Dense>
TRowEnd DecodeRowT6(TBitBuffer &bb, TFaxRowBuilder &w, TRefChanges<Dense> ref, int width) {
  TBitBuffer b = bb;
  TFaxRowBuilder r = w;
  const TRowEnd end = DecodeRowT6On(b, r, ref, width);
  bb = b;
  w = r;
  return end;
}

template <bool Dense>
TRowEnd DecodeRow2D(TBitBuffer &bb, TFaxRowBuilder &w, TRefChanges<Dense> ref, int width) {
  TBitBuffer b = bb;
  TFaxRowBuilder r = w;
  const TRowEnd end = DecodeRow2DOn(b, r, ref, width);
  bb = b;
  w = r;
  return end;
}

// A two-dimensional row (MMR with t6) against the reference row `ref` of
// `refCount` changes. Steps of b1 are checked against libtiff's run array
// of `runs` only behind a row that comes near its end (see TRefChanges:
// within a row b1 gets at most four runs beyond the reference row's
// changes).
template <bool t6, bool Dense>
TRowEnd DecodeTwoDimensionalRow(TBitBuffer &bb, TFaxRowBuilder &w,
                                const TRefChanges<Dense> &changes, int width) {
  if constexpr (t6)
    return DecodeRowT6(bb, w, changes, width);
  else
    return DecodeRow2D(bb, w, changes, width);
}
template <bool t6>
TRowEnd DecodeTwoDimensionalRow(TBitBuffer &bb, TFaxRowBuilder &w, const int *ref, int refCount,
                                int runs, int width) {
  if (refCount + 8 < runs)
    return DecodeTwoDimensionalRow<t6>(bb, w, TRefChanges<false>{ref, width, runs}, width);
  return DecodeTwoDimensionalRow<t6>(bb, w, TRefChanges<true>{ref, width, runs}, width);
}

}  // namespace

bool TDecoder::WriteBilevelRow(const TFaxRowBuilder &Row, int RowIndex,
                               TBaseScanlineProvider &Provider) {
  // Straight into the bitmap row when the decoder's row fits it whole: the
  // same bytes WriteRow would copy there, without the detour.
  if (FBitsPerPixel != 1) return false;
  const int bpl = BytesPerLine();
  if (Provider.ScanlineBytes() < bpl) return false;
  uint8_t *dst = Provider.GetScanline(RowIndex);
  if (!dst) return true;
  if (FPhotometricInterpretation == 0)
    Row.RenderInverted(dst, size_t(bpl));
  else
    Row.Render(dst, size_t(bpl));
  return true;
}

int FaxNextChange(const uint8_t *row, int width, int from, bool black) {
  return NextChange(row, width, from, black);
}

// ---- TEncoder, TDecoder

TEncoder::TEncoder(int Width, int Height, int BitsPerPixel)
    : FWidth(std::max(Width, 0)), FHeight(std::max(Height, 0)), FBitsPerPixel(BitsPerPixel) {}

void TEncoder::ReadRow(TBaseScanlineProvider &Provider, int Row, uint8_t *Buffer) {
  const int bpl = BytesPerLine();
  const uint8_t *src = Provider.GetScanline(Row);
  const int n = src ? std::min(bpl, Provider.ScanlineBytes()) : 0;
  // Only what the copy leaves unwritten is cleared (rows are the encoders'
  // hot path).
  if (FBitsPerPixel == 24 || FBitsPerPixel == 32)
    std::memset(Buffer, 0, size_t(bpl));
  else
    std::memset(Buffer + n, 0, size_t(bpl - n));
  if (!src) return;
  switch (FBitsPerPixel) {
    case 1:
      for (int i = 0; i < n; ++i) Buffer[i] = uint8_t(~src[i]);
      break;
    case 24:
      for (int i = 0; i + 2 < n; i += 3) {
        Buffer[i] = src[i + 2];
        Buffer[i + 1] = src[i + 1];
        Buffer[i + 2] = src[i];
      }
      break;
    case 32:
      break;
    default:
      std::memcpy(Buffer, src, size_t(n));
      break;
  }
}

TDecoder::TDecoder(int Width, int BitsPerPixel, int PhotometricInterpretation,
                   PTiffColorTable ColorTable)
    : FWidth(std::max(Width, 0)),
      FPhotometricInterpretation(PhotometricInterpretation),
      FBitsPerPixel(BitsPerPixel),
      FColorTable(ColorTable) {}

namespace {
// Eight bytes at a time: fax rows are long and many.
void InvertBytes(const uint8_t *src, uint8_t *dst, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, src + i, 8);
    v = ~v;
    std::memcpy(dst + i, &v, 8);
  }
  for (; i < n; ++i) dst[i] = uint8_t(~src[i]);
}
}  // namespace

void TDecoder::WriteRow(const uint8_t *RowData, int Row, TBaseScanlineProvider &Provider) {
  uint8_t *dst = Provider.GetScanline(Row);
  if (!dst) return;
  const int cap = Provider.ScanlineBytes();
  const int bpl = BytesPerLine();
  switch (FBitsPerPixel) {
    case 1: {
      const int n = std::min(bpl, cap);
      if (FPhotometricInterpretation == 0)
        InvertBytes(RowData, dst, n);
      else
        std::memcpy(dst, RowData, size_t(n));
      break;
    }
    case 8: {
      const int n = std::min(bpl, cap / 3);
      for (int i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = RowData[i];
      break;
    }
    case 24: {
      const int n = std::min(bpl, cap) / 3;
      for (int i = 0; i < n; ++i) {
        dst[3 * i] = RowData[3 * i + 2];
        dst[3 * i + 1] = RowData[3 * i + 1];
        dst[3 * i + 2] = RowData[3 * i];
      }
      break;
    }
    case 32:
      break;
    default:
      std::memcpy(dst, RowData, size_t(std::min(bpl, cap)));
      break;
  }
}

// ---- TBitStream

TBitStream::TBitStream(QIODevice *AStream) : FStream(AStream), FOut(new uint8_t[OutSize]) {}

TBitStream::~TBitStream() {
  Flush();
}

inline void TBitStream::PutByte(uint8_t b) {
  FOut[FOutLen++] = b;
  if (FOutLen >= OutSize - 8) Drain();
}

void TBitStream::EmitWord() {
  FAccBits -= 32;
  const uint32_t v = uint32_t(FAcc >> FAccBits);
  FOut[FOutLen] = uint8_t(v >> 24);
  FOut[FOutLen + 1] = uint8_t(v >> 16);
  FOut[FOutLen + 2] = uint8_t(v >> 8);
  FOut[FOutLen + 3] = uint8_t(v);
  FOutLen += 4;
  FAcc &= (uint64_t(1) << FAccBits) - 1;
  if (FOutLen >= OutSize - 8) Drain();
}

void TBitStream::EmitBytes() {
  while (FAccBits >= 8) {
    FAccBits -= 8;
    PutByte(uint8_t(FAcc >> FAccBits));
  }
  FAcc &= (uint64_t(1) << FAccBits) - 1;
}

void TBitStream::Drain() {
  if (FOutLen > 0 && FStream) FStream->write(reinterpret_cast<const char *>(FOut.get()), FOutLen);
  FOutLen = 0;
}

void TBitStream::ShiftIn(uint16_t HuffCode, int HuffSize) {
  if (HuffSize <= 0) return;
  HuffSize = std::min(HuffSize, 16);
  if (HuffSize == EOLCode.Lng && HuffCode == EOLCode.Code &&
      (FCompression == TCompression::MH || FCompression == TCompression::MR)) {
    EmitBytes();
    const int spare = 8 - FAccBits;
    if (FAccBits > 0) {
      PutByte(uint8_t(FAcc << spare));
      FAcc = 0;
      FAccBits = 0;
    } else {
      PutByte(0);
    }
    if (spare < 4) PutByte(0);
    PutByte(1);
    if (FCompression == TCompression::MR) PutBits(FK != 0 ? 1 : 0, 1);
    return;
  }
  PutBits(uint32_t(HuffCode) >> (16 - HuffSize), HuffSize);
}

void TBitStream::Write(const void *Src, int64_t len) {
  EmitBytes();
  Drain();
  if (len > 0 && FStream) FStream->write(static_cast<const char *>(Src), len);
}

void TBitStream::Flush() {
  EmitBytes();
  if (FAccBits > 0) {
    PutByte(uint8_t(FAcc << (8 - FAccBits)));
    FAcc = 0;
    FAccBits = 0;
  }
  Drain();
}

// ---- TBitBuffer

TBitBuffer::TBitBuffer(const uint8_t *Src, int64_t Size, bool LSBToMSB)
    : FSource(Src),
      FEnd(Src && Size > 0 ? Src + Size : Src),
      FLSBToMSB(LSBToMSB),
      FWhite(WhiteTable().data()),
      FBlack(BlackTable().data()),
      FMode(ModeTable().data()) {}

TBitBuffer::TRefill TBitBuffer::Refill(const uint8_t *Source, const uint8_t *End, uint64_t Acc,
                                       int AccBits, bool LSBToMSB, int Wanted) {
  if (AccBits <= 0) {
    Acc = 0;
    AccBits = 0;
  }
  if (End - Source >= 8) {
    // Whole bytes up to 56 bits; the bits below them are the following data
    // and are laid in again, unchanged, by the next refill.
    uint64_t w;
    std::memcpy(&w, Source, 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    if (LSBToMSB) {
      w = ((w >> 1) & 0x5555555555555555ull) | ((w & 0x5555555555555555ull) << 1);
      w = ((w >> 2) & 0x3333333333333333ull) | ((w & 0x3333333333333333ull) << 2);
      w = ((w >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((w & 0x0F0F0F0F0F0F0F0Full) << 4);
    }
    Acc |= w >> AccBits;
    const int bytes = (63 - AccBits) >> 3;
    return {Source + bytes, Acc, AccBits + bytes * 8};
  }
  while (AccBits <= 56 && Source < End) {
    const uint8_t b = LSBToMSB ? ReverseBits[*Source] : *Source;
    Acc |= uint64_t(b) << (56 - AccBits);
    AccBits += 8;
    ++Source;
  }
  // Data used up: zero bits make up the lookup, unless nothing was left.
  if (AccBits > 0 && AccBits < Wanted) AccBits = Wanted;
  return {Source, Acc, AccBits};
}

void TBitBuffer::SkipEOL(int &EOLFlag) {
  // The first place from which 11 bits are zeros; the steps below start
  // there.
  if (EOLFlag == 0)
    while (Readable() && Peek(11) != 0) Consume(1);
  while (Readable()) {
    // Skips zero bits 8 at a time as libtiff does (at the data's end zero
    // bits make up each step), 24 at a time while the data hold them all;
    // then takes the 1.
    const int step = FAccBits + 8 * (FEnd - FSource) >= 24 ? 24 : 8;
    const uint32_t w = Peek(step);
    if (w == 0) {
      Consume(step);
      continue;
    }
    Consume(std::countl_zero(w) - (32 - step) + 1);
    break;
  }
  EOLFlag = 0;
}

// ---- TScanlineWriter

TScanlineWriter::TScanlineWriter(uint8_t *Scanline, int ScanlineSize, int Width)
    : FScanline(Scanline),
      FScanlineSize(ScanlineSize),
      FWidth(std::clamp(Width, 0, ScanlineSize * 8)) {}

void TScanlineWriter::InitLine() {
  std::memset(FScanline, 0, size_t(FScanlineSize));
  FNextPixel = 0;
}

// ---- Encoders

void TOneDimensionalEncoder::Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) {
  if (BitmapIsEmpty(ScanlineProvider)) return;
  std::vector<uint8_t> row(size_t(BytesPerLine()) + 1);
  TBitStream bs(&Dest);
  for (int r = 0; r < FHeight; ++r) {
    ReadRow(ScanlineProvider, r, row.data());
    bs.ShiftIn(EOLCode);
    EncodeRow1D(bs, row.data(), FWidth);
  }
  bs.Flush();
}

void TTwoDimensionalEncoder::Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) {
  if (BitmapIsEmpty(ScanlineProvider)) return;
  std::vector<uint8_t> row(size_t(BytesPerLine()) + 1);
  std::vector<int> cur(size_t(FWidth) + 1), ref(size_t(FWidth) + 1);
  int curCount = 0, refCount = 0;
  TBitStream bs(&Dest);
  for (int r = 0; r < FHeight; ++r) {
    std::swap(cur, ref);
    refCount = curCount;
    ReadRow(ScanlineProvider, r, row.data());
    curCount = RowChanges(row.data(), FWidth, cur.data());
    if (r % 2 == 1) {
      bs.SetCK(TCompression::MR, 0);
      bs.ShiftIn(EOLCode);
      EncodeRow2D(bs, {cur.data(), curCount, FWidth}, {ref.data(), refCount, FWidth}, FWidth);
    } else {
      bs.SetCK(TCompression::MR, 2);
      bs.ShiftIn(EOLCode);
      EncodeRow1D(bs, row.data(), FWidth);
    }
  }
  bs.Flush();
}

void TT6DimensionalEncoder::Encode(TBaseScanlineProvider &ScanlineProvider, QIODevice &Dest) {
  if (BitmapIsEmpty(ScanlineProvider)) return;
  std::vector<uint8_t> row(size_t(BytesPerLine()) + 1, 0);
  // The rows as change lists; the first reference row is all white.
  std::vector<int> cur(size_t(FWidth) + 1), ref(size_t(FWidth) + 1);
  int refCount = 0;
  TBitStream bs(&Dest);
  bs.SetCK(TCompression::MMR, 0);
  for (int r = 0; r < FHeight; ++r) {
    ReadRow(ScanlineProvider, r, row.data());
    const int curCount = RowChanges(row.data(), FWidth, cur.data());
    EncodeRow2D(bs, {cur.data(), curCount, FWidth}, {ref.data(), refCount, FWidth}, FWidth);
    std::swap(cur, ref);
    refCount = curCount;
  }
  bs.ShiftIn(EOLCode);
  bs.ShiftIn(EOLCode);
  bs.Flush();
}

// ---- Decoders

TOneDimensionalDecoder::TOneDimensionalDecoder(int Width, int BitsPerPixel,
                                               int PhotometricInterpretation,
                                               PTiffColorTable ColorTable, uint8_t FillOrder)
    : TDecoder(Width, BitsPerPixel, PhotometricInterpretation, ColorTable), FFillOrder(FillOrder) {}

namespace {
// Row buffers of the fax decoders: large enough for the bilevel row and for
// the BytesPerLine that WriteRow reads.
size_t FaxRowBytes(int width, int bytesPerLine) {
  return size_t(std::max((width + 7) / 8, bytesPerLine)) + 1;
}
// A change list's array (see TFaxRowBuilder): a 0, then room for the changes
// and their sentinels, all at the width (an all-white row).
std::vector<int> ChangeArray(int width, int capacity) {
  std::vector<int> a(size_t(capacity) + 4, width);
  a[0] = 0;
  return a;
}
}  // namespace

void TOneDimensionalDecoder::Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
                                    TBaseScanlineProvider &ScanlineProvider, int FirstLine) {
  const int rows = RowsToDecode(LineCount, ScanlineProvider, FirstLine);
  if (rows <= 0) return;
  std::vector<uint8_t> buf(FaxRowBytes(FWidth, BytesPerLine()));
  const int capacity = TFaxRowBuilder::Capacity(FWidth, false);
  std::vector<int> changes = ChangeArray(FWidth, capacity);
  TBitBuffer bb(Src, SrcSize, FFillOrder == 2);
  TFaxRowBuilder w(FWidth, capacity, changes.data() + 1);
  int eol = 0;
  int row = 0;
  for (; row < rows && bb.Readable(); ++row) {
    w.InitLine();
    bb.SkipEOL(eol);
    if (!bb.Readable()) break;  // only fill bits were left
    const TRowEnd end = DecodeRuns1D(bb, w, FWidth);
    if (end == TRowEnd::EOL)
      eol = 1;
    else if (end != TRowEnd::Normal)
      FDamaged = true;  // a bad code, or the data ended inside the row
    w.Endline();
    if (w.Overflow()) FDamaged = true;
    if (!WriteBilevelRow(w, FirstLine + row, ScanlineProvider)) {
      w.Render(buf.data(), buf.size());
      WriteRow(buf.data(), FirstLine + row, ScanlineProvider);
    }
  }
  if (row < rows) FDamaged = true;
}

void TTwoDimensionalDecoder::Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
                                    TBaseScanlineProvider &ScanlineProvider, int FirstLine) {
  DecodeRows<false>(Src, SrcSize, LineCount, ScanlineProvider, FirstLine);
}

template <bool t6>
void TTwoDimensionalDecoder::DecodeRows(const uint8_t *Src, int64_t SrcSize, int LineCount,
                                        TBaseScanlineProvider &ScanlineProvider, int FirstLine) {
  const int rows = RowsToDecode(LineCount, ScanlineProvider, FirstLine);
  if (rows <= 0) return;
  const size_t size = FaxRowBytes(FWidth, BytesPerLine());
  std::vector<uint8_t> row(size, 0);
  // Change lists with their sentinels; the first reference row is all white.
  const int capacity = TFaxRowBuilder::Capacity(FWidth, true);
  std::vector<int> cur = ChangeArray(FWidth, capacity), ref = ChangeArray(FWidth, capacity);
  // The run lengths libtiff's two run arrays hold (see Endline): they last
  // the page, from zeros on; every strip starts on the first, the second a
  // white row of one run and an empty one.
  for (std::vector<int> &runs : FRuns) runs.resize(cur.size(), 0);
  int *curRuns = FRuns[0].data(), *refRuns = FRuns[1].data();
  refRuns[0] = FWidth;
  refRuns[1] = 0;
  ref[1 + 2] = FWidth + refRuns[2];
  TBitBuffer bb(Src, SrcSize, FFillOrder == 2);
  TFaxRowBuilder w(FWidth, capacity, cur.data() + 1);
  int refCount = 2;
  int eol = 0;
  int r = 0;
  for (; r < rows && bb.Readable(); ++r) {
    w.SetChanges(cur.data() + 1);
    w.InitLine();
    auto row2D = [&] {
      return DecodeTwoDimensionalRow<t6>(bb, w, ref.data() + 1, refCount, capacity, FWidth);
    };
    TRowEnd end;
    if constexpr (t6) {
      // No EOLs and no tag bits: every row is coded two-dimensionally; the
      // data end with the last row, an EOL before it ends them early.
      end = row2D();
      // An EOL where a horizontal mode's run is due means nothing there. An
      // EOL in a mode position ends the data: with the strip's last row
      // they are whole (not with its first: libtiff then reads nothing).
      if (end == TRowEnd::EOL) FDamaged = true;
      if (end == TRowEnd::ModeEOL && (r + 1 < LineCount || r == 0 || !EolEnds(bb))) FDamaged = true;
    } else {
      bb.SkipEOL(eol);
      if (!bb.Readable()) break;  // only fill bits were left
      const bool oneDimensional = bb.Read(1) == 1;
      end = oneDimensional ? DecodeRuns1D(bb, w, FWidth) : row2D();
      // An EOL where a horizontal mode's run is due is a code that means
      // nothing there (libtiff's "Bad code word"); the EOL still ends the
      // row.
      if (!oneDimensional && end == TRowEnd::EOL) FDamaged = true;
      // An EOL in a mode position is read on to its last four zeros at once.
      if (end == TRowEnd::ModeEOL && !EolEnds(bb)) FDamaged = true;
      // Where the row ended at an EOL that libtiff takes as such, the next
      // row goes on behind its zeros; else the next row's EOL is searched
      // for.
      eol = end == TRowEnd::ModeEOL || (oneDimensional && end == TRowEnd::EOL) ? 1 : 0;
    }
    // A bad code, or the data ended inside the row.
    if (end == TRowEnd::Bad || end == TRowEnd::Cut)
      FDamaged = true;
    // Behind the runs of a row an EOL ended, libtiff's cleanup leaves two
    // empty ones.
    if (end == TRowEnd::ModeEOL) curRuns[w.ChangeCount() + 1] = 0;
    w.Endline(curRuns);
    // An MMR row's end is noted as one more, empty run.
    if (w.Overflow() || (t6 && w.ChangeCount() >= capacity)) FDamaged = true;
    if (!WriteBilevelRow(w, FirstLine + r, ScanlineProvider)) {
      w.Render(row.data(), row.size());
      WriteRow(row.data(), FirstLine + r, ScanlineProvider);
    }
    refCount = w.ChangeCount();
    std::swap(cur, ref);
    std::swap(curRuns, refRuns);
  }
  if (r < rows) FDamaged = true;
}

void TT6Decoder::Decode(const uint8_t *Src, int64_t SrcSize, int LineCount,
                        TBaseScanlineProvider &ScanlineProvider, int FirstLine) {
  DecodeRows<true>(Src, SrcSize, LineCount, ScanlineProvider, FirstLine);
}
