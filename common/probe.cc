/*
 * Resolves host names and tests whether hosts and TCP ports answer. A ping run builds one Pinger,
 * whose setup must succeed before attempt is called for each try; udp, icmp and stream keep a
 * socket across tries, tcp and syn open a new one each time. Port probes first consult the
 * caller's snapshot of lock and marker files, and connect only when no recent lock answers for
 * them. TCP connections go through connect_until, and addresses stay in host byte order until
 * make_addr. The lookup caches are unlocked static maps that last as long as the process.
 */
#include "common/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <ctime>

#include "common/config.h"
#include "common/names.h"

namespace tq {

std::optional<double> parse_timeout(const std::string& text, bool set, double dflt) {
  if (!set) return dflt;
  double v = 0;
  // The negated test also turns down NaN, which v <= 0 would let through.
  if (!parse_leading_number(text, v) || !(v > 0)) return std::nullopt;
  return v;
}

std::optional<uint32_t> resolve_ipv4(const std::string& host) {
  if (host.empty()) return std::nullopt;
  struct in_addr a {};
  // Numeric text is settled here without a resolver query; short forms count too, such as "127.1"
  // for 127.0.0.1.
  if (inet_aton(host.c_str(), &a)) return ntohl(a.s_addr);
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  // The AF_INET hint makes this cast valid, and the address must be copied out before freeaddrinfo
  // releases the list.
  uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return ip;
}

std::optional<uint32_t> own_ipv4() {
  struct utsname u {};
  if (uname(&u) != 0) return std::nullopt;
  return resolve_ipv4(u.nodename);
}

bool is_localhost(const std::string& host, std::optional<uint32_t> own) {
  if (host == "localhost" || host == "localhost.localdomain") return true;
  // Without an own address nothing can match, so the name lookup is skipped.
  if (!own) return false;
  auto ip = resolve_ipv4(host);
  return ip && *ip == *own;
}

// The protocol and services databases are files that every lookup parses
// anew; a pass asks the same few questions for every host, so keep answers.
static bool known_protocol(const std::string& name) {
  // Misses are kept as well as hits, so a later change to the database goes unnoticed by a running
  // process.
  static std::map<std::string, bool> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  return cache[name] = getprotobyname(name.c_str()) != nullptr;
}

static std::optional<int> lookup_service(const std::string& name, const std::string& proto) {
  // The protocol is part of the key because a service may have different ports for tcp and udp; a
  // stored nullopt records a name not found.
  static std::map<std::pair<std::string, std::string>, std::optional<int>> cache;
  auto key = std::make_pair(name, proto);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  struct servent* s = getservbyname(name.c_str(), proto.c_str());
  std::optional<int> port;
  if (s) port = ntohs(static_cast<uint16_t>(s->s_port));
  return cache[key] = port;
}

std::optional<int> service_port(const std::string& word) {
  if (word.empty()) return std::nullopt;
  bool digits = true;
  for (char c : word)
    if (c < '0' || c > '9') digits = false;
  if (digits) {
    // A number is the port as written; one outside 1..65535 never answers.
    long p = std::strtol(word.c_str(), nullptr, 10);
    // Clamping keeps a huge number from overflowing int yet leaves it out of range: "99999999999"
    // becomes 65536, which connect_port_timed answers with 0.
    return static_cast<int>(std::min(p, 65536L));
  }
  return lookup_service(word, "tcp");
}

static double now_real() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

// The port must already lie in 0..65535, since the cast keeps just its low 16 bits.
static sockaddr_in make_addr(uint32_t ip, int port) {
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(ip);
  return sa;
}

namespace {
// Owns one descriptor, -1 for none, and closes it on destruction or reset. Copying is deleted
// because two owners would close the same number twice, perhaps after it had been reused.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int f = -1) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

// Non-blocking connect; waits until `deadline` (absolute, real time).
// 1 connected, 2 refused, 0 failed or timed out.
int connect_until(int fd, const sockaddr_in& sa, double deadline, double min_wait = 0) {
  int fl = fcntl(fd, F_GETFL, 0);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) return 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return 1;
  if (errno == ECONNREFUSED) return 2;
  if (errno != EINPROGRESS) return 0;
  for (;;) {
    double left = deadline - now_real();
    // The minimum applies to the first pass alone: with 5 ms left and a minimum of 10 ms, the poll
    // gets 10 ms. Clearing it afterwards stops repeated EINTR from extending the wait each time.
    if (left < min_wait) left = min_wait;
    min_wait = 0;
    if (left <= 0) return 0;
    struct pollfd p {fd, POLLOUT, 0};
    // Rounding up gives a remainder of 0.4 ms a 1 ms poll instead of one that returns at once.
    int r = ::poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    int soerr = 0;
    socklen_t len = sizeof soerr;
    // Readiness says only that the attempt has ended; SO_ERROR says how, and getpeername confirms
    // that a peer is attached.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr == 0) {
      sockaddr_in peer {};
      socklen_t pl = sizeof peer;
      return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0 ? 1 : 0;
    }
    return soerr == ECONNREFUSED ? 2 : 0;
  }
}

