// The judge of who may change what the writers write under the statistics
// tree, as a user of its own (not root) finds things: owners, modes, ACL
// entries, the directories above, links; and the one mover and the copy
// that replaces a file others may write.
#include "common/files/judge.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/files/files.h"
#include "common/store/treefiles.h"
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
      {"another user's file 0600", [](auto& at) { file_owned(at, 0600, kOther); }, "foreign"},
      {"another user's directory", [](auto& at) { mkdir_owned(at, 0700, kOther); }, "foreign"},
      {"root's file restored with cp", [](auto& at) { file_owned(at, 0644, 0); }, "root's"},
      {"the writer's link", [](auto& at) { link_owned("elsewhere", at, kWriter); }, "link"},
      {"root's link", [](auto& at) { link_owned("elsewhere", at, 0); }, "link"},
      {"another user's link", [](auto& at) { link_owned("elsewhere", at, kOther); }, "foreign"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "entry" + std::to_string(n++);
    c.plant(tree + "/" + name);
    const std::string found = as_writer([&] {
      const tq::Fd dir(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      return std::string(trust_name(tq::judge_at(dir.get(), name).trust));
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
       "/theirs", true, "chown root @/theirs; chmod go-w @/theirs"},
      // Its owner may rename or replace what the sticky bit keeps others from.
      {"a parent of another user's that all may write, with the sticky bit",
       [&] {
         mkdir_owned(top + "/theirsticky", 01777, kOther);
         mkdir_owned(top + "/theirsticky/stats", 0755, kWriter);
         return top + "/theirsticky/stats";
       },
       "/theirsticky", true, "chown root @/theirsticky; chmod go-w @/theirsticky"},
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

// `/` itself is judged as any directory on the way: a root of its own, made
// for the writer's child, stands for the machine's.
TEST_F(Judge, TheRootDirectoryItselfIsJudged) {
  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
    const char* fix;  // "" where it passes
  } cases[] = {
      {"root's, 0755", 0755, 0, ""},
      {"root's, all may write, with the sticky bit", 01777, 0, ""},
      {"root's, the group may write", 0775, 0, "chmod go-w /"},
      {"another user's", 0755, kOther, "chown root /; chmod go-w /"},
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
    EXPECT_EQ(got, *c.fix ? std::string("/|parent|") + c.fix : "|own|");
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

// Root's directory at a host's name (restored with cp -r), or where the
// writer's link of a host moved to another disk leads: left where it is,
// and its chown takes what it holds too. The real directory is named.
TEST_F(Judge, RootsHostDirectoryIsLeftWithItsChownR) {
  mkdir_owned(tree + "/h1", 0755, 0);
  file_owned(tree + "/h1/cpusys.rrd", 0644, 0);
  mkdir_owned(top + "/disk2", 0755, 0);
  mkdir_owned(top + "/disk2/h2", 0755, 0);
  link_owned(top + "/disk2/h2", tree + "/h2", kWriter);
  for (const auto& [host, real] : {std::pair{"h1", tree + "/h1"}, {"h2", top + "/disk2/h2"}}) {
    SCOPED_TRACE(host);
    const std::string got = as_writer([&] {
      tq::TreeDir parent;
      parent.path = tree;
      parent.fd.reset(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      std::string err;
      const tq::TreeDir d = tq::open_tree_dir(parent, host, err);
      return std::string(d.ok() ? "opened|" : "refused|") + err;
    });
    EXPECT_EQ(got, "refused|refusing " + real + ": a directory owned by root (mode 0755), not the "
                   "gatherer's, which is left as it is and not written; as root, run: chown -R "
                   "64021 " + real);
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
