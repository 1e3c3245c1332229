// The ID3v2 text frames. Not built yet: nothing is read.
#include "Load.h"
#include "TrackInfo.h"

std::uint8_t ReadId3v2Frames(CFile&, CTrackInfo&, std::uint8_t) { return kLoadOk; }
std::uint8_t ReadId3v2FramesUnsync(CFile&, CTrackInfo&, std::uint8_t) { return kLoadOk; }