// Adds big-endian 16-bit words, folds the carries back in and inverts: bytes 8, 0 and six zeros
// sum to 0x0800 and give 0xf7ff. The result is in host order, so the caller applies htons before
// storing it.
uint16_t icmp_checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// State of one ping run. The try number goes into each udp and icmp request, so that a late reply
// to the previous try on the same socket is not taken for an answer to this one.
class Pinger {
 public:
  // Every wait bounded by the timeout from the try's own start, fractions kept.
  void time_from_start() { from_start_ = true; }

  bool setup(const std::string& mode, double timeout) {
    mode_ = mode;
    timeout_ = timeout;
    // Setup succeeds without a socket and attempt then returns false, so this mode ends in 0
    // rather than nullopt.
    if (mode == "external") return true;
    const char* proto = nullptr;
    if (mode == "tcp" || mode == "syn" || mode == "stream") proto = "tcp";
    else if (mode == "udp") proto = "udp";
    else if (mode == "icmp") proto = "icmp";
    else return false;
    if (!known_protocol(proto)) return false;
    // ICMP has no ports; the other modes aim at the echo service and cannot be set up when the
    // services database lacks it.
    if (mode != "icmp") {
      auto port = lookup_service("echo", proto);
      if (!port) return false;
      port_ = *port;
    }
    if (mode == "udp") {
      sock_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      if (sock_.fd < 0) return false;
    } else if (mode == "icmp") {
      // On Linux a raw socket needs root or CAP_NET_RAW; without it setup fails and the caller
      // gets nullopt.
      sock_.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
      if (sock_.fd < 0) return false;
    }
    return true;
  }

  bool attempt(const std::string& host) {
    ++seq_;
    auto ip = resolve_ipv4(host);
    if (!ip) return false;
    double start = now_real();
    // A try begun at 100.7 with timeout 2 has its deadline at 102.0 by default, but at 102.7 when
    // timed from the start.
    double deadline = from_start_ ? start + timeout_ : std::floor(start) + timeout_;
    if (mode_ == "tcp" || mode_ == "syn") {
      Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (s.fd < 0) return false;
      // "tcp" counts whole seconds; below one second the fraction is kept.
      double limit =
          mode_ == "tcp" && timeout_ >= 1 && !from_start_ ? std::floor(timeout_) : timeout_;
      // A refusal counts as an answer too, because something at that address had to send it.
      return connect_until(s.fd, make_addr(*ip, port_), start + limit) != 0;
    }
    if (mode_ == "stream") return stream_try(*ip, start, deadline);
    if (mode_ == "udp") return udp_try(*ip, start, deadline);
    if (mode_ == "icmp") return icmp_try(*ip, start, deadline);
    return false;  // no outside ping facility on this system
  }

