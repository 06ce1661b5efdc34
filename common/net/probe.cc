#include "common/net/probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/config/config.h"
#include "common/fd.h"
#include "common/flagdir/flagnames.h"
#include "common/log/log.h"
#include "common/text/rounding.h"

namespace tq {

namespace {

std::optional<uint32_t> dotted(const std::string& host) {
  struct in_addr a {};
  if (inet_aton(host.c_str(), &a)) return ntohl(a.s_addr);
  return std::nullopt;
}

// The system's own lookup: every source that nsswitch.conf names, with
// resolv.conf's options; the first IPv4 address.
std::optional<uint32_t> system_lookup(const std::string& host) {
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return ip;
}

// The lookups of one call, shared by the caller and one thread per name.
// A thread whose caller has given up on it still owns its share, so a late
// answer lands here and nowhere else.
struct Batch {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> names;
  std::vector<std::optional<uint32_t>> ips;
  std::vector<char> done;
  size_t left = 0;
  std::atomic<size_t> next{0};     // the first name that no thread has taken yet
  std::atomic<bool> over{false};   // the caller waits no more: start nothing new
  std::vector<size_t> unstarted;   // names whose thread could not be created
  int start_error = 0;             // why, the last time
};

void answered(Batch& b, size_t i, std::optional<uint32_t> ip) {
  std::lock_guard<std::mutex> hold(b.m);
  b.ips[i] = ip;
  b.done[i] = 1;
  if (--b.left == 0) b.cv.notify_all();
}

struct Job {
  std::shared_ptr<Batch> batch;
  size_t i;
};

void* lookup_thread(void* arg);

// Starts the thread that looks name `i` up. Where no thread can be had the
// name is set aside for the caller to start again: looked up in this thread
// it would have no deadline.
bool start_lookup(const std::shared_ptr<Batch>& b, size_t i) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // 1 MiB is ample for the resolver and the name-service modules it loads,
  // and a page may start a hundred of these.
  pthread_attr_setstacksize(&attr, 1 << 20);
  auto* job = new Job{b, i};
  // The thread takes no signal: the program's handlers run in its own thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t t;
  const int err = g_start_thread(&t, &attr, &lookup_thread, job);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (err == 0) return true;
  delete job;
  std::lock_guard<std::mutex> hold(b->m);
  b->unstarted.push_back(i);
  b->start_error = err;
  b->cv.notify_all();
  return false;
}

// Starts up to `count` threads for the names not taken yet; stops at the
// first that cannot be had (the caller starts that one again).
void start_some(const std::shared_ptr<Batch>& b, int count) {
  for (int k = 0; k < count && !b->over; ++k) {
    const size_t i = b->next.fetch_add(1);
    if (i >= b->names.size() || !start_lookup(b, i)) return;
  }
}

// Each thread starts two more before its own lookup: a long list is started
// by many threads at once, not one after another by the caller.
void* lookup_thread(void* arg) {
  std::unique_ptr<Job> job(static_cast<Job*>(arg));
  start_some(job->batch, 2);
  answered(*job->batch, job->i, system_lookup(job->batch->names[job->i]));
  return nullptr;
}

// Pauses between tries to start the threads that could not be had: a
// thread is freed as soon as another lookup or process ends.
constexpr double kFirstPause = 0.005;
constexpr double kLongestPause = 0.2;

// What became of each name of lookup_all: answered, or why not.
constexpr int kAnswered = 0;
constexpr int kLate = -1;  // else the error of the last try to start its thread

// Looks `names` up each in a thread of its own (the system's lookup is a
// blocking call) and waits until all have answered or the monotonic clock
// reaches `until`. A name not answered by then is unknown (`why` tells
// whether its thread ran late or could not be started); a thread still
// running is left to end on its own, or with the process.
std::vector<std::optional<uint32_t>> lookup_all(const std::vector<std::string>& names,
                                                double until, std::vector<int>& why) {
  auto b = std::make_shared<Batch>();
  b->names = names;
  b->ips.assign(names.size(), std::nullopt);
  b->done.assign(names.size(), 0);
  b->left = names.size();
  start_some(b, 2);
  double pause = kFirstPause, retry_at = now_mono() + pause;
  std::unique_lock<std::mutex> hold(b->m);
  for (;;) {
    if (b->left == 0) break;
    const double now = now_mono();
    if (now >= until) break;
    if (b->unstarted.empty() || now < retry_at) {
      const double wake = b->unstarted.empty() ? until : std::min(until, retry_at);
      b->cv.wait_for(hold, std::chrono::duration<double>(wake - now));
      continue;
    }
    std::vector<size_t> again;
    again.swap(b->unstarted);
    hold.unlock();
    bool all = true;
    for (size_t i : again) all = start_lookup(b, i) && all;
    hold.lock();
    pause = all ? kFirstPause : std::min(pause * 2, kLongestPause);
    retry_at = now_mono() + pause;
  }
  b->over = true;
  const size_t taken = std::min(b->next.load(), names.size());
  why.assign(names.size(), kAnswered);
  for (size_t i = 0; i < names.size(); ++i) {
    if (b->done[i]) continue;
    const bool unstarted = i >= taken || std::find(b->unstarted.begin(), b->unstarted.end(),
                                                   i) != b->unstarted.end();
    why[i] = unstarted && b->start_error ? b->start_error : kLate;
  }
  return b->ips;
}

// How lookups are bounded in this process. The gatherers give each lookup
// `limit` seconds; the viewer, once it remembers names, gives all of its
// request's lookups one deadline, `limit` after the first of them.
struct Limits {
  double limit = kPageLookupSeconds;
  UnknownName unknown = nullptr;
  bool remember = false;
  double page_until = -1;  // set by the first lookup that remembers
  std::map<std::string, std::optional<uint32_t>> known;
  // Names that went without an answer until their deadline once: unknown
  // from then on, so that a name server that holds its queries, or a
  // process that can start no thread, costs a pass one deadline per name.
  std::set<std::string> given_up;
};
Limits g_lookups;

void report_unknown(const std::vector<std::string>& names, const std::vector<int>& why) {
  for (size_t i = 0; i < names.size(); ++i)
    if (why[i] != kAnswered && g_lookups.given_up.insert(names[i]).second && g_lookups.unknown)
      g_lookups.unknown(names[i], g_lookups.limit, why[i] == kLate ? 0 : why[i]);
}

std::optional<uint32_t> lookup_one(const std::string& host) {
  if (g_lookups.given_up.count(host)) return std::nullopt;
  std::vector<int> why;
  auto ip = lookup_all({host}, now_mono() + g_lookups.limit, why);
  report_unknown({host}, why);
  return ip[0];
}

}  // namespace

