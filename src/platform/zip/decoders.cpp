// The library-backed decompressors: ISA-L for streamed deflate, libbz2, liblzma (LZMA and XZ) and libzstd.
// Each is fed the entry's whole compressed data at once; running out of it before the stream ends is damage.

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "platform/zip/decoder.hpp"
#include "platform/zip/zip_reader.hpp"

namespace vantorlix::platform::zip::detail {

namespace {

// The libraries count in unsigned int; larger pieces are fed in slices.
constexpr std::size_t kSlice = std::numeric_limits<unsigned int>::max() / 2;
// The largest presets (xz -9, 7z's LZMA at -mx9) need 64 MiB dictionaries; anything far beyond is refused.
constexpr std::uint64_t kXzMemoryLimit = 256ull << 20;

class StoredDecoder final : public Decoder {
  public:
    explicit StoredDecoder(std::span<const std::uint8_t> data) : data_(data) {}
    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out) override {
        const std::size_t count = std::min(out.size(), data_.size() - pos_);
        std::memcpy(out.data(), data_.data() + pos_, count);
        pos_ += count;
        return count;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// ISA-L's inflater decodes deflate two to three times as fast as zlib, which matters for the large entries
// that are streamed to their file rather than decoded whole.
class IsalDecoder final : public Decoder {
  public:
    explicit IsalDecoder(std::span<const std::uint8_t> data)
        : data_(data), state_(std::make_unique<inflate_state>()) {
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_DEFLATE;
    }

    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out) override {
        std::size_t n = 0;
        while (n < out.size() && state_->block_state != ISAL_BLOCK_FINISH) {
            if (state_->avail_in == 0 && pos_ < data_.size()) {
                const std::size_t count = std::min(data_.size() - pos_, kSlice);
                state_->next_in = const_cast<std::uint8_t*>(data_.data() + pos_);  // never written through
                state_->avail_in = static_cast<std::uint32_t>(count);
                pos_ += count;
            }
            const bool input_left = state_->avail_in != 0;
            state_->next_out = out.data() + n;
            state_->avail_out = static_cast<std::uint32_t>(std::min(out.size() - n, kSlice));
            const std::uint32_t before = state_->avail_out;
            const int rc = isal_inflate(state_.get());
            const std::uint32_t made = before - state_->avail_out;
            n += made;
            if (rc != ISAL_DECOMP_OK)
                return std::unexpected("damaged deflate data (error " + std::to_string(rc) + ")");
            if (state_->block_state == ISAL_BLOCK_FINISH) break;
            if (!input_left && made == 0) return std::unexpected(std::string("compressed data is truncated"));
        }
        return n;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::unique_ptr<inflate_state> state_;  // large (tables and a 64 KiB window): kept off the stack
};

class Bzip2Decoder final : public Decoder {
  public:
    explicit Bzip2Decoder(std::span<const std::uint8_t> data) : data_(data) {}
    ~Bzip2Decoder() override {
        if (started_) BZ2_bzDecompressEnd(&stream_);
    }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out) override {
        if (!started_) {
            if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK)
                return std::unexpected(std::string("out of memory"));
            started_ = true;
        }
        std::size_t n = 0;
        while (n < out.size() && !ended_) {
            if (stream_.avail_in == 0) {
                const std::size_t count = std::min(data_.size() - pos_, kSlice);
                // libbz2 takes char* and never writes through next_in.
                stream_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data_.data() + pos_));
                stream_.avail_in = static_cast<unsigned int>(count);
                pos_ += count;
            }
            const bool input_left = stream_.avail_in != 0;
            stream_.next_out = reinterpret_cast<char*>(out.data() + n);
            stream_.avail_out = static_cast<unsigned int>(std::min(out.size() - n, kSlice));
            const unsigned int before = stream_.avail_out;
            const int rc = BZ2_bzDecompress(&stream_);
            const unsigned int made = before - stream_.avail_out;
            n += made;
            if (rc == BZ_STREAM_END) {
                ended_ = true;
            } else if (rc != BZ_OK) {
                return std::unexpected(std::string("damaged bzip2 data (error ") + std::to_string(rc) + ")");
            } else if (!input_left && made == 0) {
                return std::unexpected(std::string("compressed data is truncated"));
            }
        }
        return n;
    }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bz_stream stream_{};
    bool started_ = false;
    bool ended_ = false;
};

std::string lzma_error_text(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_MEMLIMIT_ERROR:
            return "memory limit reached";
        case LZMA_FORMAT_ERROR:
            return "not in the expected format";
        case LZMA_OPTIONS_ERROR:
            return "unsupported options";
        case LZMA_DATA_ERROR:
            return "damaged data";
        case LZMA_BUF_ERROR:
            return "compressed data is truncated";
        default:
            return "error " + std::to_string(static_cast<int>(rc));
    }
}

// LZMA (method 14) and XZ (method 95) share liblzma's stream; only the set-up differs.
class LzmaDecoder final : public Decoder {
  public:
    LzmaDecoder(std::span<const std::uint8_t> data, const char* what) : data_(data), what_(what) {}
    ~LzmaDecoder() override { lzma_end(&stream_); }
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;

