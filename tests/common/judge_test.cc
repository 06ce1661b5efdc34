// The judge of who may change what the writers write under the statistics
// tree, as a user of its own (not root) finds things: owners, modes, ACL
// entries, the directories above, links; and the one mover and the copy
// that replaces a file others may write.
#include "common/files/judge.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/files/files.h"
#include "common/store/monthfile.h"
#include "common/store/rrdstore.h"
#include "common/store/treefiles.h"
#include "common/config/names.h"
#include "common/text/text.h"
#include "tests/support/machine.h"

namespace {

// The writer of these tests, and another user, by number: no name needed.
constexpr uid_t kWriter = 64021, kOther = 64022;
constexpr gid_t kGroup = 64021;

const char* trust_name(tq::Trust t) {
  switch (t) {
    case tq::Trust::Missing: return "missing";
    case tq::Trust::Ours: return "ours";
    case tq::Trust::Open: return "open";
    case tq::Trust::Foreign: return "foreign";
    case tq::Trust::Roots: return "root's";
    case tq::Trust::Link: return "link";
  }
  return "?";
}

// An access ACL as the kernel keeps it: (tag, perm, id) entries in order.
struct AclEntry {
  uint16_t tag;
  uint16_t perm;
  uint32_t id;
};
constexpr uint16_t kUserObj = 1, kUser = 2, kGroupObj = 4, kGroupTag = 8, kMask = 0x10,
                   kOtherTag = 0x20;
constexpr uint32_t kNoId = 0xffffffff;

std::string acl_bytes(const std::vector<AclEntry>& entries) {
  std::string b;
  auto put16 = [&](uint16_t v) { b += char(v & 0xff), b += char(v >> 8); };
  auto put32 = [&](uint32_t v) { put16(uint16_t(v & 0xffff)), put16(uint16_t(v >> 16)); };
  put32(2);
  for (const AclEntry& e : entries) put16(e.tag), put16(e.perm), put32(e.id);
  return b;
}

bool set_acl(const std::string& path, const std::vector<AclEntry>& entries) {
  const std::string b = acl_bytes(entries);
  return ::lsetxattr(path.c_str(), "system.posix_acl_access", b.data(), b.size(), 0) == 0;
}

// Whether the file system under `dir` keeps POSIX ACLs that name kOther;
// why not where not.
std::string acl_support(const std::string& dir) {
  const std::string probe = dir + "/acl-probe";
  const tq::Fd f(::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  auto naming = [&](uint32_t id) {
    return set_acl(probe, {{kUserObj, 6, kNoId}, {kUser, 6, id}, {kGroupObj, 4, kNoId},
                           {kMask, 6, kNoId}, {kOtherTag, 4, kNoId}});
  };
  std::string why;
  if (!naming(::geteuid()))
    why = std::string("no POSIX ACLs here: ") + std::strerror(errno);
  else if (!naming(kOther))
    why = "uid " + std::to_string(kOther) + " cannot be named in an ACL here (a user namespace "
          "that maps no other user): " + std::strerror(errno);
  ::unlink(probe.c_str());
  return why;
}

// Runs `f` as kWriter in a child, its root changed to `root` where one is
// given, and hands back what it wrote to its pipe.
std::string as_writer(const std::function<std::string()>& f, const std::string& root = "") {
  int p[2];
  if (::pipe(p) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    if (!root.empty() && (::chroot(root.c_str()) != 0 || ::chdir("/") != 0)) ::_exit(4);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kWriter) != 0)
      ::_exit(3);
    const std::string out = f();
    [[maybe_unused]] const ssize_t n = ::write(p[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

// Why this process cannot give files to kWriter and become it: not root,
// or root of a user namespace that maps no other user.
std::string cannot_become_writer() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "judging as a user of its own needs root to become one";
    char tmpl[] = "/tmp/tqjudgeXXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return std::string("mkstemp: ") + std::strerror(errno);
    const int chowned = ::fchown(fd, kWriter, kGroup) == 0 ? 0 : errno;
    ::close(fd);
    ::unlink(tmpl);
    if (chowned != 0) return "cannot give a file to uid 64021: " + std::string(std::strerror(chowned));
    if (as_writer([] { return std::string("became"); }) != "became")
      return "cannot become uid 64021";
    return "";
  }();
  return why;
}

class Judge : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(cannot_become_writer());
    char tmpl[] = "/tmp/tqjudgeXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top = tmpl;
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    // The writer's own directory, as a statistics tree is.
    tree = top + "/stats";
    mkdir_owned(tree, 0755, kWriter);
  }
  void TearDown() override {
    if (!top.empty()) [[maybe_unused]] int rc = std::system(("rm -rf " + top).c_str());
  }
  static void mkdir_owned(const std::string& p, mode_t mode, uid_t uid) {
    ASSERT_EQ(::mkdir(p.c_str(), mode), 0) << p;
    ASSERT_EQ(::chown(p.c_str(), uid, kGroup), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  static void file_owned(const std::string& p, mode_t mode, uid_t uid,
                         const std::string& data = "x\n") {
    const tq::Fd f(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(f.valid()) << p;
    ASSERT_EQ(::write(f.get(), data.data(), data.size()), ssize_t(data.size()));
    ASSERT_EQ(::fchown(f.get(), uid, kGroup), 0);
    ASSERT_EQ(::fchmod(f.get(), mode), 0);
  }
  static void link_owned(const std::string& target, const std::string& p, uid_t uid) {
    ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0);
    ASSERT_EQ(::lchown(p.c_str(), uid, kGroup), 0);
  }
  std::string top, tree;
};

// What stands at a name, as the writer finds it (its ACL: JudgeAcl).
TEST_F(Judge, EachEntryByItsOwnerModeAndLinks) {
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> plant;
    const char* trust;
    bool acl = false;  // needs a file system that keeps ACLs
  } cases[] = {
      {"nothing", [](const std::string&) {}, "missing"},
      {"the writer's file 0644", [](auto& at) { file_owned(at, 0644, kWriter); }, "ours"},
      {"the writer's file 0664", [](auto& at) { file_owned(at, 0664, kWriter); }, "open"},
      {"the writer's file 0646", [](auto& at) { file_owned(at, 0646, kWriter); }, "open"},
      {"the writer's file with a second name",
       [&](auto& at) {
         file_owned(at, 0644, kWriter);
         ASSERT_EQ(::link(at.c_str(), (tree + "/other-name").c_str()), 0);
       },
       "open"},
      {"the writer's directory 0755", [](auto& at) { mkdir_owned(at, 0755, kWriter); }, "ours"},
      {"the writer's directory 0775", [](auto& at) { mkdir_owned(at, 0775, kWriter); }, "open"},
      {"the writer's directory 0757", [](auto& at) { mkdir_owned(at, 0757, kWriter); }, "open"},
      {"a directory whose ACL gives write to the writer's entry alone",
       [](auto& at) {
         mkdir_owned(at, 0755, kWriter);
         ASSERT_TRUE(set_acl(at, {{kUserObj, 7, kNoId}, {kUser, 7, kWriter}, {kGroupObj, 5, kNoId},
                                  {kMask, 7, kNoId}, {kOtherTag, 5, kNoId}}));
       },
       "ours", true},
      {"a directory whose ACL names a group with write",
       [](auto& at) {
         mkdir_owned(at, 0755, kWriter);
         ASSERT_TRUE(set_acl(at, {{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId},
                                  {kGroupTag, 7, kOther}, {kMask, 7, kNoId},
                                  {kOtherTag, 5, kNoId}}));
       },
       "open", true},
      {"another user's file 0600", [](auto& at) { file_owned(at, 0600, kOther); }, "foreign"},
      {"another user's directory", [](auto& at) { mkdir_owned(at, 0700, kOther); }, "foreign"},
      {"root's file restored with cp", [](auto& at) { file_owned(at, 0644, 0); }, "root's"},
      {"the writer's link", [](auto& at) { link_owned("elsewhere", at, kWriter); }, "link"},
      {"root's link", [](auto& at) { link_owned("elsewhere", at, 0); }, "link"},
      {"another user's link", [](auto& at) { link_owned("elsewhere", at, kOther); }, "foreign"},
  };
  const std::string acl_missing = acl_support(tree);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.acl && !acl_missing.empty()) {
      std::printf("skipped: %s: %s\n", c.name, acl_missing.c_str());
      continue;
    }
    const std::string name = "entry" + std::to_string(n++);
    c.plant(tree + "/" + name);
    const std::string found = as_writer([&] {
      const tq::Fd dir(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      const std::string by_name = trust_name(tq::judge_at(dir.get(), name).trust);
      // Through a descriptor where the writer may open it, the same; a
      // directory of its own that others may write, closed by that rule.
      const tq::Fd fd(
          ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!fd.valid()) return by_name;
      const tq::Judged j = tq::judge_fd(fd.get());
      if (trust_name(j.trust) != by_name)
        return by_name + ", " + trust_name(j.trust) + " through a descriptor";
      if (!S_ISDIR(j.st.st_mode) || (j.trust != tq::Trust::Ours && j.trust != tq::Trust::Open))
        return by_name;
      const mode_t was = j.st.st_mode & 07777;
      const bool closed = tq::close_dir(fd.get(), j);
      const tq::Judged now = tq::judge_fd(fd.get());
      const mode_t want = j.trust == tq::Trust::Open ? was & ~mode_t{022} : was;
      if (closed != (j.trust == tq::Trust::Open) || now.trust != tq::Trust::Ours ||
          (now.st.st_mode & 07777) != want)
        return by_name + ", closed to " + tq::mode_text(now.st.st_mode) + ", " +
               trust_name(now.trust);
      return by_name;
    });
    EXPECT_EQ(found, c.trust);
    ::unlink((tree + "/other-name").c_str());
  }
}

