// A gate at a program's creates: each exclusive create (openat(2) with
// O_EXCL), or each of the calls named, of a process started behind it
// waits until the test has done what it wants done first (a seccomp
// filter that hands the call to the test, which then lets it go on). What
// another user does between a program's look at a name and its create
// happens there every time, however busy the machine, with no delay to
// outlast.
#pragma once
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "no_exchange.h"

namespace e2e {

// A system call that the gate holds: `nr` where its argument `flags_arg`
// has a bit of `flags`; its argument `path_arg` names the file.
struct HeldCall {
  long nr;
  unsigned path_arg, flags_arg, flags;
};
inline constexpr HeldCall kExclusiveOpen = {SYS_openat, 1, 2, O_EXCL};
inline constexpr HeldCall kOpenToCreate = {SYS_openat, 1, 2, O_CREAT};
inline constexpr HeldCall kRenameIfFree = {SYS_renameat2, 3, 4, RENAME_NOREPLACE};

class CreateGate {
 public:
  // `before(path)` runs in this process before each held call of the file
  // `path` (as the program names it) goes on.
  explicit CreateGate(std::function<void(const std::string&)> before,
                      std::vector<HeldCall> held = {kExclusiveOpen})
      : before_(std::move(before)), held_(std::move(held)) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock_) != 0) sock_[0] = sock_[1] = -1;
  }
  CreateGate(const CreateGate&) = delete;
  CreateGate& operator=(const CreateGate&) = delete;
  ~CreateGate() {
    for (int& fd : sock_)
      if (fd >= 0) ::close(fd);
    if (server_.joinable()) server_.join();
  }

  // In the child, before its exec: its held calls and those of what it
  // starts go through the gate from here on. False where no such filter
  // can be set.
  bool hold_here() const {
    if (kSeccompArch == 0 || sock_[1] < 0) return false;
    std::vector<struct sock_filter> f = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    for (const HeldCall& c : held_) {
      f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
      f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(c.nr), 0, 3));
      f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, seccomp_arg(c.flags_arg)));
      f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, c.flags, 0, 1));
      f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    struct sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
    const int listener = static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
    if (listener < 0) return false;
    const bool sent = send_fd(sock_[1], listener);
    ::close(listener);
    return sent;
  }

  // In this process, once the child is started: serves its creates until
  // it and what it started have ended. False where the child set no gate.
  bool serve() {
    if (sock_[1] >= 0) ::close(sock_[1]);
    sock_[1] = -1;
    const int listener = receive_fd(sock_[0]);
    if (listener < 0) return false;
    server_ = std::thread([this, listener] {
      run(listener);
      ::close(listener);
    });
    return true;
  }

 private:
  // One byte, with room for a descriptor beside it.
  struct Message {
    char byte = 'g';
    struct iovec io = {&byte, 1};
    alignas(struct cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr m {};
    Message() {
      m.msg_iov = &io;
      m.msg_iovlen = 1;
      m.msg_control = space;
      m.msg_controllen = sizeof space;
    }
  };

  static bool send_fd(int sock, int fd) {
    Message msg;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg.m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return ::sendmsg(sock, &msg.m, 0) == 1;
  }

  static int receive_fd(int sock) {
    Message msg;
    if (::recvmsg(sock, &msg.m, MSG_CMSG_CLOEXEC) != 1) return -1;
    const struct cmsghdr* c = CMSG_FIRSTHDR(&msg.m);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
  }

  // The path that a held call names, read from the caller's memory.
  static std::string path_of(pid_t pid, unsigned long long at) {
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return "";
    std::string path(4096, '\0');
    const ssize_t n = ::pread(mem, path.data(), path.size(), static_cast<off_t>(at));
    ::close(mem);
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return path.substr(0, path.find('\0'));
  }

  void run(int listener) {
    struct seccomp_notif_sizes sizes {};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
    std::vector<char> req_space(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> resp_space(
        std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    for (;;) {
      struct pollfd p = {listener, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Every process behind the gate has ended.
      if (!(p.revents & POLLIN)) return;
      std::fill(req_space.begin(), req_space.end(), 0);
      auto* req = reinterpret_cast<struct seccomp_notif*>(req_space.data());
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
        if (errno == EINTR || errno == ENOENT) continue;
        return;
      }
      std::string path;
      for (const HeldCall& c : held_)
        if (req->data.nr == c.nr) path = path_of(static_cast<pid_t>(req->pid), req->data.args[c.path_arg]);
      // The path was read from the very call still held.
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &req->id) != 0) continue;
      before_(path);
      std::fill(resp_space.begin(), resp_space.end(), 0);
      auto* resp = reinterpret_cast<struct seccomp_notif_resp*>(resp_space.data());
      resp->id = req->id;
      resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);
    }
  }

  std::function<void(const std::string&)> before_;
  std::vector<HeldCall> held_;
  int sock_[2] = {-1, -1};
  std::thread server_;
};

}  // namespace e2e
