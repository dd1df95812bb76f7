#pragma once
// TIFF LZW decoding (compression 5; read only).
#include <QByteArray>

#include <cstdint>

// Decodes the LZW data of a strip. Decoding ends at the end-of-information
// code, or as soon as `limit` bytes are out. Raises EMerowinError with
// "LZW stream overrun", "LZW code out of bounds" or "LZW too many codes".
QByteArray LZWDecode(const uint8_t *src, int64_t size, int64_t limit);
