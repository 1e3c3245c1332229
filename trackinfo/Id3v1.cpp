// The ID3v1 tag. Not built yet: nothing is read.
#include "Load.h"
#include "TrackInfo.h"

void ReadId3v1Tag(CFile&, CTrackInfo&) {}
