#pragma once
// Code words of the fax coders (ITU-T T.4 and T.6).
//
// Each code is held left-aligned in 16 bits: the first bit of the code is the
// most significant bit of `Code`, `Lng` bits are used.
#include <cstdint>

struct TTIFFCodes {
  uint16_t Code;
  uint8_t Lng;
};

// Terminating codes for run lengths 0 to 63.
extern const TTIFFCodes WhiteTerminatingCodes[64];
extern const TTIFFCodes BlackTerminatingCodes[64];
// Make-up codes for 64 to 1728 in steps of 64 (index 0 is 64).
extern const TTIFFCodes WhiteMakeUpCodes[27];
extern const TTIFFCodes BlackMakeUpCodes[27];
// Extended make-up codes of both colours, 1792 to 2560 in steps of 64.
extern const TTIFFCodes ExtendedMakeUpCodes[13];

// Two-dimensional mode codes.
extern const TTIFFCodes PassCode;        // 0001
extern const TTIFFCodes HorizontalCode;  // 001
// Vertical codes indexed by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
extern const TTIFFCodes VerticalCodes[7];
extern const TTIFFCodes EOLCode;  // 000000000001
