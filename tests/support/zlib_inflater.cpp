/*
 * Wraps zlib's raw-deflate inflater as a Decoder that fills the caller's buffers from one fixed
 * input span, decoding a little more on each call. The zlib stream is set up on the first decode
 * and torn down by the destructor only if it was set up. Inside decode, feed hands zlib the next
 * slice of input once it has used up the last one, and the loop runs until the output span is full
 * or the stream ends.
 */
#include "support/zlib_inflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <limits>
#include <string>

namespace vantorlix::testing {

namespace {

// zlib counts in unsigned int; larger pieces are fed in slices.
constexpr std::size_t kSlice = std::numeric_limits<unsigned int>::max() / 2;

class ZlibDecoder final : public platform::zip::detail::Decoder {
  public:
    explicit ZlibDecoder(std::span<const std::uint8_t> data) : data_(data) {}
    ~ZlibDecoder() override {
        if (started_) inflateEnd(&stream_);
    }
    ZlibDecoder(const ZlibDecoder&) = delete;
    ZlibDecoder& operator=(const ZlibDecoder&) = delete;

    std::expected<std::size_t, std::string> decode(std::span<std::uint8_t> out) override {
        if (!started_) {
            // A negative window size selects raw deflate with no zlib or gzip header, using the
            // largest window.
            if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK)
                return std::unexpected(std::string("out of memory"));
            started_ = true;
        }
        std::size_t n = 0;
        // Once the stream has ended, later calls skip the loop and return 0 without touching zlib.
        while (n < out.size() && !ended_) {
            feed();
            stream_.next_out = out.data() + n;
            // The output is capped at kSlice, so a span larger than a uInt can count is filled
            // over several passes.
            stream_.avail_out = static_cast<uInt>(std::min(out.size() - n, kSlice));
            const uInt before = stream_.avail_out;
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            n += before - stream_.avail_out;
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc == Z_BUF_ERROR && stream_.avail_in == 0 && pos_ == data_.size()) {
                // Reached only when zlib made no progress after every input byte was handed over
                // and used, so the data stops before its end. A Z_BUF_ERROR with input still
                // waiting just loops round to feed more.
                return std::unexpected(std::string("compressed data is truncated"));
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return std::unexpected(std::string("damaged deflate data: ") +
                                       (stream_.msg != nullptr ? stream_.msg : "unknown error"));
            }
        }
        return n;
    }

  private:
    void feed() {
        if (stream_.avail_in != 0) return;
        const std::size_t count = std::min(data_.size() - pos_, kSlice);
        stream_.next_in = const_cast<Bytef*>(data_.data() + pos_);  // zlib's interface is not const
        stream_.avail_in = static_cast<uInt>(count);
        pos_ += count;
    }

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    z_stream stream_{};
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<platform::zip::detail::Decoder> make_zlib_inflater(std::span<const std::uint8_t> data) {
    return std::make_unique<ZlibDecoder>(data);
}

}  // namespace vantorlix::testing
