/*
 * Decompresses gzip data in memory with zlib, one 16384-byte buffer at a time. gunzip points an
 * Inflater at the caller's bytes without copying them, then loops until a member ends with no
 * input left; the other ways out throw.
 */
#include "calibration/Gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace VelmoraCalibration {

namespace {

// Owns one inflate stream for its scope.
class Inflater {
public:
    explicit Inflater(std::string_view bytes) {
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        // 16 + MAX_WBITS: gzip framing only, with its checksum checked.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
            throw std::runtime_error("cannot start decompressing");
    }
    ~Inflater() { inflateEnd(&stream_); }
    // A copy would share zlib's internal state, and both destructors would free it.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    z_stream& stream() { return stream_; }

private:
    // Zeroed so that zlib finds null allocator hooks and uses its own.
    z_stream stream_{};
};

}  // namespace

bool isGzip(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
           static_cast<unsigned char>(bytes[1]) == 0x8b;
}

std::string gunzip(std::string_view bytes, std::size_t maxBytes) {
    // avail_in is a uInt, so a larger size would be cut short by the cast.
    if (bytes.size() > static_cast<std::size_t>(static_cast<uInt>(-1)))
        throw std::runtime_error("gzip data is too large");
    Inflater inflater(bytes);
    z_stream& stream = inflater.stream();
    std::string out;
    char buffer[16384];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR passes here because it means no progress was possible, which is reported
        // below as truncation.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw std::runtime_error(std::string("gzip data is corrupt: ") +
                                     (stream.msg ? stream.msg : "inflate failed"));
        const std::size_t produced = sizeof buffer - stream.avail_out;
        // Checked before appending, over all members together: with a limit of 1048576, 64 full
        // buffers fit and one more byte throws.
        if (out.size() + produced > maxBytes)
            throw std::runtime_error("gzip data inflates to more than " + std::to_string(maxBytes) +
                                     " bytes");
        out.append(buffer, produced);
        if (status == Z_STREAM_END) {
            // Bytes left over must form another member; anything else fails in the next inflate
            // call.
            if (stream.avail_in == 0) return out;
            // Another member follows, as gzread would read it.
            if (inflateReset(&stream) != Z_OK) throw std::runtime_error("gzip data is corrupt");
        } else if (status == Z_BUF_ERROR || (produced == 0 && stream.avail_in == 0)) {
            throw std::runtime_error("gzip data is truncated");
        }
    }
}

}  // namespace VelmoraCalibration
