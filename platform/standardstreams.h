#pragma once

namespace varnok {

// Call first thing in main(): a standard stream the program was started without (`>&-`) gets
// a descriptor that refuses writes, so no device opened later takes its number and receives
// the program's output, and a write to it fails as it should.
void guardStandardStreams();

} // namespace varnok
