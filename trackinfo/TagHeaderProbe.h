// The ID3v2 tag header (2.3/2.4 section 3.1), read once by the load's first
// stage; the frame walks take what it found from the record.
#pragma once

#include "FrameWalk.h"
#include "TrackInfo.h"

// The header as the probe stored it in the record.
inline TagHeader TagHeaderOf(const CTrackInfo& info) {
    return TagHeader{info.GetTagVersion(), info.GetTagFlags(), info.GetTagSize()};
}
