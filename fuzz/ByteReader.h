#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace VelmoraFuzz {

// Reads values off the front of a fuzz input; past its end every read gives zeros, so any
// input, however short, decodes to something.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    bool flag() { return byte() & 1; }

    // The raw bytes of a T: any bit pattern, NaN and infinities included for floats.
    template <class T>
    T raw() {
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char buffer[sizeof(T)] = {};
        for (unsigned char& b : buffer) b = byte();
        T value;
        std::memcpy(&value, buffer, sizeof(T));
        return value;
    }

    std::span<const std::uint8_t> rest() const { return bytes_.subspan(at_); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

}  // namespace VelmoraFuzz
