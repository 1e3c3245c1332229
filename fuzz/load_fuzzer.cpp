// Arbitrary bytes as a track, loaded at levels 0, 1 and 2. Findings: a
// crash, a sanitizer report, a leak, an exception other than what the load
// documents, a hang, an allocation beyond what the file can deliver, or a
// check of FuzzChecks.h that fails.
#include <cstddef>
#include <cstdint>

#include "FuzzChecks.h"
#include "Scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzcheck::ScratchFile scratch("load");
    const std::string& path = scratch.path();
    if (!fuzzcheck::WriteInput(path, data, size)) fuzzcheck::Violation("load", "cannot write " + path);
    const std::string violation = fuzzcheck::CheckLoad(path);
    if (!violation.empty()) fuzzcheck::Violation("load", violation);
    return 0;
}
