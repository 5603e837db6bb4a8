#include "base/secret.h"

#include <atomic>
#include <new>
#include <ostream>

#include <openssl/crypto.h>

namespace tir {

namespace {
std::atomic<secret_testing::ReleaseObserver> g_release_observer{nullptr};
}  // namespace

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void wipe(std::span<unsigned char> bytes) noexcept { wipe(bytes.data(), bytes.size()); }

void wipe(std::string& text) noexcept {
  // Growing to the capacity never reallocates and makes every byte of the buffer part of the
  // string, so the whole buffer can be overwritten through data().
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

void wipe(Bytes& bytes) noexcept {
  bytes.resize(bytes.capacity());
  wipe(bytes.data(), bytes.size());
  bytes.clear();
}

namespace secret_detail {

void* allocate(std::size_t capacity) { return ::operator new(capacity); }

void release(void* p, std::size_t capacity) noexcept {
  if (p == nullptr) return;
  OPENSSL_cleanse(p, capacity);
  if (auto observer = g_release_observer.load(std::memory_order_acquire)) {
    observer(static_cast<const unsigned char*>(p), capacity);
  }
  ::operator delete(p, capacity);
}

}  // namespace secret_detail

namespace secret_testing {
void set_release_observer(ReleaseObserver observer) noexcept {
  g_release_observer.store(observer, std::memory_order_release);
}
}  // namespace secret_testing

template <class CharT>
void SecretBuffer<CharT>::print_redacted(std::size_t size, std::ostream* os) {
  *os << "<secret " << size << " bytes>";
}

template class SecretBuffer<unsigned char>;
template class SecretBuffer<char>;

}  // namespace tir
