#include "FrameBody.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "Syncsafe.h"
#include "Unsync.h"

namespace {

constexpr std::size_t kInflateChunk = 64 * 1024;

enum class Inflated { Whole, Cut, Broken };

// Inflates a zlib stream (2.3 section 3.3.1 and 2.4 section 4.1.2 name zlib)
// into at most limit bytes. Broken for a stream that is corrupt or ends
// before its end marker; Cut for one that would give more than limit bytes
// (out holds the first limit of them).
Inflated Inflate(const std::uint8_t* in, std::size_t n, std::size_t limit, std::vector<std::uint8_t>& out) {
    out.clear();
    if (n > std::numeric_limits<uInt>::max()) return Inflated::Broken;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return Inflated::Broken;
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    while (rc == Z_OK && out.size() < limit) {
        const std::size_t before = out.size();
        out.resize(std::min(limit, before + kInflateChunk));
        zs.next_out = out.data() + before;
        zs.avail_out = static_cast<uInt>(out.size() - before);
        rc = inflate(&zs, Z_NO_FLUSH);
        out.resize(out.size() - zs.avail_out);
        // No progress with input left over and room to write: a stream that
        // ends too early gives Z_BUF_ERROR here.
        if (rc == Z_BUF_ERROR) break;
    }
    inflateEnd(&zs);
    if (rc == Z_STREAM_END) return Inflated::Whole;
    return rc == Z_OK && out.size() >= limit ? Inflated::Cut : Inflated::Broken;
}

// What a frame's format flags add in front of its data, in the order the
// flags stand (2.3 section 3.3.1: decompressed size, encryption method,
// group; 2.4 section 4.1.2: group, encryption method, data length).
struct FlagFields {
    bool compressed = false;
    bool encrypted = false;
    std::size_t skip = 0;            // bytes of the fields in all
    std::size_t sizeAt = 0;          // offset of the 4-byte size, where there is one
    bool hasSize = false;
    bool sizeIsSyncsafe = false;
};

FlagFields FieldsOf(std::uint8_t version, std::uint8_t format) {
    FlagFields f;
    if (version == 3) {
        f.compressed = (format & kV3Compressed) != 0;
        f.encrypted = (format & kV3Encrypted) != 0;
        if (f.compressed) {
            f.hasSize = true;
            f.sizeAt = f.skip;
            f.skip += 4;
        }
        if (f.encrypted) f.skip += 1;
        if (format & kV3Grouped) f.skip += 1;
    } else if (version == 4) {
        f.compressed = (format & kV4Compressed) != 0;
        f.encrypted = (format & kV4Encrypted) != 0;
        if (format & kV4Grouped) f.skip += 1;
        if (f.encrypted) f.skip += 1;
        // Compression asks for the data length too; taggers that set only
        // the compression flag still write the four bytes.
        if (format & (kV4DataLength | kV4Compressed)) {
            f.hasSize = true;
            f.sizeIsSyncsafe = true;
            f.sizeAt = f.skip;
            f.skip += 4;
        }
    }
    return f;
}

bool IsCompressed(std::uint8_t version, std::uint8_t format) {
    return (version == 3 && (format & kV3Compressed)) || (version == 4 && (format & kV4Compressed));
}

// The most bytes the flags' fields put in front of the data (2.4: group,
// encryption method, data length).
constexpr std::size_t kMaxFieldBytes = 6;

}  // namespace

std::size_t StoredBytesShown(std::uint8_t version, std::uint8_t format, bool tagUnsync) {
    if (IsCompressed(version, format)) return kMaxCompressedInput;
    const bool unsync = version == 4 && (tagUnsync || (format & kV4Unsync));
    return (unsync ? 2 : 1) * (kShownBodyBytes + kMaxFieldBytes);
}

FrameBody UnpackFrameBody(const std::uint8_t* stored, std::size_t n, std::uint8_t version, std::uint8_t format,
                          bool tagUnsync, bool storedCut) {
    return UnpackFrameBody(std::vector<std::uint8_t>(stored, stored + n), version, format, tagUnsync, storedCut);
}

FrameBody UnpackFrameBody(std::vector<std::uint8_t> stored, std::uint8_t version, std::uint8_t format, bool tagUnsync,
                          bool storedCut) {
    FrameBody body;
    body.bytes = std::move(stored);
    // 2.4 unsynchronises frame by frame: the flag of the frame or of the
    // whole tag. The data-length field is syncsafe, so it reads the same
    // before and after, and the fields are undone along with the data.
    if (version == 4 && (tagUnsync || (format & kV4Unsync)))
        body.bytes.resize(DecodeUnsyncInPlace(body.bytes.data(), body.bytes.size()));
    const FlagFields f = FieldsOf(version, format);
    if (body.bytes.size() < f.skip) {
        body.state = BodyState::Unreadable;
        body.bytes.clear();
        return body;
    }
    if (f.encrypted) {
        body.state = BodyState::Encrypted;
        body.bytes.clear();
        return body;
    }
    std::size_t declared = std::numeric_limits<std::size_t>::max();
    if (f.hasSize) {
        const std::uint8_t* size = body.bytes.data() + f.sizeAt;
        declared = f.sizeIsSyncsafe ? DecodeSyncsafe(size) : DecodeBigEndian32(size);
    }
    if (!f.compressed) {
        // A data length without compression only says how long the data is;
        // the data stands as it is.
        body.bytes.erase(body.bytes.begin(), body.bytes.begin() + static_cast<std::ptrdiff_t>(f.skip));
        body.cut = storedCut || body.bytes.size() > kShownBodyBytes;
        if (body.bytes.size() > kShownBodyBytes) body.bytes.resize(kShownBodyBytes);
        return body;
    }
    std::vector<std::uint8_t> inflated;
    const std::size_t limit = std::min(declared, kShownBodyBytes);
    const Inflated how = Inflate(body.bytes.data() + f.skip, body.bytes.size() - f.skip, limit, inflated);
    // A stream that ends early because only its beginning was read is cut,
    // not broken; what it gave so far is its beginning.
    if (how == Inflated::Broken && !(storedCut && !inflated.empty())) {
        body.state = BodyState::Unreadable;
        body.bytes.clear();
        return body;
    }
    // Cut at the limit: the frame holds more where it declares more than
    // is shown (a frame that declares exactly the limit is whole).
    body.cut = how == Inflated::Broken || (how == Inflated::Cut && declared > limit);
    body.bytes = std::move(inflated);
    return body;
}
