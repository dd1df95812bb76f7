#pragma once
// Timing of our code next to libtiff doing the same in one benchmark run.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <ctime>

// CPU time of this thread, so that a busy machine distorts the ratio less.
inline double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Reports ours_ms and libtiff_ms per iteration and ratio = ours / libtiff
// (below 1: we are faster).
inline void ReportRatio(benchmark::State &state, double ours, double theirs) {
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours * 1e3 / n;
  state.counters["libtiff_ms"] = theirs * 1e3 / n;
  state.counters["ratio"] = ours / theirs;
}

// The fields of one 1-bit fax page in a single strip, as libtiff writes it.
inline void SetFaxPageFields(TIFF *tif, uint32_t width, uint32_t height, uint16_t compression) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}
