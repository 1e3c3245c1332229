// The ID3v2 tag header (2.3/2.4 section 3.1): "ID3", major version,
// revision, flags and the syncsafe size of the tag without its header.
#include <cstring>

#include "TagHeaderProbe.h"

#include "Load.h"
#include "Syncsafe.h"
#include "platform/ReadCache.h"

namespace {
std::uint8_t VersionClass(std::uint8_t major, std::uint8_t revision) {
    if (major == 2) return 2;
    if (major == 4) return 4;
    // A "3.1" tag is taken for the later format.
    if (revision == 1) return 4;
    return 3;
}
}  // namespace

void ProbeTagHeader(CReadCache& file, CTrackInfo& info, LoadBuffers& buffers) {
    std::uint8_t* header = buffers.header;
    // Bytes a short read does not deliver stay zero: the buffers are zero
    // when the load starts.
    file.Read(header, 6);
    std::memcpy(buffers.tagHeader, header, 6);
    if (std::memcmp(header, "ID3", 3) != 0) {
        file.Seek(0, CFile::begin);
        return;
    }
    info.SetTagVersion(VersionClass(header[3], header[4]));
    // The flags byte is kept whole for the walks (the extended header's
    // flag among them); the record's own flag is the unsynchronisation bit.
    info.SetTagFlags(header[5]);
    if (header[5] & kTagFlagUnsync) info.SetUnsync(1);
    // The size bytes into bytes of their own, zero where the file ends
    // before them: never "ID3" and the version left over in the buffer.
    std::uint8_t size[4] = {};
    file.Seek(6, CFile::begin);
    file.Read(size, 4);
    std::memcpy(header, size, 4);
    std::memcpy(buffers.tagHeader + 6, size, 4);
    info.SetTagSize(DecodeSyncsafe(size) + 10);
    file.Seek(info.GetTagSize(), CFile::begin);
}
