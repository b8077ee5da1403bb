// Inflater for deflate64 ("enhanced deflate"): deflate with a 64 KiB window, length code 285 carrying 16
// extra bits on a base of 3, and distance codes 30 and 31 (14 extra bits each). No common library reads it,
// so it is ours. The compressed data is all in memory, so the decoder never waits for input; it only stops
// when the caller's buffer is full, which it can do between any two symbols.

#include <array>
#include <cstring>
#include <vector>

#include "platform/zip/decoder.hpp"

namespace vantorlix::platform::zip::detail {

namespace {

// Deflate codes are at most 15 bits long, so per-length counts need 16 slots, index 0 standing for
// unused symbols.
constexpr int kMaxBits = 15;
// Output positions map into the window ring by masking; position 65537, for example, lands in slot
// 1.
constexpr std::uint32_t kWindowSize = 1u << 16;
constexpr std::uint32_t kWindowMask = kWindowSize - 1;

// Indexed by length symbol minus 257. Entry 28 (symbol 285) means a fixed 258 in plain deflate;
// deflate64 replaces it with 3 plus 16 extra bits in next_symbol.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Codes 30 and 31 reach up to 49153 + 16383 = 65536 bytes back, so next_symbol accepts them only
// for deflate64.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic header sends the code-length code's lengths; lengths that are not
// sent stay zero.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code as a lookup table indexed by the next `bits` input bits (least significant bit
// first, as deflate packs them). Each slot holds symbol << 4 | code length; length 0 marks a bit pattern that
// no code of an incomplete set starts with.
class Huffman {
  public:
    // Counts codes per length, then gives each symbol its canonical code in symbol order. Each
    // code is bit-reversed because deflate packs it starting from its top bit, and it fills every
    // slot whose low len bits match. For lengths {1,2,2}, symbol 0 gets code 0 in slots 0 and 2,
    // symbol 1 gets code 10 in slot 1, and symbol 2 gets code 11 in slot 3.
    std::expected<void, std::string> build(const std::uint8_t* lengths, std::size_t count) {
        std::array<std::uint16_t, kMaxBits + 1> per_length{};
        for (std::size_t s = 0; s < count; ++s)
            ++per_length[lengths[s]];
        // Symbols of length 0 have no code; zeroing their count also makes the first code of
        // length 1 start at 0 in the loop below.
        per_length[0] = 0;
        // Tracks how many codes of the current length are still unused. Below zero, the lengths
        // ask for more codes than exist; above zero at the end, the set is incomplete and its
        // unfilled slots stay 0.
        int left = 1;
        bits_ = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            left <<= 1;
            left -= per_length[len];
            if (left < 0) return std::unexpected(std::string("over-subscribed Huffman code"));
            if (per_length[len] != 0) bits_ = len;
        }
        // With no codes at all, a two-slot table of zeros makes every lookup fail as an invalid
        // code.
        if (bits_ == 0) bits_ = 1;
        table_.assign(std::size_t{1} << bits_, 0);
        std::array<std::uint32_t, kMaxBits + 2> next{};
        std::uint32_t code = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code = (code + per_length[len - 1]) << 1;
            next[len] = code;
        }
        for (std::size_t s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            std::uint32_t c = next[len]++;
            std::uint32_t reversed = 0;
            for (int b = 0; b < len; ++b) {
                reversed = (reversed << 1) | (c & 1);
                c >>= 1;
            }
            // Symbols go up to 287 and lengths up to 15, so both fit in 16 bits.
            const auto entry = static_cast<std::uint16_t>((s << 4) | static_cast<std::size_t>(len));
            for (std::size_t slot = reversed; slot < table_.size(); slot += std::size_t{1} << len) {
                table_[slot] = entry;
            }
        }
        return {};
    }

    int bits() const { return bits_; }
    std::uint16_t lookup(std::uint32_t peek) const { return table_[peek & ((1u << bits_) - 1)]; }