 private:
  // Waits for readability: first wait up to the whole timeout, later ones
  // only up to the deadline.
  bool wait_readable(int fd, bool& first, double start, double deadline) {
    // For a try begun at 100.7 with timeout 2, the first wait may last until 102.7 but later ones
    // end at 102.0. An unrelated packet read at 102.3 therefore ends the try.
    double until = first ? start + timeout_ : deadline;
    first = false;
    double left = until - now_real();
    if (left <= 0) return false;
    struct pollfd p {fd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(std::ceil(left * 1000)));
    } while (r < 0 && errno == EINTR);
    return r > 0;
  }

  bool udp_try(uint32_t ip, double start, double deadline) {
    // The payload identifies the try by its low byte, so try 257 sends 1 again.
    uint8_t byte = static_cast<uint8_t>(seq_ % 256);
    sockaddr_in sa = make_addr(ip, port_);
    if (::sendto(sock_.fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 1)
      return false;
    bool first = true;
    for (;;) {
      if (!wait_readable(sock_.fd, first, start, deadline)) return false;
      uint8_t buf[512];
      sockaddr_in from {};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(sock_.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0) return false;
      // Datagrams from elsewhere and echoes of other tries are passed over, and the wait goes on
      // towards the deadline.
      if (from.sin_addr.s_addr == sa.sin_addr.s_addr && from.sin_port == sa.sin_port &&
          n == 1 && buf[0] == byte)
        return true;
    }
  }

  bool icmp_try(uint32_t ip, double start, double deadline) {
    // An echo request (type 8, code 0) without payload. The checksum field must be zero while the
    // sum is taken, and is filled in afterwards.
    uint8_t pkt[8] = {8, 0, 0, 0, 0, 0, 0, 0};
    uint16_t id = static_cast<uint16_t>(getpid() % 65536);
    uint16_t sq = static_cast<uint16_t>(seq_ % 65536);
    // Host byte order is enough for both fields: the reply returns these bytes unchanged and they
    // are compared the same way.
    std::memcpy(pkt + 4, &id, 2);
    std::memcpy(pkt + 6, &sq, 2);
    uint16_t ck = htons(icmp_checksum(pkt, sizeof pkt));
    std::memcpy(pkt + 2, &ck, 2);
    sockaddr_in sa = make_addr(ip, 0);
    if (::sendto(sock_.fd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 8)
      return false;
    bool first = true;
    for (;;) {
      if (!wait_readable(sock_.fd, first, start, deadline)) return false;
      uint8_t buf[1500];
      sockaddr_in from {};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(sock_.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n < 0) return false;
      if (n < 8 || from.sin_addr.s_addr != sa.sin_addr.s_addr) continue;
      // A raw IPv4 socket delivers the IP header as well. As the request has no payload, the ICMP
      // header of its reply is the last 8 bytes, whatever the IP header's length.
      const uint8_t* h = buf + n - 8;
      uint16_t rid, rsq;
      std::memcpy(&rid, h + 4, 2);
      std::memcpy(&rsq, h + 6, 2);
      // The socket can also receive replies meant for other processes, so the id must match as
      // well as the sequence number; type 0 is an echo reply.
      if (h[0] == 0 && rid == id && rsq == sq) return true;
    }
  }

  bool stream_try(uint32_t ip, double start, double deadline) {
    static const char msg[] = "pingschwingping!\n";
    // The first try connects and later ones reuse the connection. A failed connect drops the
    // socket, so the next try starts with a new one.
    if (sock_.fd < 0) {
      sock_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (sock_.fd < 0) return false;
      double limit = timeout_ >= 1 && !from_start_ ? std::floor(timeout_) : timeout_;
      // Unlike in tcp and syn mode, a refusal is no answer here, since the text has to travel over
      // the connection.
      if (connect_until(sock_.fd, make_addr(ip, port_), start + limit) != 1) {
        sock_.reset();
        return false;
      }
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE, which by
    // default ends the process.
    if (::send(sock_.fd, msg, 17, MSG_NOSIGNAL) != 17) return false;
    std::string got;
    bool first = true;
    while (got.size() < 17) {
      if (!wait_readable(sock_.fd, first, start, deadline)) return false;
      char buf[17];
      // TCP may deliver the echo in pieces; asking only for the remainder keeps got from passing
      // 17 bytes.
      ssize_t n = ::recv(sock_.fd, buf, 17 - got.size(), 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return got == std::string(msg, 17);
  }

  std::string mode_;
  double timeout_ = 2;
  int port_ = 7;
  unsigned seq_ = 0;
  bool from_start_ = false;
  Fd sock_;
};
}  // namespace

// Stops at the first answered try and gives its number. With tries below 1 nothing is sent and the
// result is 0, though a failed setup still gives nullopt.
static std::optional<int> ping_host_timed(const std::string& host, const std::string& mode,
                                         double timeout, int tries, bool from_start) {
  if (!(timeout > 0)) return std::nullopt;
  Pinger p;
  if (from_start) p.time_from_start();
  if (!p.setup(mode, timeout)) return std::nullopt;
  for (int i = 1; i <= tries; ++i)
    if (p.attempt(host)) return i;
  return 0;
}

std::optional<int> ping_host(const std::string& host, const std::string& mode,
                             double timeout, int tries) {
  return ping_host_timed(host, mode, timeout, tries, false);
}

std::optional<int> ping_host_from_start(const std::string& host, const std::string& mode,
                                        double timeout, int tries) {
  return ping_host_timed(host, mode, timeout, tries, true);
}

static int connect_port_timed(const std::string& host, int port, double timeout,
                              bool from_start) {
  // Must come before make_addr, whose 16-bit cast would turn 65536 into port 0.
  if (port < 1 || port > 65535) return 0;
  auto ip = resolve_ipv4(host);
  if (!ip) return 0;
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd < 0) return 0;
  double start = now_real();
  double deadline = from_start ? start + timeout : std::floor(start) + timeout;
  // The 10 ms minimum matters when the attempt starts late in a second: begun at 100.995 with
  // timeout 1, it would otherwise have 5 ms. A refusal becomes 0, as the port is not open.
  return connect_until(s.fd, make_addr(*ip, port), deadline, 0.010) == 1 ? 1 : 0;
}

int connect_port(const std::string& host, int port, double timeout) {
  return connect_port_timed(host, port, timeout, false);
}

static std::optional<int> probe_port_timed(const std::string& host, const std::string& service,
                                           double timeout, const std::string& flagdir,
                                           FlagSnapshot& snap, long now, bool from_start) {
  std::string lk = lock_path(flagdir, host, service);
  if (present(snap, lk)) {
    // With now at 1000, an entry of 701 still stands in for the probe, while one of 700 leads to a
    // new connection attempt.
    if (now - snap[lk] < 300) return present(snap, marker_path(flagdir, host, service)) ? 0 : 1;
    // lstat does not follow symbolic links, so a link in the lock's place is left alone. The
    // snapshot entry is cleared only once the unlink has succeeded.
    struct stat st {};
    if (::lstat(lk.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(lk.c_str()) == 0)
      snap[lk] = 0;
  }
  if (!(timeout > 0)) return std::nullopt;
  // The echo port is not used for the connection; this applies the same precondition as a tcp
  // Pinger's setup, so both give nullopt where these entries are absent.
  if (!known_protocol("tcp") || !lookup_service("echo", "tcp")) return std::nullopt;
  auto port = service_port(service);
  if (!port) return std::nullopt;
  return connect_port_timed(host, *port, timeout, from_start);
}

std::optional<int> probe_port(const std::string& host, const std::string& service,
                              double timeout, const std::string& flagdir,
                              FlagSnapshot& snap, long now) {
  return probe_port_timed(host, service, timeout, flagdir, snap, now, false);
}

std::optional<int> probe_port_from_start(const std::string& host, const std::string& service,
                                         double timeout, const std::string& flagdir,
                                         FlagSnapshot& snap, long now) {
  return probe_port_timed(host, service, timeout, flagdir, snap, now, true);
}

}  // namespace tq