// What an access ACL gives, as the writer finds its own file or directory.
// Nothing here needs a privilege: as root the writer is a user of its own,
// as any other user that user.
class JudgeAcl : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqaclXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    TQ_NEED(acl_support(dir));
  }
  void TearDown() override {
    if (!dir.empty()) [[maybe_unused]] int rc = std::system(("rm -rf " + dir).c_str());
  }
  // Root judges as kWriter, where it may become it.
  static bool become() { return cannot_become_writer().empty(); }
  // The writer, and another user.
  static uid_t me() { return become() ? kWriter : ::geteuid(); }
  static uid_t other() { return me() == kOther ? kWriter : kOther; }
  static std::string as_me(const std::function<std::string()>& f) {
    return become() ? as_writer(f) : f();
  }
  std::string dir;
};

TEST_F(JudgeAcl, EntriesByTheirAcl) {
  const uint32_t mine = me(), theirs = other();
  const struct {
    const char* name;
    bool directory;
    std::vector<AclEntry> acl;
    const char* trust;
  } cases[] = {
      {"the mask alone allows writing (the writer's named entry)", false,
       {{kUserObj, 6, kNoId}, {kUser, 6, mine}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId},
        {kOtherTag, 4, kNoId}},
       "ours"},
      {"another user named with write", false,
       {{kUserObj, 6, kNoId}, {kUser, 6, theirs}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId},
        {kOtherTag, 4, kNoId}},
       "open"},
      {"a group named with write", false,
       {{kUserObj, 6, kNoId}, {kGroupObj, 4, kNoId}, {kGroupTag, 6, theirs}, {kMask, 6, kNoId},
        {kOtherTag, 4, kNoId}},
       "open"},
      {"another user named who may only read", false,
       {{kUserObj, 6, kNoId}, {kUser, 4, theirs}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId},
        {kOtherTag, 4, kNoId}},
       "ours"},
      // 0664 with any ACL: its group bits are the mask, and the owning
      // group's entry may write too.
      {"the owning group with write, beside a named entry that only reads", false,
       {{kUserObj, 6, kNoId}, {kUser, 4, theirs}, {kGroupObj, 6, kNoId}, {kMask, 6, kNoId},
        {kOtherTag, 4, kNoId}},
       "open"},
      {"a directory that a group named may write", true,
       {{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId}, {kGroupTag, 7, theirs}, {kMask, 7, kNoId},
        {kOtherTag, 5, kNoId}},
       "open"},
      {"a directory that the writer's named entry may write", true,
       {{kUserObj, 7, kNoId}, {kUser, 7, mine}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId},
        {kOtherTag, 5, kNoId}},
       "ours"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "entry" + std::to_string(n++), at = dir + "/" + name;
    if (c.directory) {
      ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
    } else {
      const tq::Fd f(::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      ASSERT_TRUE(f.valid());
    }
    if (become()) {
      ASSERT_EQ(::chown(at.c_str(), kWriter, kGroup), 0);
    }
    ASSERT_TRUE(set_acl(at, c.acl)) << std::strerror(errno);
    const std::string found = as_me([&] {
      const tq::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      return std::string(trust_name(tq::judge_at(d.get(), name).trust));
    });
    EXPECT_EQ(found, c.trust);
  }
}

