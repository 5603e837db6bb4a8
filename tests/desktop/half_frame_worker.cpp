// A worker that dies in the middle of its first picture, for the desktop service's tests: started
// as `<program> --desktop-worker <pipe name>`, it connects to its pipe in TIR_RUN_DIR, reads one
// request, answers a 2 × 2 picture and writes only 10 of its 16 pixel bytes before it exits.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool read_exactly(int fd, unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const char* run = ::getenv("TIR_RUN_DIR");
  const std::string name = argv[2];
  const std::string path = std::string(run ? run : "/run/tirnavelo") + "/" + name.substr(name.rfind('\\') + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
  unsigned char length[4];
  if (!read_exactly(fd, length, 4)) return 4;
  const std::uint32_t n = length[0] | length[1] << 8 | length[2] << 16 | static_cast<std::uint32_t>(length[3]) << 24;
  std::vector<unsigned char> body(n);
  if (!read_exactly(fd, body.data(), n)) return 5;
  const std::string reply = R"({"width":2,"height":2,"generation":1,"pixels":4})";
  const unsigned char prefix[4] = {static_cast<unsigned char>(reply.size()), 0, 0, 0};
  const std::vector<unsigned char> pixels(10, 0x7f);
  if (!write_all(fd, prefix, 4) || !write_all(fd, reinterpret_cast<const unsigned char*>(reply.data()), reply.size()) ||
      !write_all(fd, pixels.data(), pixels.size()))
    return 6;
  return 0;
}
