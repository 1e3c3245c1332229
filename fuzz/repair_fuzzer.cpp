// Arbitrary bytes as a track, repaired in place; then the file is compared
// with the input: at most "TDRC" turned into "TYER" at a frame header inside
// a version 2.3 tag (and the CRC of a 2.3 extended header), never a change of
// length (FuzzChecks.h). Any other write, crash, sanitizer report, leak or
// undocumented exception is a finding.
#include <cstddef>
#include <cstdint>

#include "FuzzChecks.h"
#include "Scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzcheck::ScratchFile scratch("repair");
    const std::string& path = scratch.path();
    const std::string violation = fuzzcheck::CheckRepair(path, data, size);
    if (!violation.empty()) fuzzcheck::Violation("repair", violation);
    return 0;
}
