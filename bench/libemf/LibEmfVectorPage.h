#pragma once
#include <cstddef>

// Writes the benchmark's vector page of n clipped, filled and stroked Bézier
// paths with libEMF into a temporary file; its size in bytes.
size_t LibEmfVectorPage(int paths);
