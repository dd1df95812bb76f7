#pragma once
// Printed pages as the driver hands them over: EMF bytes written by libEMF.
#include <cstdint>
#include <vector>

namespace pctest {

// An A4 page with the page number in large black text and a black frame;
// with colour a red and a blue filled box as well.
std::vector<uint8_t> A4Page(int number, bool colour);

}  // namespace pctest
