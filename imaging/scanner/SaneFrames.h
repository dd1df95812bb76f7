#pragma once
// One SANE scan as a picture: the frames a backend sends (grey, RGB, or a
// red, green and blue pass of a three-pass scanner) put together. The
// parameters come from the backend, so every size is checked before a
// byte is allocated, and a scanner of unknown height (lines -1) is bounded
// as it goes.
#include <sane/sane.h>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>

class TSaneImageBuilder {
 public:
  // Lines and width beyond these are refused; so are frames larger than
  // kMaxFrameBytes.
  static constexpr int kMaxSide = 65535;
  static constexpr qint64 kMaxFrameBytes = qint64(1) << 30;

  // A new frame with its parameters; false with the reason when the frame
  // cannot be taken (unknown format or depth, sizes out of bounds, a pass
  // that does not fit the earlier ones).
  bool BeginFrame(const SANE_Parameters &params, QString *why);
  // Bytes of the current frame as sane_read delivers them; false once a
  // frame of unknown height grows beyond the bounds.
  bool AddBytes(const SANE_Byte *data, int length, QString *why);
  // The frame is complete. Lines announced but not delivered stay white.
  void EndFrame();
  // Bytes expected for the current frame, -1 when its height is unknown.
  qint64 ExpectedBytes() const;
  // The picture: 1 bit (black and white) for line art, 8-bit grey, 24-bit
  // colour; 16-bit samples keep their upper 8 bits. Null before a frame.
  QImage Image() const;

 private:
  struct TFrame {
    bool Present = false;
    QByteArray Data;
    int Lines = 0;
  };
  SANE_Parameters FParams{};
  bool FStarted = false;
  int FCurrent = -1;  // index into FFrames: 0 grey or RGB, 1..3 red, green, blue
  std::array<TFrame, 4> FFrames;
  int FWidth = 0, FBytesPerLine = 0, FDepth = 0;
};