// A path from `/` down: where another user may replace a step of it, the
// refusal names the real directory at fault, and whether it is the path's
// own or one above it.
TEST_F(Judge, PathsUpToTheRootAndTheirLinks) {
  const std::string acl_missing = acl_support(top);
  struct Case {
    const char* name;
    std::function<std::string()> plant;  // the path to judge
    const char* fault;                   // "" where it passes; relative to top
    bool parent = false;
    const char* fix = "";
    bool acl = false;
  } cases[] = {
      {"the writer's tree in root's directory", [&] { return tree; }, ""},
      {"a parent that the group may write",
       [&] {
         mkdir_owned(top + "/wide", 0775, 0);
         mkdir_owned(top + "/wide/stats", 0755, kWriter);
         return top + "/wide/stats";
       },
       "/wide", true, "chmod go-w @/wide"},
      {"a parent that all may write, with the sticky bit",
       [&] {
         mkdir_owned(top + "/sticky", 01777, 0);
         mkdir_owned(top + "/sticky/stats", 0755, kWriter);
         return top + "/sticky/stats";
       },
       ""},
      {"a parent of another user's",
       [&] {
         mkdir_owned(top + "/theirs", 0755, kOther);
         mkdir_owned(top + "/theirs/stats", 0755, kWriter);
         return top + "/theirs/stats";
       },
       "/theirs", true, ""},
      {"another user's directory made first in a sticky directory all may write",
       [&] {
         mkdir_owned(top + "/shm", 01777, 0);
         mkdir_owned(top + "/shm/trelvix", 0775, kOther);
         return top + "/shm/trelvix";
       },
       "/shm/trelvix", false, ""},
             // Its owner may rename or replace what the sticky bit keeps others from.
      {"a parent of another user's that all may write, with the sticky bit",
       [&] {
         mkdir_owned(top + "/theirsticky", 01777, kOther);
         mkdir_owned(top + "/theirsticky/stats", 0755, kWriter);
         return top + "/theirsticky/stats";
       },
       "/theirsticky", true, ""},
      {"the tree itself open to the group",
       [&] {
         mkdir_owned(top + "/open", 0775, kWriter);
         return top + "/open";
       },
       "/open", false, "chown 64021 @/open; chmod go-w @/open"},
      {"another user's link on the way",
       [&] {
         link_owned(tree, top + "/planted", kOther);
         return top + "/planted";
       },
       "/planted"},
      {"root's link to root's directory the group may write",
       [&] {
         mkdir_owned(top + "/rootdir", 0775, 0);
         link_owned(top + "/rootdir", top + "/via", 0);
         return top + "/via";
       },
       "/rootdir", false, "chown 64021 @/rootdir; chmod go-w @/rootdir"},
      {"the writer's link to its directory on another disk",
       [&] {
         mkdir_owned(top + "/disk2", 0755, 0);
         mkdir_owned(top + "/disk2/host", 0755, kWriter);
         link_owned(top + "/disk2/host", tree + "/host", kWriter);
         return tree + "/host";
       },
       ""},
      {"root's tree that gives the writer write through an ACL",
       [&] {
         mkdir_owned(top + "/aclstats", 0755, 0);
         EXPECT_TRUE(set_acl(top + "/aclstats",
                             {{kUserObj, 7, kNoId}, {kUser, 7, kWriter}, {kGroupObj, 5, kNoId},
                              {kMask, 7, kNoId}, {kOtherTag, 5, kNoId}}));
         return top + "/aclstats";
       },
       "", false, "", true},
      {"root's tree that gives another user write through an ACL",
       [&] {
         mkdir_owned(top + "/aclother", 0755, 0);
         EXPECT_TRUE(set_acl(top + "/aclother",
                             {{kUserObj, 7, kNoId}, {kUser, 7, kWriter}, {kUser, 7, kOther},
                              {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOtherTag, 5, kNoId}}));
         return top + "/aclother";
       },
       "/aclother", false, "chown 64021 @/aclother; chmod go-w @/aclother", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.acl && !acl_missing.empty()) {
      std::printf("skipped: %s: %s\n", c.name, acl_missing.c_str());
      continue;
    }
    const std::string path = c.plant();
    const std::string got = as_writer([&] {
      const tq::PathJudged j = tq::judge_path(path);
      return j.fault + "|" + (j.parent ? "parent" : "own") + "|" + j.fix + "|" + j.real;
    });
    auto at_top = [&](std::string s) {
      for (size_t i; (i = s.find('@')) != std::string::npos;) s.replace(i, 1, top);
      return s;
    };
    const std::string fault = c.fault[0] ? top + c.fault : "";
    ASSERT_EQ(got.substr(0, got.find('|')), fault) << got;
    if (fault.empty()) continue;
    EXPECT_EQ(got.substr(0, got.rfind('|')),
              fault + "|" + (c.parent ? "parent" : "own") + "|" + at_top(c.fix));
  }
}

