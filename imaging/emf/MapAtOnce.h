#pragma once
// Memory for a metafile's bytes and its record index, free of the handle
// types (the spooler layer's and ours clash).
#include <cstddef>

namespace emf {

// Maps the memory of a buffer that is about to be filled whole (a page's
// bytes, its record index) in one call, in large pages where the system
// offers them, instead of one fault for every 4 KiB the filling first
// touches: a printout keeps every page of megabytes to its end. Without
// the call the faults map it as before.
void MapAtOnce(void *data, size_t size);

}  // namespace emf