  private:
    std::vector<std::uint16_t> table_;
    int bits_ = 1;
};

// One decoder for plain deflate and deflate64; the flag enables the larger window, length code
// 285's 16 extra bits and distance codes 30 and 31.
class Inflater final : public Decoder {
  public:
    Inflater(std::span<const std::uint8_t> data, bool deflate64)
        : data_(data), deflate64_(deflate64), window_(kWindowSize) {}

    // A match still being copied is finished before the state is looked at, so a match split by
    // the end of one buffer resumes in the next call. A short count is returned only once the
    // final block has ended, and every later call returns 0.
    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out) override {
        std::size_t n = 0;
        while (n < out.size()) {
            if (copy_left_ != 0) {
                n += copy_match(out.subspan(n));
                continue;
            }
            switch (state_) {
                case State::Done:
                    return n;
                case State::Header:
                    if (last_block_) {
                        state_ = State::Done;
                        break;
                    }
                    if (auto started = start_block(); !started) return std::unexpected(started.error());
                    break;
                case State::Stored:
                    n += copy_stored(out.subspan(n));
                    break;
                case State::Codes:
                    if (auto step = next_symbol(out, n); !step) return std::unexpected(step.error());
                    break;
            }
        }
        return n;
    }

  private:
    enum class State { Header, Stored, Codes, Done };

    // Bits past the end of the data read as zeros so that a table lookup near the end can peek ahead; using
    // any of them is a truncation, caught by check_bounds.
    void need(int count) {
        while (bit_count_ < count) {
            const std::uint64_t byte = pos_ < data_.size() ? data_[pos_] : 0;
            // pos_ also counts the zero bytes read past the end, so check_bounds can tell how far
            // the reader has overrun.
            ++pos_;
            bit_buffer_ |= byte << bit_count_;
            bit_count_ += 8;
        }
    }
    std::uint32_t take(int count) {
        need(count);
        const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << count) - 1));
        bit_buffer_ >>= count;
        bit_count_ -= count;
        return value;
    }
    std::expected<void, std::string> check_bounds() const {
        // Bits used so far are pos_*8 minus the bits still buffered. With 10 bytes of data, pos_
        // 11 and 3 bits buffered, 85 bits have been used, more than 80, so the data is truncated.
        if (pos_ * 8 - static_cast<std::size_t>(bit_count_) > data_.size() * 8) {
            return std::unexpected(std::string("compressed data is truncated"));
        }
        return {};
    }
    std::expected<std::uint32_t, std::string> symbol(const Huffman& code) {
        // Peeks the table's full width but consumes only the matched code's own length.
        need(code.bits());
        const std::uint16_t entry = code.lookup(static_cast<std::uint32_t>(bit_buffer_));
        const int len = entry & 15;
        if (len == 0) return std::unexpected(std::string("invalid Huffman code"));
        bit_buffer_ >>= len;
        bit_count_ -= len;
        return entry >> 4;
    }

    std::expected<void, std::string> start_block() {
        // Block header: the final-block bit, then two bits of block type.
        last_block_ = take(1) != 0;
        const std::uint32_t type = take(2);
        if (auto bounds = check_bounds(); !bounds) return bounds;
        if (type == 0) {
            // Stored block: drop to a byte boundary, then hand the unused whole bytes back to the input.
            take(bit_count_ % 8);
            pos_ -= static_cast<std::size_t>(bit_count_ / 8);
            bit_buffer_ = 0;
            bit_count_ = 0;
            if (pos_ + 4 > data_.size()) return std::unexpected(std::string("compressed data is truncated"));
            const std::uint32_t len = data_[pos_] | (data_[pos_ + 1] << 8);
            const std::uint32_t nlen = data_[pos_ + 2] | (data_[pos_ + 3] << 8);
            pos_ += 4;
            // The stored length must be followed by its ones' complement.
            if ((len ^ 0xFFFFu) != nlen) return std::unexpected(std::string("invalid stored block length"));
            // The whole stored body is checked here, so copy_stored can copy without checking
            // again.
            if (pos_ + len > data_.size())
                return std::unexpected(std::string("compressed data is truncated"));
            stored_left_ = len;
            state_ = State::Stored;
            return {};
        }
        if (type == 1) return fixed_codes();
        if (type == 2) return dynamic_codes();
        return std::unexpected(std::string("invalid block type"));
    }

    std::expected<void, std::string> fixed_codes() {
        std::array<std::uint8_t, 288> lit{};
        for (std::size_t s = 0; s < 288; ++s)
            lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        std::array<std::uint8_t, 32> dist{};
        dist.fill(5);
        if (auto built = literals_.build(lit.data(), lit.size()); !built) return built;
        if (auto built = distances_.build(dist.data(), dist.size()); !built) return built;
        state_ = State::Codes;
        return {};
    }

    std::expected<void, std::string> dynamic_codes() {
        // Five bits allow up to 288 literal and 32 distance lengths; more than 286, or more than
        // 30 distances outside deflate64, is refused.
        const std::uint32_t hlit = take(5) + 257;
        const std::uint32_t hdist = take(5) + 1;
        const std::uint32_t hclen = take(4) + 4;
        if (hlit > 286 || hdist > (deflate64_ ? 32u : 30u)) {
            return std::unexpected(std::string("invalid code counts in block header"));
        }
        std::array<std::uint8_t, 19> code_lengths{};
        for (std::uint32_t i = 0; i < hclen; ++i)
            code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(take(3));
        if (auto bounds = check_bounds(); !bounds) return bounds;
        Huffman lengths_code;
        if (auto built = lengths_code.build(code_lengths.data(), code_lengths.size()); !built) return built;

        // Literal and distance lengths are read as one run because a repeat may cross from one set
        // into the other.
        std::array<std::uint8_t, 286 + 32> lengths{};
        std::uint32_t i = 0;
        while (i < hlit + hdist) {
            auto sym = symbol(lengths_code);
            if (!sym) return std::unexpected(sym.error());
            std::uint32_t repeat = 0;
            std::uint8_t value = 0;
            if (*sym < 16) {
                lengths[i++] = static_cast<std::uint8_t>(*sym);
                continue;
            }
            if (*sym == 16) {
                // Symbol 16 repeats the previous length 3-6 times, 17 gives 3-10 zeros and 18
                // gives 11-138 zeros; for the last two, value stays 0.
                if (i == 0) return std::unexpected(std::string("invalid bit length repeat"));
                value = lengths[i - 1];
                repeat = 3 + take(2);
            } else if (*sym == 17) {
                repeat = 3 + take(3);
            } else {
                repeat = 11 + take(7);
            }
            if (i + repeat > hlit + hdist) return std::unexpected(std::string("invalid bit length repeat"));
            for (std::uint32_t r = 0; r < repeat; ++r)
                lengths[i++] = value;
        }
        if (auto bounds = check_bounds(); !bounds) return bounds;
        // Without a code for symbol 256, the block could never end.
        if (lengths[256] == 0) return std::unexpected(std::string("missing end-of-block code"));
        if (auto built = literals_.build(lengths.data(), hlit); !built) return built;
        if (auto built = distances_.build(lengths.data() + hlit, hdist); !built) return built;
        state_ = State::Codes;
        return {};
    }

    void put(std::uint8_t byte, std::span<std::uint8_t> out, std::size_t& n) {
        window_[written_ & kWindowMask] = byte;
        ++written_;
        out[n++] = byte;
    }

    std::expected<void, std::string> next_symbol(std::span<std::uint8_t> out, std::size_t& n) {
        auto sym = symbol(literals_);
        if (!sym) return std::unexpected(sym.error());
        if (*sym < 256) {
            if (auto bounds = check_bounds(); !bounds) return bounds;
            put(static_cast<std::uint8_t>(*sym), out, n);
            return {};
        }
        if (*sym == 256) {
            if (auto bounds = check_bounds(); !bounds) return bounds;
            state_ = State::Header;
            return {};
        }
        const std::uint32_t code = *sym - 257;
        // Symbols 286 and 287 exist only in the fixed code and carry no length.
        if (code >= kLengthBase.size()) return std::unexpected(std::string("invalid literal/length code"));
        std::uint32_t length = 0;
        if (code == 28 && deflate64_) {
            length = 3 + take(16);
        } else {
            length = kLengthBase[code] + take(kLengthExtra[code]);
        }
        auto dist_sym = symbol(distances_);
        if (!dist_sym) return std::unexpected(dist_sym.error());
        if (*dist_sym >= (deflate64_ ? 32u : 30u))
            return std::unexpected(std::string("invalid distance code"));
        const std::uint32_t distance = kDistBase[*dist_sym] + take(kDistExtra[*dist_sym]);
        if (auto bounds = check_bounds(); !bounds) return bounds;
        // A distance may not reach before the first byte written, nor beyond the window: 64 KiB
        // for deflate64, 32 KiB for plain deflate.
        if (distance > written_ || distance > (deflate64_ ? kWindowSize : kWindowSize / 2)) {
            return std::unexpected(std::string("invalid distance too far back"));
        }
        // The copy is left to copy_match so that it can stop wherever the caller's buffer ends.
        copy_left_ = length;
        copy_distance_ = distance;
        return {};
    }

    std::size_t copy_match(std::span<std::uint8_t> out) {
        const std::size_t count = std::min<std::size_t>(copy_left_, out.size());
        for (std::size_t k = 0; k < count; ++k) {
            // Copies byte by byte so that a match overlapping its own output works; distance 1
            // with length 5 repeats the last byte five times.
            const std::uint8_t byte = window_[(written_ - copy_distance_) & kWindowMask];
            window_[written_ & kWindowMask] = byte;
            ++written_;
            out[k] = byte;
        }
        copy_left_ -= static_cast<std::uint32_t>(count);
        return count;
    }

    std::size_t copy_stored(std::span<std::uint8_t> out) {
        const std::size_t count = std::min<std::size_t>(stored_left_, out.size());
        const std::uint8_t* from = data_.data() + pos_;
        std::memcpy(out.data(), from, count);
        // Stored bytes also go into the window, since later matches may refer back into them.
        for (std::size_t k = 0; k < count; ++k)
            window_[(written_ + k) & kWindowMask] = from[k];
        written_ += count;
        pos_ += count;
        stored_left_ -= static_cast<std::uint32_t>(count);
        if (stored_left_ == 0) state_ = State::Header;
        return count;
    }

    std::span<const std::uint8_t> data_;
    bool deflate64_;
    // Index of the next input byte to load; it may run past the data's end while zeros are being
    // supplied.
    std::size_t pos_ = 0;
    // Holds bit_count_ unread bits, the oldest in the lowest bit.
    std::uint64_t bit_buffer_ = 0;
    int bit_count_ = 0;

    State state_ = State::Header;
    bool last_block_ = false;
    std::uint32_t stored_left_ = 0;
    std::uint32_t copy_left_ = 0;
    std::uint32_t copy_distance_ = 0;
    Huffman literals_;
    Huffman distances_;

    std::vector<std::uint8_t> window_;
    // Total bytes output so far; it gives the window position and bounds how far back a distance
    // may reach.
    std::uint64_t written_ = 0;
};

}  // namespace

// The caller passes deflate64 to choose between the two formats.
std::unique_ptr<Decoder> make_inflater(std::span<const std::uint8_t> data, bool deflate64) {
    return std::make_unique<Inflater>(data, deflate64);
}

}  // namespace vantorlix::platform::zip::detail
