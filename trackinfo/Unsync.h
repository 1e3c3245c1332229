// Undoing ID3v2 unsynchronisation (2.3 section 5, 2.4 section 6.1), the one
// decoder for the whole tag of 2.3 and for single frame bodies alike.
//
// The encoder puts a zero behind every FF that is followed by E0-FF (a false
// sync) or by 00. The decoder takes out exactly those zeros: FF 00 followed
// by E0-FF or 00. FF 00 followed by anything else was never an insertion and
// stays, so tags of encoders that insert only before E0-FF read the same. A
// pattern needs all three of its bytes in the stream: FF 00 as the stream's
// last two bytes stays as it is.
//
// The stream may come window by window: the decoder carries what it has seen
// of a pattern (an FF, or an FF and a zero held back) from one window to the
// next, and Finish() ends the stream. It looks at nothing but the bytes it is
// given.
#pragma once

#include <cstddef>
#include <cstdint>

// True for the byte after FF that makes the encoder insert a zero between.
constexpr bool NeedsUnsyncZero(std::uint8_t next) { return next >= 0xE0 || next == 0x00; }

class CUnsyncDecoder {
public:
    // Takes the next stored byte and writes the bytes it decodes to into
    // out, which has room for two; returns how many (0 to 2). A zero behind
    // FF is held back until the byte after it says whether it was inserted.
    std::size_t Put(std::uint8_t b, std::uint8_t* out) {
        std::size_t n = 0;
        if (m_state == State::Holding) {
            if (NeedsUnsyncZero(b)) ++m_removed;
            else out[n++] = 0x00;
        } else if (m_state == State::AfterFF && b == 0x00) {
            m_state = State::Holding;
            return 0;
        }
        out[n++] = b;
        m_state = b == 0xFF ? State::AfterFF : State::Plain;
        return n;
    }

    // Decodes in[0, n) into out, which has room for n + 1 bytes (a zero held
    // back from the window before may come out first); returns how many
    // bytes it wrote. out may be in itself while nothing is held back (a
    // first window, or one after a window that did not end in FF 00): the
    // write position then never passes the read position.
    std::size_t Decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
        std::size_t w = 0;
        for (std::size_t r = 0; r < n; ++r) {
            std::uint8_t pair[2];
            const std::size_t got = Put(in[r], pair);
            for (std::size_t k = 0; k < got; ++k) out[w++] = pair[k];
        }
        return w;
    }

    // Ends the stream: a zero still held back (the stream ended in FF 00) is
    // kept. Writes it into out[0] and returns 1, else returns 0.
    std::size_t Finish(std::uint8_t* out) {
        const bool held = m_state == State::Holding;
        m_state = State::Plain;
        if (!held) return 0;
        out[0] = 0x00;
        return 1;
    }

    // Zeros taken out so far.
    std::uint64_t Removed() const { return m_removed; }
    // True while a zero is held back: it was read but is not yet decoded.
    bool Holding() const { return m_state == State::Holding; }
    // True where no pattern has begun: every byte up to the next FF decodes
    // to itself, so a caller may copy such a run without Put.
    bool Idle() const { return m_state == State::Plain; }

private:
    enum class State : std::uint8_t { Plain, AfterFF, Holding };
    State m_state = State::Plain;
    std::uint64_t m_removed = 0;
};

// Decodes b[0, n) in place as one whole stream; returns the decoded length.
inline std::size_t DecodeUnsyncInPlace(std::uint8_t* b, std::size_t n) {
    CUnsyncDecoder decoder;
    const std::size_t w = decoder.Decode(b, n, b);
    return w + decoder.Finish(b + w);
}
