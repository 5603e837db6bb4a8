#include "rtc/test_hooks.h"

#ifdef TIRNAVELO_TEST_SERVER
#include <dirent.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdlib>
#include <set>
#include <string>
#endif

namespace tir {

#ifdef TIRNAVELO_TEST_SERVER
namespace {

// The ports of the "a=candidate:" lines ("<foundation> <component> <transport> <priority>
// <address> <port> typ ...").
std::set<unsigned> candidate_ports(std::string_view sdp) {
  std::set<unsigned> ports;
  for (std::size_t pos = 0; pos < sdp.size();) {
    std::size_t end = sdp.find('\n', pos);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(pos, end - pos);
    pos = end + 1;
    if (!line.starts_with("a=candidate:")) continue;
    line.remove_prefix(12);
    for (int field = 0; field < 5; ++field) {
      const auto space = line.find(' ');
      if (space == std::string_view::npos) {
        line = {};
        break;
      }
      line.remove_prefix(space + 1);
    }
    unsigned port = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), port);
    if (ec == std::errc() && port != 0 && port != 9) ports.insert(port);  // 9: an active TCP placeholder
  }
  return ports;
}

unsigned local_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return 0;
}

}  // namespace

Result<std::size_t> rtc_test_cut_traffic(std::string_view local_sdp) {
  const auto ports = candidate_ports(local_sdp);
  if (ports.empty()) return fail("설명에 후보가 없습니다.");
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fail("소켓 목록을 읽을 수 없습니다.");
  // A filter of one instruction: accept 0 bytes of every packet, so the kernel drops it.
  sock_filter drop_all[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  const sock_fprog program{1, drop_all};
  std::size_t cut = 0;
  while (dirent* e = ::readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    if (!ports.contains(local_port(fd))) continue;
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0) ++cut;
  }
  ::closedir(dir);
  if (cut == 0) return fail("후보의 소켓을 찾지 못했습니다.");
  return cut;
}

#else

Result<std::size_t> rtc_test_cut_traffic(std::string_view) { return fail("테스트 빌드에만 있는 기능입니다."); }

#endif

}  // namespace tir