ThreadStart g_start_thread = &pthread_create;

void limit_lookups(double seconds, UnknownName unknown) {
  g_lookups.limit = seconds;
  g_lookups.unknown = unknown;
}

std::string no_thread_warning(const std::string& name, int err) {
  return "WARNING: could not look up " + name + ": no thread could be started (" +
         errno_text(err) + ")";
}

void log_unknown_name(const std::string& name, double seconds, int no_thread) {
  if (no_thread) return logmessage(no_thread_warning(name, no_thread));
  logmessage("ERROR: " + quoted(name) + ": the name lookup gave no answer within " +
             fmt_g15(seconds) + " s; the name is taken as unknown");
}

void remember_names(double seconds, UnknownName unknown) {
  limit_lookups(seconds, unknown);
  g_lookups.remember = true;
}

void resolve_together(const std::vector<std::string>& names) {
  if (!g_lookups.remember) return;
  auto& known = g_lookups.known;
  std::vector<std::string> wanted;
  for (const auto& n : names) {
    if (n.empty() || known.count(n)) continue;
    if (auto ip = dotted(n)) {
      known[n] = ip;
      continue;
    }
    if (std::find(wanted.begin(), wanted.end(), n) == wanted.end()) wanted.push_back(n);
  }
  if (wanted.empty()) return;
  if (g_lookups.page_until < 0) g_lookups.page_until = now_mono() + g_lookups.limit;
  std::vector<int> why(wanted.size(), kLate);
  std::vector<std::optional<uint32_t>> ips(wanted.size());
  // Past the request's deadline a new name is unknown without a lookup.
  if (now_mono() < g_lookups.page_until) ips = lookup_all(wanted, g_lookups.page_until, why);
  for (size_t i = 0; i < wanted.size(); ++i) known[wanted[i]] = ips[i];
  report_unknown(wanted, why);
}