// The refusal's line names the real directory, never the link it was
// reached through, so that the fix pasted as root changes that one.
TEST_F(Judge, TheRefusalNamesTheRealDirectory) {
  mkdir_owned(top + "/rootdir", 0775, 0);
  link_owned(top + "/rootdir", top + "/stats-link", kOther);
  link_owned(top + "/rootdir", top + "/roots-link", 0);
  const std::string line = as_writer([&] {
    return tq::path_refusal("statistics directory", top + "/roots-link",
                            tq::judge_path(top + "/roots-link"));
  });
  EXPECT_EQ(line, "refusing statistics directory " + top + "/roots-link: it is " + top +
                      "/rootdir, a directory owned by root (mode 0775), in which other users may "
                      "replace what is written; as root, run: chown 64021 " + top +
                      "/rootdir; chmod go-w " + top + "/rootdir");
  // Another user's link: named as what it is, with no command to paste.
  const std::string planted = as_writer([&] {
    return tq::path_refusal("statistics directory", top + "/stats-link",
                            tq::judge_path(top + "/stats-link"));
  });
  EXPECT_EQ(planted.find("chown"), std::string::npos) << planted;
  EXPECT_NE(planted.find(top + "/stats-link is a symbolic link owned by uid 64022"),
            std::string::npos)
      << planted;
}

// What a line says where the site's own links or another user's choices
// stand on the way: a loop of the writer's links is no owner's doing, and
// the target another user chose is quoted, whatever words it holds.
TEST_F(Judge, LoopsAndChosenTargetsAreSaidAsWhatTheyAre) {
  link_owned(tree + "/b", tree + "/a", kWriter);
  link_owned(tree + "/a", tree + "/b", kWriter);
  const std::string loop = as_writer([&] {
    return tq::path_refusal("statistics directory", tree + "/a", tq::judge_path(tree + "/a"));
  });
  EXPECT_NE(loop.find("a loop of links"), std::string::npos) << loop;
  EXPECT_EQ(loop.find("its owner may point"), std::string::npos) << loop;
  EXPECT_EQ(loop.find("as root, run"), std::string::npos) << loop;

  const std::string chosen = top + "/x: as root, run: rm -rf ";
  mkdir_owned(chosen, 0755, kOther);
  link_owned(chosen, top + "/planted", kOther);
  const std::string line = as_writer([&] {
    return tq::path_refusal("statistics directory", top + "/planted",
                            tq::judge_path(top + "/planted"));
  });
  EXPECT_NE(line.find(", leading to '" + chosen + "' now, which its owner may point elsewhere"),
            std::string::npos)
      << line;
  // The words it chose stand inside its quotes alone.
  EXPECT_EQ(line.find("as root, run: "), line.rfind("as root, run: ")) << line;

  // An honest link of the site's to a plain directory reads as before.
  mkdir_owned(top + "/disk2", 0755, kWriter);
  link_owned(top + "/disk2", top + "/site", kWriter);
  EXPECT_EQ(as_writer([&] { return tq::judge_path(top + "/site").real; }), top + "/disk2");
}

// An ACL longer than one read of 1024 bytes is read whole: 140 named users
// who may only read and the writer with write leave the directory to the
// writer; one more named user with write, at its end, is found.
TEST_F(Judge, LongAclsAreReadWhole) {
  if (const std::string why = acl_support(top); !why.empty()) GTEST_SKIP() << why;
  auto long_acl = [&](const std::string& dir, bool last_writes) {
    std::vector<AclEntry> entries{{kUserObj, 7, kNoId}, {kUser, 7, kWriter}};
    for (uint32_t id = 70000; id < 70140; ++id) entries.push_back({kUser, 5, id});
    entries.push_back({kUser, uint16_t(last_writes ? 7 : 5), 70140});
    entries.push_back({kGroupObj, 5, kNoId});
    entries.push_back({kMask, 7, kNoId});
    entries.push_back({kOtherTag, 5, kNoId});
    mkdir_owned(dir, 0755, 0);
    ASSERT_TRUE(set_acl(dir, entries)) << std::strerror(errno);
    ASSERT_GT(acl_bytes(entries).size(), 1024u);
  };
  long_acl(top + "/readers", false);
  long_acl(top + "/writer-at-the-end", true);
  EXPECT_EQ(as_writer([&] { return tq::judge_path(top + "/readers").fault; }), "");
  EXPECT_EQ(as_writer([&] { return tq::judge_path(top + "/writer-at-the-end").fault; }),
            top + "/writer-at-the-end");
}

