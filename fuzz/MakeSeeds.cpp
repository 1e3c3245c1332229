// Writes the seed inputs of the fuzz targets into a folder (SeedTracks.h).
//   fuzz_make_seeds OUTDIR
#include <cstdio>
#include <filesystem>

#include "SeedTracks.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    for (const auto& [name, bytes] : seeds::SeedTracks()) WriteFile((out / (name + ".mp3")).string(), bytes);
    return 0;
}