std::optional<uint32_t> resolve_ipv4(const std::string& host) {
  if (host.empty()) return std::nullopt;
  if (auto ip = dotted(host)) return ip;
  if (!g_lookups.remember) return lookup_one(host);
  resolve_together({host});
  return g_lookups.known[host];
}

std::string node_name() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return u.nodename;
}

std::optional<uint32_t> own_ipv4() {
  const std::string node = node_name();
  if (node.empty()) return std::nullopt;
  return resolve_ipv4(node);
}

bool is_localhost(const std::string& host, std::optional<uint32_t> own) {
  if (host == "localhost" || host == "localhost.localdomain") return true;
  if (!own) return false;
  auto ip = resolve_ipv4(host);
  return ip && *ip == *own;
}

// The protocol and services databases are files that every lookup parses
// anew; a pass asks the same few questions for every host, so keep answers.
static bool known_protocol(const std::string& name) {
  static std::map<std::string, bool> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  return cache[name] = getprotobyname(name.c_str()) != nullptr;
}

static std::optional<int> lookup_service(const std::string& name, const std::string& proto) {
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
    return static_cast<int>(std::min(p, 65536L));
  }
  return lookup_service(word, "tcp");
}

static double now_real() {
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

static sockaddr_in make_addr(uint32_t ip, int port) {
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(ip);
  return sa;
}

namespace {

uint16_t icmp_checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

constexpr char kStreamText[] = "pingschwingping!\n";
constexpr size_t kStreamLen = sizeof kStreamText - 1;

// One host ping or port probe as a state machine, so that many of them can
// wait in one poll: each try starts, waits on its socket until its own
// deadline, and ends answered or not; an unanswered try starts the next.
class Probe {
 public:
  enum class Kind { tcp, syn, udp, icmp, stream, external, port };

  Probe(Kind kind, std::string host, double timeout, int tries, int port, ProbeStyle style)
      : kind_(kind), host_(std::move(host)), timeout_(timeout), tries_(tries), port_(port),
        viewer_(style == ProbeStyle::viewer) {}

  // Gets the socket the tries share and makes the first try.
  void begin() {
    if (kind_ == Kind::udp || kind_ == Kind::icmp) {
      sock_.reset(kind_ == Kind::udp
                      ? ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)
                      : ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
      if (sock_.get() < 0) return finish(std::nullopt);  // no pinger
    }
    if (kind_ == Kind::port && (port_ < 1 || port_ > 65535)) return finish(0);
    next_try();
  }

  bool done() const { return done_; }
  std::optional<int> result() const { return result_; }
  bool addressed() const { return addressed_; }
  struct pollfd pollfd() const {
    return {sock_.get(), static_cast<short>(reading_ ? POLLIN : POLLOUT), 0};
  }
  double deadline() const { return deadline_; }

  // The socket is ready, or in error.
  void ready() {
    if (reading_) return settle(receive());
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (getsockopt(sock_.get(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    Conn c = Conn::failed;
    if (soerr == 0) {
      sockaddr_in peer {};
      socklen_t pl = sizeof peer;
      if (getpeername(sock_.get(), reinterpret_cast<sockaddr*>(&peer), &pl) == 0) c = Conn::made;
    } else if (soerr == ECONNREFUSED) {
      c = Conn::refused;
    }
    settle(connected(c));
  }

  // The wait is over without an answer; a connection still pending is
  // given up, so that a later "stream" try connects anew.
  void expire() {
    if (!reading_) sock_.reset();
    settle(Step::unanswered);
  }

 private:
  // Every step that gives `waiting` has set the deadline of its wait.
  enum class Step { answered, unanswered, waiting };
  enum class Conn { made, refused, failed, waiting };

  void finish(std::optional<int> r) {
    result_ = r;
    done_ = true;
    sock_.reset();
  }

  void settle(Step s) {
    if (s == Step::answered) return finish(try_);
    if (s == Step::unanswered) next_try();
  }

  void next_try() {
    while (try_ < tries_) {
      ++try_;
      ++seq_;
      // The gatherers look the name up for every try, the viewer once.
      if (!resolved_ || !viewer_) {
        ip_ = resolve_ipv4(host_);
        resolved_ = true;
      }
      if (!ip_) continue;  // nothing is sent to a name that does not resolve
      addressed_ = true;
      start_ = now_mono();
      // The gatherers count from the wall clock's second in which the try began.
      const double wall = now_real();
      later_ = viewer_ ? start_ + timeout_ : start_ - (wall - whole_below(wall)) + timeout_;
      Step s = launch();
      if (s == Step::answered) return finish(try_);
      if (s == Step::waiting) return;
    }
    finish(0);
  }

  Step launch() {
    reading_ = false;
    switch (kind_) {
      case Kind::tcp:
      case Kind::syn:
      case Kind::port: {
        if (kind_ == Kind::port && !viewer_) return connected(connect_start(later_, 0.010));
        return connected(connect_start(start_ + connect_limit(), 0));
      }
      case Kind::stream:
        if (sock_.get() < 0) return connected(connect_start(start_ + connect_limit(), 0));
        return stream_send();
      case Kind::udp:
        return udp_send();
      case Kind::icmp:
        return icmp_send();
      case Kind::external:
        break;
    }
    return Step::unanswered;  // no outside ping facility on this system
  }

  // How long a "tcp", "syn" or "stream" try waits for its connection.
  double connect_limit() const {
    return viewer_ || kind_ == Kind::syn ? timeout_ : gatherer_connect_limit(timeout_);
  }

  // Starts a non-blocking connection to the probe's address and port; a
  // pending one waits until `until`, and at least `min_wait` seconds.
  Conn connect_start(double until, double min_wait) {
    sock_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sock_.get() < 0) return Conn::failed;
    sockaddr_in sa = make_addr(*ip_, port_);
    if (::connect(sock_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
      return Conn::made;
    if (errno == ECONNREFUSED) return Conn::refused;
    if (errno != EINPROGRESS) return Conn::failed;
    deadline_ = std::max(until, now_mono() + min_wait);
    return Conn::waiting;
  }

  Step connected(Conn c) {
    if (c == Conn::waiting) return Step::waiting;
    if (kind_ == Kind::stream) {  // the connection stays for the later tries
      if (c == Conn::made) return stream_send();
      sock_.reset();
      return Step::unanswered;
    }
    sock_.reset();
    // The host ping counts a refusal as an answer; the port probe does not.
    if (kind_ == Kind::port) return c == Conn::made ? Step::answered : Step::unanswered;
    return c == Conn::failed ? Step::unanswered : Step::answered;
  }

  // The first wait for a reply lasts the whole timeout.
  Step wait_reply() {
    reading_ = true;
    deadline_ = start_ + timeout_;
    return Step::waiting;
  }

  Step udp_send() {
    uint8_t byte = static_cast<uint8_t>(seq_ % 256);
    sockaddr_in sa = make_addr(*ip_, port_);
    if (::sendto(sock_.get(), &byte, 1, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 1)
      return Step::unanswered;
    return wait_reply();
  }

  Step icmp_send() {
    uint8_t pkt[8] = {8, 0, 0, 0, 0, 0, 0, 0};
    uint16_t id = static_cast<uint16_t>(getpid() % 65536);
    uint16_t sq = static_cast<uint16_t>(seq_ % 65536);
    std::memcpy(pkt + 4, &id, 2);
    std::memcpy(pkt + 6, &sq, 2);
    uint16_t ck = htons(icmp_checksum(pkt, sizeof pkt));
    std::memcpy(pkt + 2, &ck, 2);
    sockaddr_in sa = make_addr(*ip_, 0);
    if (::sendto(sock_.get(), pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 8)
      return Step::unanswered;
    return wait_reply();
  }

  Step stream_send() {
    if (::send(sock_.get(), kStreamText, kStreamLen, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kStreamLen))
      return Step::unanswered;
    got_.clear();
    return wait_reply();
  }

  // Reads what arrived: an answer, the end of the try, or more waiting up to
  // the later deadline.
  Step receive() {
    uint8_t buf[1500];
    sockaddr_in from {};
    socklen_t fl = sizeof from;
    ssize_t n;
    if (kind_ == Kind::stream)
      n = ::recv(sock_.get(), buf, kStreamLen - got_.size(), 0);
    else
      n = ::recvfrom(sock_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return wait_more();
    if (n < 0 || (n == 0 && kind_ == Kind::stream)) return Step::unanswered;
    const uint32_t addr = htonl(*ip_);
    if (kind_ == Kind::stream) {
      got_.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
      if (got_.size() < kStreamLen) return wait_more();
      return got_ == kStreamText ? Step::answered : Step::unanswered;
    }
    if (kind_ == Kind::udp) {
      if (from.sin_addr.s_addr == addr && ntohs(from.sin_port) == port_ && n == 1 &&
          buf[0] == static_cast<uint8_t>(seq_ % 256))
        return Step::answered;
      return wait_more();
    }
    // icmp: the reply's header is its last 8 bytes, after the IP header.
    if (n < 8 || from.sin_addr.s_addr != addr) return wait_more();
    const uint8_t* h = buf + n - 8;
    uint16_t rid, rsq;
    std::memcpy(&rid, h + 4, 2);
    std::memcpy(&rsq, h + 6, 2);
    if (h[0] == 0 && rid == static_cast<uint16_t>(getpid() % 65536) &&
        rsq == static_cast<uint16_t>(seq_ % 65536))
      return Step::answered;
    return wait_more();
  }

  Step wait_more() {
    deadline_ = later_;
    return Step::waiting;
  }

  Kind kind_;
  std::string host_;
  double timeout_;
  int tries_;
  int port_;
  bool viewer_;
  Fd sock_;
  std::optional<uint32_t> ip_;
  bool resolved_ = false;
  bool addressed_ = false;  // some try had an address to send to
  int try_ = 0;
  unsigned seq_ = 0;
  bool reading_ = false;
  double start_ = 0, later_ = 0, deadline_ = 0;
  std::string got_;
  bool done_ = false;
  std::optional<int> result_;
};

// Runs the probes together in one poll loop until each has its result. So
// that a long list cannot use up the process's descriptors, at most half of
// them are in use at once; the rest start as others end.
void run_together(std::vector<Probe>& probes) {
  struct rlimit rl {};
  size_t cap = 512;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    cap = std::max<size_t>(1, static_cast<size_t>(rl.rlim_cur / 2));
  cap = std::min<size_t>(cap, 4096);
  std::vector<size_t> live;
  std::vector<struct pollfd> fds;
  size_t next = 0;
  for (;;) {
    for (; next < probes.size() && live.size() < cap; ++next) {
      probes[next].begin();
      if (!probes[next].done()) live.push_back(next);
    }
    if (live.empty()) return;
    fds.clear();
    double until = probes[live[0]].deadline();
    for (size_t i : live) {
      fds.push_back(probes[i].pollfd());
      until = std::min(until, probes[i].deadline());
    }
    // A wait longer than an hour is waited in parts.
    if (::poll(fds.data(), fds.size(), poll_ms(until - now_mono())) < 0 && errno != EINTR)
      for (auto& f : fds) f.revents = POLLERR;  // a failed wait ends every try
    for (size_t k = 0; k < live.size(); ++k)
      if (fds[k].revents) probes[live[k]].ready();
    const double now = now_mono();
    for (size_t i : live)
      if (!probes[i].done() && probes[i].deadline() <= now) probes[i].expire();
    std::erase_if(live, [&](size_t i) { return probes[i].done(); });
  }
}

std::optional<Probe::Kind> ping_kind(const std::string& mode) {
  if (mode == "tcp") return Probe::Kind::tcp;
  if (mode == "syn") return Probe::Kind::syn;
  if (mode == "udp") return Probe::Kind::udp;
  if (mode == "icmp") return Probe::Kind::icmp;
  if (mode == "stream") return Probe::Kind::stream;
  if (mode == "external") return Probe::Kind::external;
  return std::nullopt;
}

// The pinger's set-up for a protocol word: the protocol must be known and,
// but for icmp, its echo port; gives that port (0 for icmp and external).
std::optional<int> pinger_port(Probe::Kind kind) {
  if (kind == Probe::Kind::external) return 0;
  const char* proto = kind == Probe::Kind::udp    ? "udp"
                      : kind == Probe::Kind::icmp ? "icmp"
                                                  : "tcp";
  if (!known_protocol(proto)) return std::nullopt;
  if (kind == Probe::Kind::icmp) return 0;
  return lookup_service("echo", proto);
}

// Probes made for some items of a list; nullopt stays where none was made.
struct Placed {
  explicit Placed(size_t n) : results(n) { probes.reserve(n); }
  void add(size_t i, Probe p) {
    probes.push_back(std::move(p));
    where.push_back(i);
  }
  std::vector<std::optional<int>> run() {
    run_together(probes);
    for (size_t k = 0; k < probes.size(); ++k) results[where[k]] = probes[k].result();
    return std::move(results);
  }
  std::vector<std::optional<int>> results;
  std::vector<Probe> probes;
  std::vector<size_t> where;
};

// A fresh port lock stands in for the probe (0 with the .down marker, else
// 1); a stale one is removed (regular files only) and marked absent.
std::optional<int> lock_answer(const std::string& host, const std::string& service,
                               const std::string& flagdir, FlagSnapshot& snap, long now) {
  std::string lk = lock_path(flagdir, host, service);
  if (!present(snap, lk)) return std::nullopt;
  if (now - snap[lk] < kFreshLockSeconds) return present(snap, marker_path(flagdir, host, service)) ? 0 : 1;
  struct stat st {};
  if (::lstat(lk.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(lk.c_str()) == 0)
    snap[lk] = 0;
  return std::nullopt;
}
}  // namespace

FlagSnapshot port_flag_snapshot(const std::string& flagdir,
                                const std::vector<std::pair<std::string, std::string>>& ports) {
  std::vector<std::string> paths;
  paths.reserve(2 * ports.size());
  for (const auto& [host, service] : ports) {
    paths.push_back(lock_path(flagdir, host, service));
    paths.push_back(marker_path(flagdir, host, service));
  }
  return take_snapshot(flagdir, paths);
}

namespace {
// The ping of `jobs[i]`, unless no pinger can be set up for it.
void place_ping(Placed& placed, size_t i, const PingJob& j, ProbeStyle style) {
  auto kind = ping_kind(j.mode);
  if (!kind || !(j.timeout > 0)) return;
  auto port = pinger_port(*kind);
  if (!port) return;
  placed.add(i, Probe(*kind, j.host, j.timeout, j.tries, *port, style));
}
}  // namespace

std::vector<std::optional<int>> ping_hosts(const std::vector<PingJob>& jobs, ProbeStyle style) {
  Placed placed(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) place_ping(placed, i, jobs[i], style);
  return placed.run();
}

double gatherer_connect_limit(double timeout) {
  return timeout >= 1 ? whole_below(timeout) : timeout;
}

double gatherer_ping_try_limit(const std::string& mode, double timeout) {
  // A "stream" try that connected waits for the echo up to the timeout.
  return mode == "tcp" ? gatherer_connect_limit(timeout) : timeout;
}

PingOutcome ping_host_outcome(const std::string& host, const std::string& mode,
                              double timeout, int tries) {
  Placed placed(1);
  place_ping(placed, 0, {host, mode, timeout, tries}, ProbeStyle::gatherer);
  PingOutcome out;
  out.answered = placed.run()[0];
  out.addressed = !placed.probes.empty() && placed.probes[0].addressed();
  return out;
}

std::vector<std::optional<int>> probe_ports(const std::vector<PortJob>& jobs,
                                            const std::string& flagdir, FlagSnapshot& snap,
                                            long now, ProbeStyle style) {
  Placed placed(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    const PortJob& j = jobs[i];
    // The lock test comes first, in the callers' order, before any set-up.
    if (auto locked = lock_answer(j.host, j.service, flagdir, snap, now)) {
      placed.results[i] = locked;
      continue;
    }
    if (!(j.timeout > 0) || !pinger_port(Probe::Kind::syn)) continue;
    auto port = service_port(j.service);
    if (!port) continue;
    placed.add(i, Probe(Probe::Kind::port, j.host, j.timeout, 1, *port, style));
  }
  return placed.run();
}

std::optional<int> ping_host(const std::string& host, const std::string& mode, double timeout,
                             int tries) {
  return ping_host_outcome(host, mode, timeout, tries).answered;
}

std::optional<int> probe_port(const std::string& host, const std::string& service,
                              double timeout, const std::string& flagdir,
                              FlagSnapshot& snap, long now) {
  return probe_ports({{host, service, timeout}}, flagdir, snap, now, ProbeStyle::gatherer)[0];
}

}  // namespace tq
