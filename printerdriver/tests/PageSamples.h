#pragma once
// Sample pages of every kind the driver records (paths, clips, pens, fills,
// 1-, 8- and 24-bit bitmaps, masked images, landscape), as their bytes.
#include <string>
#include <vector>

struct SamplePage {
  std::string name;
  std::string bytes;
};

std::vector<SamplePage> RecordSamplePages();
