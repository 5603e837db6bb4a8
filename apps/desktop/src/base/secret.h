// Buffers for secrets (passwords, tokens, keys, decrypted data): every byte they ever held is
// overwritten with OPENSSL_cleanse before the memory goes back to the allocator, on release,
// on growth (the old buffer) and on clear. They never turn into std::string by themselves and
// have no stream output; tests print them as "<secret N bytes>".
#pragma once

#include <cstddef>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace tir {

// Overwrites the bytes with zeros in a way the compiler keeps (OPENSSL_cleanse).
void wipe(std::span<unsigned char> bytes) noexcept;
void wipe(void* data, std::size_t size) noexcept;
// Overwrites a std::string's whole capacity (not just its size) and leaves it empty; the
// string keeps its buffer, so a later destruction frees only zeros.
void wipe(std::string& text) noexcept;
// The same for a byte vector.
void wipe(Bytes& bytes) noexcept;

namespace secret_detail {
// Cleanses `capacity` bytes at `p` and frees them (p may be null).
void release(void* p, std::size_t capacity) noexcept;
void* allocate(std::size_t capacity);
}  // namespace secret_detail

// A growable buffer of CharT (char or unsigned char) for secret data. The storage always keeps
// one zero element after size() (so SecretString::c_str() is valid); capacity() excludes it.
// Moving leaves the source empty. Copying is explicit: clone().
template <class CharT>
class SecretBuffer {
  static_assert(sizeof(CharT) == 1);

 public:
  SecretBuffer() noexcept = default;
  // Copies the bytes (the source is not wiped; see take()).
  explicit SecretBuffer(ByteView bytes) { assign(bytes); }
  // n copies of c.
  SecretBuffer(std::size_t n, CharT c) { resize(n, c); }
  ~SecretBuffer() { reset(); }

  SecretBuffer(SecretBuffer&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  SecretBuffer& operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = o.data_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;

  // Copies the text into a new secret buffer and wipes the source's whole capacity.
  static SecretBuffer take(std::string& source) {
    SecretBuffer out{ByteView(source)};
    wipe(source);
    return out;
  }
  static SecretBuffer take(Bytes& source) {
    SecretBuffer out{ByteView(source)};
    wipe(source);
    return out;
  }

  SecretBuffer clone() const { return SecretBuffer(ByteView(bytes())); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  // Never null: an empty buffer points at a static zero element.
  CharT* data() noexcept { return data_ ? data_ : empty_storage(); }
  const CharT* data() const noexcept { return data_ ? data_ : empty_storage(); }
  CharT* begin() noexcept { return data(); }
  CharT* end() noexcept { return data() + size_; }
  const CharT* begin() const noexcept { return data(); }
  const CharT* end() const noexcept { return data() + size_; }
  CharT& operator[](std::size_t i) noexcept { return data_[i]; }
  const CharT& operator[](std::size_t i) const noexcept { return data_[i]; }

  std::span<const unsigned char> bytes() const noexcept {
    return {reinterpret_cast<const unsigned char*>(data()), size_};
  }
  std::span<unsigned char> mutable_bytes() noexcept {
    return {reinterpret_cast<unsigned char*>(data()), size_};
  }
  // The contents as text (valid while the buffer is unchanged).
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data()), size_}; }
  // Zero-terminated text (for C interfaces).
  const char* c_str() const noexcept { return reinterpret_cast<const char*>(data()); }

  // Grows the storage to at least n elements; the old storage is wiped and freed.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    if (n > (static_cast<std::size_t>(-1) >> 2)) throw std::length_error("SecretBuffer::reserve");
    auto* fresh = static_cast<CharT*>(secret_detail::allocate(n + 1));
    if (size_) __builtin_memcpy(fresh, data_, size_);
    __builtin_memset(fresh + size_, 0, n + 1 - size_);
    secret_detail::release(data_, capacity_ + 1);
    data_ = fresh;
    capacity_ = n;
  }
  void assign(ByteView bytes) {
    clear();
    append(bytes);
  }
  void append(ByteView bytes) {
    if (bytes.empty()) return;
    grow_for(bytes.size());
    __builtin_memmove(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    data_[size_] = CharT{};
  }
  void push_back(CharT c) {
    grow_for(1);
    data_[size_++] = c;
    data_[size_] = CharT{};
  }
  // Shrinking wipes the bytes past the new size.
  void resize(std::size_t n, CharT c = CharT{}) {
    if (n > size_) {
      reserve(n);
      __builtin_memset(data_ + size_, static_cast<unsigned char>(c), n - size_);
    } else if (data_) {
      wipe(data_ + n, size_ - n);
    }
    size_ = n;
    if (data_) data_[size_] = CharT{};
  }
  // Wipes the whole capacity; keeps the storage for reuse.
  void clear() noexcept {
    if (data_) wipe(data_, capacity_ + 1);
    size_ = 0;
  }
  // Wipes and frees the storage.
  void reset() noexcept {
    secret_detail::release(data_, capacity_ + 1);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  // Google Test's value printer: never shows the contents.
  friend void PrintTo(const SecretBuffer& s, std::ostream* os) { print_redacted(s.size_, os); }

 private:
  static CharT* empty_storage() noexcept {
    static CharT zero{};
    return &zero;
  }
  void grow_for(std::size_t extra) {
    if (size_ + extra <= capacity_) return;
    std::size_t want = capacity_ < 16 ? 16 : capacity_ * 2;
    if (want < size_ + extra) want = size_ + extra;
    reserve(want);
  }
  static void print_redacted(std::size_t size, std::ostream* os);

  CharT* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

using SecretBytes = SecretBuffer<unsigned char>;
using SecretString = SecretBuffer<char>;

extern template class SecretBuffer<unsigned char>;
extern template class SecretBuffer<char>;

namespace secret_testing {
// Called for every secret storage release, after the wipe and before the memory is freed,
// with the whole storage (capacity + 1 bytes). For tests only; null removes the observer.
using ReleaseObserver = void (*)(const unsigned char* storage, std::size_t size);
void set_release_observer(ReleaseObserver observer) noexcept;
}  // namespace secret_testing

}  // namespace tir
