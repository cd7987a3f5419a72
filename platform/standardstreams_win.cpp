#include "standardstreams.h"

namespace varnok {

// Nothing to guard: Windows opens devices and files by handle, never into the C library's
// descriptors 0 to 2, so none takes a missing stream's place, and a write to a missing stream
// fails.
void guardStandardStreams() {}

} // namespace varnok