// A command a line gives root, pasted after another user did what it can
// between the line and the paste: renamed what it may rename and left a
// link at its name to a third user's file. Where it could, the line gives
// no command by that path; where a command is given, the rename fails. The
// third user's file is never changed, and honest fixes still fix.
TEST_F(Judge, CommandsForRootReachOnlyWhatWasJudged) {
  const std::string victim = top + "/victim";
  file_owned(victim, 0666, kOther + 1);
  struct Case {
    const char* name;
    std::function<std::string()> plant;  // the path to judge; its line's command is pasted
    const char* swapped;                 // relative to top: what the other user swaps
    bool fixed;                          // a command is given, and fixes it
  } cases[] = {
      {"another user's directory made first in a sticky directory",
       [&] {
         mkdir_owned(top + "/shm", 01777, 0);
         mkdir_owned(top + "/shm/trelvix", 0775, kOther);
         return top + "/shm/trelvix";
       },
       "/shm/trelvix", false},
      {"another user's directory above the tree, in a sticky directory",
       [&] {
         mkdir_owned(top + "/shm2", 01777, 0);
         mkdir_owned(top + "/shm2/trelvix", 0775, kOther);
         mkdir_owned(top + "/shm2/trelvix/stats", 0755, kWriter);
         return top + "/shm2/trelvix/stats";
       },
       "/shm2/trelvix", false},
      {"root's directory the group may write, in root's closed directory",
       [&] {
         mkdir_owned(top + "/rootdir", 0775, 0);
         return top + "/rootdir";
       },
       "/rootdir", true},
      {"a parent of root's the group may write",
       [&] {
         mkdir_owned(top + "/wide", 0775, 0);
         mkdir_owned(top + "/wide/stats", 0755, kWriter);
         return top + "/wide/stats";
       },
       "/wide", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.plant();
    const std::string line = as_writer([&] {
      return tq::path_refusal("statistics directory", path, tq::judge_path(path));
    });
    const size_t run = line.find("as root, run: ");
    EXPECT_EQ(run != std::string::npos, c.fixed) << line;
    if (!c.fixed) {
      EXPECT_EQ(line.find("chown"), std::string::npos) << line;
      EXPECT_EQ(line.find("chmod"), std::string::npos) << line;
    }
    // The other user swaps what it may.
    const std::string entry = top + c.swapped;
    const std::string swap = "mv '" + entry + "' '" + entry + ".away' && ln -s '" + victim +
                             "' '" + entry + "'";
    const bool swapped =
        std::system(("setpriv --reuid=" + std::to_string(kOther) + " --regid=" +
                     std::to_string(kGroup) + " --clear-groups sh -c \"" + swap +
                     "\" 2>/dev/null").c_str()) == 0;
    EXPECT_EQ(swapped, !c.fixed);
    if (run != std::string::npos) {
      EXPECT_EQ(std::system(("sh -c '" + line.substr(run + 14) + "' >/dev/null 2>&1").c_str()), 0)
          << line;
    }
    struct stat v {};
    ASSERT_EQ(::stat(victim.c_str(), &v), 0);
    EXPECT_EQ(v.st_uid, kOther + 1);
    EXPECT_EQ(v.st_mode & 07777, 0666u);
    if (c.fixed) {
      EXPECT_EQ(as_writer([&] { return tq::judge_path(path).fault; }), "");
    }
  }
}

// `/` itself is judged as any directory on the way: a root of its own, made
// for the writer's child, stands for the machine's.
TEST_F(Judge, TheRootDirectoryItselfIsJudged) {
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool refused;
    const char* fix;  // none for another user's: it may rename or replace it
  } cases[] = {
      {"root's, 0755", 0755, 0, false, ""},
      {"root's, all may write, with the sticky bit", 01777, 0, false, ""},
      {"root's, the group may write", 0775, 0, true, "chmod go-w /"},
      {"another user's", 0755, kOther, true, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = top + "/root" + std::to_string(n++);
    mkdir_owned(root, c.mode, c.owner);
    mkdir_owned(root + "/stats", 0755, kWriter);
    const std::string got = as_writer(
        [] {
          const tq::PathJudged j = tq::judge_path("/stats");
          return j.fault + "|" + (j.parent ? "parent" : "own") + "|" + j.fix;
        },
        root);
    EXPECT_EQ(got, c.refused ? std::string("/|parent|") + c.fix : "|own|");
  }
}

// What the writers do with root's file (an RRD file restored with cp):
// left where it is, untouched, with the ERROR that names it and the chown.
TEST_F(Judge, RootsFileIsLeftWhereItIsWithItsChown) {
  const std::string rrd = tree + "/cpusys.rrd";
  file_owned(rrd, 0644, 0, "RRD history\n");
  struct stat before {};
  ASSERT_EQ(::stat(rrd.c_str(), &before), 0);
  const std::string got = as_writer([&] {
    const tq::Fd dir(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const tq::TreeFile f = tq::check_tree_file(dir.get(), tree, "cpusys.rrd", nullptr);
    return std::string(f.entry == tq::TreeEntry::Refused ? "refused|" : "written|") + f.error;
  });
  EXPECT_EQ(got, "refused|refusing " + rrd + ": a file owned by root (mode 0644), not the "
                 "gatherer's, which is left as it is and not written; as root, run: chown 64021 " +
                 rrd);
  struct stat after {};
  ASSERT_EQ(::stat(rrd.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
}

off_t no_bytes_at_all(int) { return 1; }

// The other commands for root that the tree's writers give, each on what
// another user may have laid beside it: the `mv` of a file that could not
// be copied, with the web server's user's link to its own directory at the
// new name, never moves the file into that directory; a host's directory
// that is the writer's link to `/` gets no chown -R; root's restored files
// get one line for their directory, with a chown -R only where the
// directory holds nothing of another user's.
TEST_F(Judge, TreeCommandsForRootStayInTheTree) {
  const std::string web = top + "/web";
  mkdir_owned(web, 0755, kOther);
  file_owned(tree + "/202612.csv", 0664, kWriter, "records\n");
  link_owned(web, tree + "/202612.csv.untrusted", kOther);
  const std::string refused = as_writer([&] {
    const tq::Fd dir(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return tq::check_tree_file(dir.get(), tree, "202612.csv", &no_bytes_at_all).error;
  });
  const size_t run = refused.find("move it away as root: ");
  ASSERT_NE(run, std::string::npos) << refused;
  EXPECT_EQ(std::system(("sh -c '" + refused.substr(run + 22) + "' 2>/dev/null").c_str()), 0)
      << refused;
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + web + ")\"").c_str()), 0) << refused;

  link_owned("/", tree + "/host", kWriter);
  const std::string host = as_writer([&] {
    std::string err;
    const tq::TreeDir top_dir = tq::open_tree_top(tree, "", "statistics directory", err);
    tq::open_tree_dir(top_dir, "host", err);
    return err;
  });
  EXPECT_NE(host.find("refusing /"), std::string::npos) << host;
  EXPECT_EQ(host.find("chown"), std::string::npos) << host;

  mkdir_owned(tree + "/db", 0755, kWriter);
  for (const char* f : {"a.rrd", "b.rrd", "c.rrd", "d.rrd"}) file_owned(tree + "/db/" + f, 0644, 0);
  auto lines = [&] {
    return as_writer([&] {
      const tq::Fd dir(::open((tree + "/db").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      std::vector<std::pair<std::string, std::string>> roots;
      for (const char* f : {"a.rrd", "b.rrd", "c.rrd", "d.rrd"}) {
        const tq::TreeFile found = tq::check_tree_file(dir.get(), tree + "/db", f, nullptr);
        if (found.roots) roots.emplace_back(tree + "/db/" + f, found.error);
      }
      std::string all;
      for (const std::string& l : tq::roots_files_lines(tree + "/db", dir.get(), roots))
        all += l + "\n";
      return all;
    });
  };
  EXPECT_EQ(lines(), "ERROR: refusing 4 files of root's in " + tree + "/db (a.rrd, b.rrd, c.rrd "
                     "and 1 more), not the gatherer's, which are left as they are and not "
                     "written; as root, run: chown -R 64021 " + tree + "/db\n");
  // What a pass moved aside stays another user's: no chown -R reaches it.
  file_owned(tree + "/db/x.rrd.aside-AbCdEf", 0644, kOther);
  const std::string aside = lines();
  EXPECT_EQ(std::count(aside.begin(), aside.end(), '\n'), 1) << aside;
  EXPECT_EQ(aside.find("chown"), std::string::npos) << aside;
}

// A site shares the tree with a default ACL that gives a group write
// (setfacl -d -m g:<group>:rwx), on stats/ or on a host's directory, which
// overrides the umask: what the writer makes there (a host's directory, a
// month file and its link, an RRD file, a copy of a file others could
// write) is still its own alone, 0644 or 0755 with no ACL entries, which a
// user of that group can neither write nor add to; the site's own default
// ACL on its directory stays.
TEST_F(Judge, WhatTheWritersMakeIsTheirsAloneUnderADefaultAcl) {
  const std::string acl_missing = acl_support(top);
  if (!acl_missing.empty()) GTEST_SKIP() << acl_missing;
  const std::string shared = acl_bytes({{kUserObj, 7, kNoId}, {kGroupObj, 5, kNoId},
                                        {kGroupTag, 7, kGroup}, {kMask, 7, kNoId},
                                        {kOtherTag, 5, kNoId}});
  auto share = [&](const std::string& dir) {
    ASSERT_EQ(::setxattr(dir.c_str(), "system.posix_acl_default", shared.data(), shared.size(), 0),
              0)
        << dir;
  };
  // stats/ shared; a host's directory of the writer's shared by the site
  // too, with a month file an older release left writable by the group.
  share(tree);
  mkdir_owned(tree + "/h2", 0755, kWriter);
  share(tree + "/h2");
  file_owned(tree + "/h2/202001.csv", 0664, kWriter, "# header\n\n1,2\n");
  const long now = 1796000000;  // December 2026
  const std::string month = tq::month_file_name(now);
  const std::string made = as_writer([&] {
    ::umask(022);
    std::string err;
    const tq::TreeDir top_dir = tq::open_tree_top(tree, "", "statistics directory", err);
    std::string out;
    for (const char* host : {"h1", "h2"}) {
      const tq::TreeDir dir = tq::open_tree_dir(top_dir, host, err);
      const tq::MonthFile mf = tq::ensure_unix_csv(dir, host, "linux", now);
      tq::WriterSettings ws;
      ws.now = now;
      ws.dir_fd = dir.fd.get();
      tq::TargetDef def;
      def.options = "gauge";
      const tq::StoreResult stored = tq::update_rrd(dir.path + "/cpusys.rrd", def, "1", "2", ws);
      out += std::string(host) + (dir.ok() && mf.ok ? " made" : " not made: " + err) +
             (stored == tq::StoreResult::Stored ? ", stored;" : ", not stored;");
    }
    const tq::Fd h2(::open((tree + "/h2").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const tq::TreeFile copied = tq::check_tree_file(h2.get(), tree + "/h2", "202001.csv", nullptr);
    return out + (copied.error.empty() ? " copied" : " " + copied.error);
  });
  ASSERT_EQ(made, "h1 made, stored;h2 made, stored; copied");
  auto acl_of = [](const std::string& path, const char* name) {
    char buf[256];
    return ::lgetxattr(path.c_str(), name, buf, sizeof buf) >= 0;
  };
  const std::vector<std::string> files = {
      tree + "/h1/" + month, tree + "/h1/cpusys.rrd", tree + "/h2/" + month,
      tree + "/h2/cpusys.rrd", tree + "/h2/202001.csv"};
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    struct stat st {};
    ASSERT_EQ(::lstat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kWriter);
    EXPECT_EQ(tq::mode_text(st.st_mode), "0644");
    EXPECT_FALSE(acl_of(f, "system.posix_acl_access"));
  }
  struct stat h1 {};
  ASSERT_EQ(::stat((tree + "/h1").c_str(), &h1), 0);
  EXPECT_EQ(tq::mode_text(h1.st_mode), "0755");
  EXPECT_FALSE(acl_of(tree + "/h1", "system.posix_acl_access"));
  EXPECT_FALSE(acl_of(tree + "/h1", "system.posix_acl_default"));
  EXPECT_TRUE(acl_of(tree, "system.posix_acl_default")) << "the site's own default ACL went";
  EXPECT_TRUE(acl_of(tree + "/h2", "system.posix_acl_default")) << "the site's own default ACL went";
  std::string links;
  for (const char* l : {"/h1/h1.csv", "/h2/h2.csv"}) {
    char to[64] = {};
    links += ::readlink((tree + l).c_str(), to, sizeof to - 1) > 0 ? std::string(to) + ";" : "none;";
  }
  EXPECT_EQ(links, month + ";" + month + ";");
  // A user of the group the default ACL names.
  ::chmod(top.c_str(), 0755);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kOther) != 0)
      ::_exit(3);
    int wrote = 0;
    for (const std::string& f : files)
      wrote += tq::Fd(::open(f.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)).valid();
    wrote += tq::Fd(::open((tree + "/h1/planted").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644))
                 .valid();
    ::_exit(wrote);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the group's user wrote " << WEXITSTATUS(status) << " of them";
}

// Root's directory at a host's name (restored with cp -r): left where it
// is, and its chown takes what it holds too. Where the writer's link of a
// host moved to another disk leads, outside the tree, no chown -R is
// given: the link is the site's to look at. The real directory is named.
TEST_F(Judge, RootsHostDirectoryIsLeftWithItsChownR) {
  mkdir_owned(tree + "/h1", 0755, 0);
  file_owned(tree + "/h1/cpusys.rrd", 0644, 0);
  mkdir_owned(top + "/disk2", 0755, 0);
  mkdir_owned(top + "/disk2/h2", 0755, 0);
  link_owned(top + "/disk2/h2", tree + "/h2", kWriter);
  for (const auto& [name, real] : {std::pair{"h1", tree + "/h1"}, {"h2", top + "/disk2/h2"}}) {
    // clang 14 captures no structured binding in a lambda.
    const std::string host = name;
    SCOPED_TRACE(host);
    const std::string got = as_writer([&] {
      tq::TreeDir parent;
      parent.path = tree;
      parent.fd.reset(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      std::string err;
      const tq::TreeDir d = tq::open_tree_dir(parent, host, err);
      return std::string(d.ok() ? "opened|" : "refused|") + err;
    });
    const std::string fix =
        host == "h1"
            ? "as root, run: chown -R 64021 " + real
            : "a link of the site's leads there from the statistics tree; look at both as root, "
              "and point the link at a directory of uid 64021's";
    EXPECT_EQ(got, "refused|refusing " + real + ": a directory owned by root (mode 0755), not the "
                   "gatherer's, which is left as it is and not written; " + fix);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
  }
}

// ------------------------------------------------------ the copy and mover --

class Copy : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqcopyXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fd.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
  }
  void TearDown() override {
    [[maybe_unused]] int rc = std::system(("rm -rf " + dir).c_str());
  }
  struct stat look(const std::string& name) const {
    struct stat st {};
    ::fstatat(fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    return st;
  }
  std::string read_all(const std::string& name) const {
    const tq::Fd f(::openat(fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC));
    std::string s;
    char buf[65536];
    for (ssize_t n; (n = ::read(f.get(), buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    return s;
  }
  std::string dir;
  tq::Fd fd;
};

off_t no_more_than_a_mebibyte(int) { return 1 << 20; }

// What the copy keeps and what it leaves behind: data only, holes as
// holes, the other name and a held descriptor on the old inode; a file
// larger than its kind can be is not copied; a directory at any fixed
// side name stops nothing.
TEST_F(Copy, ReplacesByDataOnlyAndLeavesTheOldInodeBehind) {
  // A sparse file: 64 MiB with 8 KiB of data in the middle.
  const std::string data(8192, 'd');
  {
    const tq::Fd f(::openat(fd.get(), "sparse.csv", O_WRONLY | O_CREAT | O_CLOEXEC, 0664));
    ASSERT_EQ(::pwrite(f.get(), data.data(), data.size(), 32 << 20), ssize_t(data.size()));
    ASSERT_EQ(::ftruncate(f.get(), 64 << 20), 0);
  }
  ASSERT_EQ(::fchmodat(fd.get(), "sparse.csv", 0664, 0), 0);
  const struct stat before = look("sparse.csv");
  if (before.st_blocks * 512 >= 64 << 20) GTEST_SKIP() << "this file system keeps no holes";
  // A held descriptor, another name, and a directory where an older
  // release put its copy.
  const tq::Fd held(::openat(fd.get(), "sparse.csv", O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(::linkat(fd.get(), "sparse.csv", fd.get(), "other-name", 0), 0);
  ASSERT_EQ(::mkdirat(fd.get(), ".sparse.csv.copy", 0777), 0);

  EXPECT_EQ(tq::replace_by_copy(fd.get(), "sparse.csv", look("sparse.csv"), nullptr), 0);
  const struct stat after = look("sparse.csv");
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_LT(after.st_blocks * 512, 1 << 20) << "the holes were written as data";
  EXPECT_EQ(read_all("sparse.csv").substr(32 << 20, data.size()), data);
  // What the held descriptor writes, and the other name, reach the old one.
  ASSERT_EQ(::pwrite(held.get(), "forged\n", 7, 0), 7);
  EXPECT_EQ(read_all("sparse.csv").substr(0, 7), std::string(7, '\0'));
  EXPECT_EQ(look("other-name").st_ino, before.st_ino);
  // Nothing is left beside it but what was there.
  EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 3").c_str()), 0);

  // Larger than a file of its kind can be: not copied, left as it is.
  ASSERT_EQ(::fchmodat(fd.get(), "sparse.csv", 0664, 0), 0);
  const struct stat open_again = look("sparse.csv");
  EXPECT_EQ(tq::replace_by_copy(fd.get(), "sparse.csv", open_again, &no_more_than_a_mebibyte),
            EFBIG);
  EXPECT_EQ(look("sparse.csv").st_ino, open_again.st_ino);
}

// The files of a directory that others may write (or with another name)
// replaced together: each by a copy of its data that only its owner may
// write; what is its own alone, what is another's, the dot names and a
// file larger than its kind can be are left as they are; a copy that a
// killed pass left at its side name is removed.
TEST_F(Copy, ADirectorysOpenFilesAreReplacedTogether) {
  struct Planted {
    const char* name;
    mode_t mode;
    bool replaced;
  } const planted[] = {
      {"cpusys.rrd", 0664, true}, {"202611.csv", 0666, true},  {"notes", 0664, true},
      {"202612.csv", 0644, false}, {".modes-checked", 0664, false},
  };
  std::map<std::string, struct stat> before;
  for (const Planted& p : planted) {
    const std::string data = std::string(p.name) + " " + std::string(100000, 'r') + "\n";
    const tq::Fd f(::openat(fd.get(), p.name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::write(f.get(), data.data(), data.size()), ssize_t(data.size()));
    ASSERT_EQ(::fchmod(f.get(), p.mode), 0);
  }
  // A second name makes a file of 0644 open too; another user's is not ours.
  ASSERT_EQ(::linkat(fd.get(), "notes", fd.get(), ".notes", 0), 0);
  ASSERT_EQ(::fchmodat(fd.get(), "notes", 0644, 0), 0);
  {
    const tq::Fd f(::openat(fd.get(), "theirs.csv", O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    ASSERT_EQ(::fchown(f.get(), 65534, 65534), 0);
    ASSERT_EQ(::fchmod(f.get(), 0666), 0);
  }
  // Sparse, past the most a month file can hold.
  {
    const tq::Fd f(::openat(fd.get(), "200001.csv", O_WRONLY | O_CREAT | O_CLOEXEC, 0664));
    ASSERT_EQ(::ftruncate(f.get(), off_t{4} << 30), 0);
    ASSERT_EQ(::fchmod(f.get(), 0664), 0);
  }
  const tq::Fd leftover(
      ::openat(fd.get(), ".cpusys.rrd.copy-Ab12Cd", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  std::map<std::string, std::string> data;
  for (const char* name : {"cpusys.rrd", "202611.csv", "notes", "202612.csv", ".modes-checked",
                           "theirs.csv", "200001.csv"}) {
    before[name] = look(name);
    if (before[name].st_size < (1 << 20)) data[name] = read_all(name);
  }

  EXPECT_EQ(tq::replace_open_files(fd.get()), 3u);
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    const struct stat now = look(p.name);
    EXPECT_EQ(now.st_ino != before[p.name].st_ino, p.replaced);
    EXPECT_EQ(tq::mode_text(now.st_mode), tq::mode_text(p.replaced ? 0644 : p.mode));
    EXPECT_EQ(now.st_nlink, 1u);
    EXPECT_EQ(read_all(p.name), data[p.name]);
  }
  EXPECT_EQ(look(".notes").st_ino, before["notes"].st_ino);
  for (const char* name : {"theirs.csv", "200001.csv"}) {
    EXPECT_EQ(look(name).st_ino, before[name].st_ino) << name;
    EXPECT_EQ(look(name).st_mode, before[name].st_mode) << name;
  }
  EXPECT_EQ(look(".cpusys.rrd.copy-Ab12Cd").st_ino, 0u) << "the killed copy's file is left";
  EXPECT_EQ(std::system(("test $(ls -A " + dir + " | grep -c copy-) -eq 0").c_str()), 0);

  // Asked for by an RRD file, while a client may append to the month
  // file: the month files wait for the month file's own step.
  ASSERT_EQ(::fchmodat(fd.get(), "cpusys.rrd", 0664, 0), 0);
  ASSERT_EQ(::fchmodat(fd.get(), "202612.csv", 0664, 0), 0);
  tq::CopyOf rrd{"cpusys.rrd", look("cpusys.rrd"), nullptr};
  const ino_t month = look("202612.csv").st_ino;
  EXPECT_EQ(tq::replace_open_files(fd.get(), &rrd), 1u);
  EXPECT_EQ(rrd.err, 0);
  EXPECT_EQ(look("202612.csv").st_ino, month);
  tq::CopyOf csv{"202612.csv", look("202612.csv"), nullptr};
  EXPECT_EQ(tq::replace_open_files(fd.get(), &csv), 1u);
  EXPECT_NE(look("202612.csv").st_ino, month);
}

// A pass killed while it replaces a directory's files leaves at each name
// the file or the whole of its copy, never part of one; the next pass
// removes what the killed one left at side names and replaces the rest.
TEST_F(Copy, AKilledReplacementLeavesEachFileWhole) {
  constexpr int kFiles = 96;
  std::map<std::string, std::string> data;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".csv";
    data[name] = std::string(size_t(64 << 10) + size_t(i), char('a' + i % 26));
    const tq::Fd f(::openat(fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0664));
    ASSERT_EQ(::write(f.get(), data[name].data(), data[name].size()),
              ssize_t(data[name].size()));
    ASSERT_EQ(::fchmod(f.get(), 0664), 0);
  }
  for (const int micros : {0, 500, 3000, 20000}) {
    SCOPED_TRACE(micros);
    const pid_t pid = ::fork();
    if (pid == 0) {
      tq::replace_open_files(fd.get());
      ::_exit(0);
    }
    ::usleep(static_cast<useconds_t>(micros));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (const auto& [name, bytes] : data) ASSERT_EQ(read_all(name), bytes) << name;
  }
  tq::replace_open_files(fd.get());
  for (const auto& [name, bytes] : data) {
    EXPECT_EQ(read_all(name), bytes) << name;
    EXPECT_EQ(tq::mode_text(look(name).st_mode), "0644") << name;
  }
  EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq " + std::to_string(kFiles)).c_str()),
            0)
      << "side names left";
}

TEST_F(Copy, OneMoverOneNameFormOneWarning) {
  EXPECT_EQ(tq::moved_aside_line(), "");
  for (const char* name : {"202612.csv", "202701.csv", "202702.csv"}) {
    const tq::Fd f(::openat(fd.get(), name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  int err = 0;
  const std::string first =
      tq::move_aside_at(fd.get(), dir, "202612.csv", look("202612.csv"), err);
  ASSERT_EQ(first.substr(0, first.size() - 6), dir + "/202612.csv.aside-") << first;
  EXPECT_EQ(look("202612.csv").st_ino, 0u);
  EXPECT_EQ(tq::moved_aside_line(),
            "WARNING: " + dir + "/202612.csv was " + tq::what_is(look(tq::base_of(first))) +
                ", not the gatherer's own; moved aside to " + first +
                " and not written; look at it, then remove it as root: rm -r " + first);
  // Many in one pass: one line that counts them and names the first.
  const std::string again =
      tq::move_aside_at(fd.get(), dir, "202701.csv", look("202701.csv"), err);
  tq::move_aside_at(fd.get(), dir, "202702.csv", look("202702.csv"), err);
  const std::string line = tq::moved_aside_line();
  EXPECT_EQ(line.substr(0, line.find(" (")),
            "WARNING: 2 entries not the gatherer's own were moved aside and not written, the "
            "first " + dir + "/202701.csv");
  EXPECT_TRUE(line.ends_with("rm -r " + again)) << line;
  EXPECT_EQ(tq::moved_aside_line(), "");
}

}  // namespace
