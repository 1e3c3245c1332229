// The first MPEG audio frame behind the tag. Not built yet: a load ends after
// the tag header with success.
#include "Load.h"
#include "TrackInfo.h"

std::uint8_t ProbeAudioStream(CFile&, CTrackInfo&, LoadBuffers&) { return kLoadOk; }