    lzma_stream& stream() { return stream_; }
    void skip(std::size_t count) { pos_ = count; }

    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out) override {
        std::size_t n = 0;
        while (n < out.size() && !ended_) {
            if (stream_.avail_in == 0) {
                const std::size_t count = data_.size() - pos_;
                stream_.next_in = data_.data() + pos_;
                stream_.avail_in = count;
                pos_ += count;
            }
            stream_.next_out = out.data() + n;
            stream_.avail_out = out.size() - n;
            const std::size_t before = stream_.avail_out;
            // Everything there is has been handed over, so the end of input is the end of the stream.
            const lzma_ret rc = lzma_code(&stream_, LZMA_FINISH);
            n += before - stream_.avail_out;
            if (rc == LZMA_STREAM_END) {
                ended_ = true;
            } else if (rc != LZMA_OK) {
                return std::unexpected(std::string("damaged ") + what_ + " data: " + lzma_error_text(rc));
            }
        }
        return n;
    }

  private:
    std::span<const std::uint8_t> data_;
    const char* what_;
    std::size_t pos_ = 0;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ended_ = false;
};

std::expected<std::unique_ptr<Decoder>, std::string> make_lzma(std::span<const std::uint8_t> data,
                                                               std::uint64_t uncompressed_size) {
    // The ZIP form puts a small header before the raw LZMA1 stream: version (2 bytes), the size of the
    // properties (2 bytes, little-endian, 5 in practice), then the properties themselves.
    if (data.size() < 4) return std::unexpected(std::string("LZMA header is truncated"));
    const std::size_t props_size = data[2] | (data[3] << 8);
    if (props_size != 5 || data.size() < 4 + props_size) {
        return std::unexpected(std::string("invalid LZMA properties header"));
    }
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, data.data() + 4, props_size) != LZMA_OK) {
        return std::unexpected(std::string("invalid LZMA properties"));
    }
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    // Whether an end marker follows is a flag of the entry that encoders do not always set faithfully; with
    // the size known, liblzma accepts the stream either way.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // A dictionary larger than the whole output is never used, so it shrinks to the output's size; beyond
    // that, the same memory bound as for XZ keeps a hostile header from reserving gigabytes.
    const std::uint64_t useful = std::max<std::uint64_t>(uncompressed_size, LZMA_DICT_SIZE_MIN);
    if (options->dict_size > useful) options->dict_size = static_cast<std::uint32_t>(useful);
    if (const std::uint32_t dictionary = options->dict_size; dictionary > kXzMemoryLimit) {
        // Lzma_properties_decode allocates with malloc.
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
        free(options);
        return std::unexpected("LZMA dictionary of " + std::to_string(dictionary >> 20) +
                               " MiB is larger than the limit");
    }
    options->ext_size_low = static_cast<std::uint32_t>(uncompressed_size);
    options->ext_size_high = static_cast<std::uint32_t>(uncompressed_size >> 32);
    auto decoder = std::make_unique<LzmaDecoder>(data, "LZMA");
    const lzma_ret rc = lzma_raw_decoder(&decoder->stream(), filters);
    // Lzma_properties_decode allocates with malloc.
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
    free(options);
    if (rc != LZMA_OK) return std::unexpected(std::string("LZMA decoder: ") + lzma_error_text(rc));
    decoder->skip(4 + props_size);
    return decoder;
}

std::expected<std::unique_ptr<Decoder>, std::string> make_xz(std::span<const std::uint8_t> data) {
    auto decoder = std::make_unique<LzmaDecoder>(data, "XZ");
    const lzma_ret rc = lzma_stream_decoder(&decoder->stream(), kXzMemoryLimit, 0);
    if (rc != LZMA_OK) return std::unexpected(std::string("XZ decoder: ") + lzma_error_text(rc));
    return decoder;
}

class ZstdDecoder final : public Decoder {
  public:
    explicit ZstdDecoder(std::span<const std::uint8_t> data) : data_(data), stream_(ZSTD_createDStream()) {}
    ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out) override {
        if (stream_ == nullptr) return std::unexpected(std::string("out of memory"));
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        while (output.pos < output.size) {
            if (input_.pos == input_.size) {
                // A frame has just ended and nothing follows: that is the end of the entry.
                if (frame_done_) return output.pos;
                return std::unexpected(std::string("compressed data is truncated"));
            }
            const std::size_t rc = ZSTD_decompressStream(stream_, &output, &input_);
            if (ZSTD_isError(rc) != 0) {
                return std::unexpected(std::string("damaged Zstandard data: ") + ZSTD_getErrorName(rc));
            }
            frame_done_ = rc == 0;
        }
        return output.pos;
    }

  private:
    std::span<const std::uint8_t> data_;
    ZSTD_DStream* stream_;
    ZSTD_inBuffer input_{data_.data(), data_.size(), 0};
    bool frame_done_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Decoder>, std::string> make_decoder(std::uint16_t method,
                                                                  std::span<const std::uint8_t> data,
                                                                  std::uint64_t uncompressed_size) {
    switch (method) {
        case kStored:
            return std::make_unique<StoredDecoder>(data);
        case kDeflate:
            return std::make_unique<IsalDecoder>(data);
        case kDeflate64:
            return make_inflater(data, true);
        case kBzip2:
            return std::make_unique<Bzip2Decoder>(data);
        case kLzma:
            return make_lzma(data, uncompressed_size);
        case kXz:
            return make_xz(data);
        case kZstd:
            return std::make_unique<ZstdDecoder>(data);
        default:
            return std::unexpected("unsupported compression method " + std::to_string(method));
    }
}

}  // namespace vantorlix::platform::zip::detail
