// Byte vocabulary shared by the crypto, hex and secret helpers: an owning byte vector and a
// non-owning view that takes text and binary buffers alike.
#pragma once

#include <cstddef>
#include <cstring>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tir {

// Plain owned bytes (not wiped on release; secrets go in SecretBytes, base/secret.h).
using Bytes = std::vector<unsigned char>;

namespace bytes_detail {
template <class T>
inline constexpr bool is_byte_like_v =
    std::is_same_v<T, char> || std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char> ||
    std::is_same_v<T, std::byte> || std::is_same_v<T, char8_t>;
}  // namespace bytes_detail

// A read-only view of bytes. Converts implicitly from std::string_view / std::string / a
// C string (its characters, no terminator), and from any contiguous sized range of one-byte
// elements (Bytes, std::array<unsigned char, N>, std::span, SecretBytes, SecretString ...).
// The viewed buffer must outlive the view.
class ByteView {
 public:
  constexpr ByteView() noexcept = default;
  constexpr ByteView(const unsigned char* data, std::size_t size) noexcept : data_(data), size_(size) {}
  ByteView(std::string_view text) noexcept
      : data_(reinterpret_cast<const unsigned char*>(text.data())), size_(text.size()) {}
  ByteView(const std::string& text) noexcept : ByteView(std::string_view(text)) {}
  ByteView(const char* text) noexcept : ByteView(std::string_view(text)) {}

  template <class R>
    requires(!std::is_array_v<std::remove_cvref_t<R>> && std::ranges::contiguous_range<R> &&
             std::ranges::sized_range<R> &&
             bytes_detail::is_byte_like_v<std::remove_cv_t<std::ranges::range_value_t<R>>> &&
             !std::is_convertible_v<const R&, std::string_view>)
  ByteView(const R& range) noexcept
      : data_(reinterpret_cast<const unsigned char*>(std::ranges::data(range))),
        size_(std::ranges::size(range)) {}

  constexpr const unsigned char* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr const unsigned char* begin() const noexcept { return data_; }
  constexpr const unsigned char* end() const noexcept { return data_ + size_; }
  constexpr unsigned char operator[](std::size_t i) const noexcept { return data_[i]; }
  constexpr std::span<const unsigned char> span() const noexcept { return {data_, size_}; }
  // The same bytes seen as text.
  std::string_view as_text() const noexcept {
    return {reinterpret_cast<const char*>(data_), size_};
  }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tir
