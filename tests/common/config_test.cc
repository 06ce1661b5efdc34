/*
 * Checks how ini text becomes configuration values, and how those values turn into switches, hash
 * entries, host and service lists and command prefixes. Text goes through parse_config_text,
 * directly for files that must be rejected and through must_parse elsewhere, and the resulting
 * Config is then queried or handed to scan_sections. Two tables of rows each drive one
 * parameterized body, so a new syntax case is a new row. The last test reads the example file from
 * disk instead and follows its Config through read_host_settings to remote_prefix. Each test
 * builds its own data, so none depends on the order they run in.
 */
#include "common/config/config.h"

#include <gtest/gtest.h>

#include "common/config/hostsettings.h"
#include "common/proc/remote.h"

using tq::parse_config_text;

namespace {

// Uses EXPECT rather than ASSERT because a fatal assertion needs a void function. After a failed
// parse the caller therefore goes on with an empty Config, and its own checks may fail as well.
tq::Config must_parse(const std::string& text) {
  // This name comes back in the message that ScanUndefinedHost expects, so the two have to change
  // together.
  auto r = parse_config_text(text, "t.ini");
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_TRUE(r.config.has_value());
  return r.config.value_or(tq::Config{});
}

// One row: look up section and key in the parsed text. With present false, single and list are not
// looked at; with a non-empty list, single is not. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct ValueCase {
  const char* name;
  std::string text;
  std::string section, key;
  bool present;
  std::string single;
  std::vector<std::string> list;  // non-empty: expect a list value
};

class ReaderValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ReaderValues, GivesTheValue) {
  const auto& c = GetParam();
  tq::Config cfg = must_parse(c.text);
  const tq::Value* v = cfg.lookup(c.section, c.key);
  // Stops on a mismatch in either direction, so a null v gets past this line only in rows that
  // expect the key to be absent.
  ASSERT_EQ(v != nullptr, c.present);
  if (!v) return;
  if (!c.list.empty()) {
    ASSERT_TRUE(v->is_list);
    EXPECT_EQ(v->list, c.list);
  } else {
    EXPECT_FALSE(v->is_list);
    EXPECT_EQ(v->text, c.single);
  }
}

// A continuation drops the backslash and line end but keeps the next line's indent, hence two
// blanks in "/,  /var". The heredoc marker is taken with its blank: after "<< EOT" the line "EOT"
// is still data and only " EOT" ends it. When adding rows, mind that a hex escape swallows every
// hex digit after it: "\x15k" works, but a key starting with a to f would need a split literal.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReaderValues,
    ::testing::Values(
        ValueCase{"spaces_around_eq", "[h]\nkey = value\n", "h", "key", true, "value", {}},
        ValueCase{"no_spaces", "[h]\nkey=value\n", "h", "key", true, "value", {}},
        ValueCase{"further_eq", "[h]\nkey = a = b\n", "h", "key", true, "a = b", {}},
        ValueCase{"inner_blank_key", "[h]\nmy key = 1\n", "h", "my key", true, "1", {}},
        ValueCase{"trailing_blanks_kept", "[h]\nostype = linux \n", "h", "ostype", true,
                  "linux ", {}},
        ValueCase{"hash_in_value", "[h]\nactive = no  # off\n", "h", "active", true,
                  "no  # off", {}},
        ValueCase{"header_blanks", "[ web01 ]\nk=1\n", "web01", "k", true, "1", {}},
        ValueCase{"crlf", "[h]\r\nk = v\r\n", "h", "k", true, "v", {}},
        ValueCase{"cr_alone", "[h]\rk = v\r", "h", "k", true, "v", {}},
        ValueCase{"byte_0x15_ends_line", "[h]\x15k = v\x15", "h", "k", true, "v", {}},
        ValueCase{"bom", "\xEF\xBB\xBF[h]\nk = v\n", "h", "k", true, "v", {}},
        ValueCase{"continuation", "[h]\nfss = /,\\\n  /var\n", "h", "fss", true, "/,  /var", {}},
        ValueCase{"backslash_at_eof", "[h]\nk = v\\", "h", "k", true, "v", {}},
        ValueCase{"default_fallback", "[:default:]\nk = d\n[h]\n", "h", "k", true, "d", {}},
        ValueCase{"absent_section_falls_back", "[:default:]\nk = d\n", "nosuch", "k", true, "d",
                  {}},
        ValueCase{"own_empty_wins", "[:default:]\nremsh = ssh\n[h]\nremsh =\n", "h", "remsh",
                  true, "", {}},
        ValueCase{"case_sensitive_keys", "[h]\nENV = a=1\n", "h", "env", false, "", {}},
        ValueCase{"comment_lines", "# c\n; c\n[h]\n  # x = 1\nk=1\n", "h", "# x", false, "", {}},
        ValueCase{"repeated_key_list", "[h]\nENV = PATH=/bin\nENV = DLC=/usr/dlc\n", "h", "ENV",
                  true, "", {"PATH=/bin", "DLC=/usr/dlc"}},
        ValueCase{"repeated_header_merges", "[h]\nk = 1\n[x]\n[h]\nk = 2\n", "h", "k", true, "",
                  {"1", "2"}},
        ValueCase{"heredoc", "[h]\nENV = <<EOT\nPATH=/bin\n\n#LANG=C\nEOT\n", "h", "ENV", true,
                  "", {"PATH=/bin", "", "#LANG=C"}},
        ValueCase{"heredoc_marker_with_blank", "[h]\nENV = << EOT\na\nEOT\n EOT\n", "h", "ENV",
                  true, "", {"a", "EOT"}}),
    [](const auto& info) { return info.param.name; });

// The message is compared in full, tabs and line breaks included. An empty first_error demands
// that no error at all is reported, which is how files without a config but also without a
// complaint are told from mal-formed ones.
struct RejectCase {
  const char* name;
  std::string text;
  bool has_config;
  std::string first_error;  // "" when none expected
};

class ReaderRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ReaderRejects, Rejects) {
  const auto& c = GetParam();
  auto r = parse_config_text(c.text, "t.ini");
  EXPECT_EQ(r.config.has_value(), c.has_config);
  if (c.first_error.empty()) {
    EXPECT_TRUE(r.errors.empty());
  } else {
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0], c.first_error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReaderRejects,
    ::testing::Values(
        RejectCase{"empty_file", "", false, ""},
        RejectCase{"comments_only", "# a\n; b\n", false, ""},
        RejectCase{"key_first", "key = value\n[h]\n", false, ""},
        RejectCase{"header_with_comment", "[web01] ; main\n", false,
                   "Line 1 in file t.ini is mal-formed:\n\t[web01] ; main"},
        RejectCase{"no_eq", "[h]\n\njunk\n", false, "Line 3 in file t.ini is mal-formed:\n\tjunk"},
        RejectCase{"empty_key", "[h]\n= x\n", false, "Line 2 in file t.ini is mal-formed:\n\t= x"},
        RejectCase{"empty_brackets", "[h]\n[  ]\n", false,
                   "Line 2 in file t.ini is mal-formed:\n\t[  ]"},
        RejectCase{"heredoc_no_end", "[h]\nENV = <<EOT\nPATH=/bin\n", false,
                   "2: no end marker (\"EOT\") found"}),
    [](const auto& info) { return info.param.name; });

// The whole value has to match, ignoring case and surrounding blanks: "Off  " and " NOT" switch
// off, "nope" and "disable d" do not. Since the reader keeps a trailing # as part of the value,
// "no  # off" leaves the entry on.
TEST(Config, DisabledValues) {
  struct {
    const char* value;
    bool disabled;
  } cases[] = {{"no", true},   {"Off  ", true},  {"0", true},      {" NOT", true},
               {"false", true}, {"Disabled", true}, {"-", true},    {"nope", false},
               {"", false},    {"no  # off", false}, {"yes", false}, {"disable d", false}};
  for (const auto& c : cases) {
    // Host and service get the same word under their own keys, active and dbactive, so both must
    // follow the same rule.
    tq::Config cfg = must_parse(std::string("[h]\nactive = ") + c.value + "\n[h:1]\ndbactive = " +
                                c.value + "\n");
    EXPECT_EQ(cfg.disabled("h"), c.disabled) << c.value;
    EXPECT_EQ(cfg.disabled("h:1"), c.disabled) << c.value;
  }
}

TEST(Config, DisabledUsesDbactiveForServicesAndListIsOn) {
  tq::Config cfg = must_parse("[h]\nactive = no\n[h:1]\n[g]\nactive = no\nactive = no\n");
  EXPECT_TRUE(cfg.disabled("h"));
  EXPECT_FALSE(cfg.disabled("h:1"));  // the host's active is not dbactive
  EXPECT_FALSE(cfg.disabled("g"));    // a list value is switched on
  // [h] has no active of its own, so the one in :default: decides.
  tq::Config d = must_parse("[:default:]\nactive = no\n[h]\n");
  EXPECT_TRUE(d.disabled("h"));
}

// Each entry is split at its first "=". The name loses blanks on both sides, the value only its
// leading ones, so " X = a=b  " gives X the value "a=b  ". Entries without "=" or without a name
// are dropped, while "E=" stays with an empty value.
TEST(Config, HashEntries) {
  tq::Config cfg = must_parse(
      "[:default:]\nENV = <<EOT\nPATH=/bin:/usr/bin\n\n#LANG=C\n=x\nnovalue\n X = a=b  \nE=\nEOT\n"
      "[h]\nENV = A=1\nENV = A=2\n[one]\nENV = A=1 B=2\n");
  auto d = cfg.hash(":default:", "ENV");
  std::map<std::string, std::string> want{
      {"PATH", "/bin:/usr/bin"}, {"#LANG", "C"}, {"X", "a=b  "}, {"E", ""}};
  EXPECT_EQ(d, want);
  // The later A replaces the earlier one. PATH is missing because a section's own ENV replaces
  // that of :default: as a whole instead of adding to it.
  EXPECT_EQ(cfg.hash("h", "ENV"), (std::map<std::string, std::string>{{"A", "2"}}));
  // One line is one entry: blanks do not separate pairs, so B=2 ends up in A's value.
  EXPECT_EQ(cfg.hash("one", "ENV"), (std::map<std::string, std::string>{{"A", "1 B=2"}}));
  EXPECT_EQ(cfg.hash("nosuch", "ENV"), d);  // absent section: :default:
  EXPECT_TRUE(cfg.hash("h", "MAIL").empty());
}

// Both "0" and an empty value count as not set, so get_or gives its fallback even though lookup
// finds the empty entry. Commas do not split: ifs has two elements, the second being "eth1, eth2".
TEST(Config, SetRuleAndListAsSingleText) {
  tq::Config cfg = must_parse("[h]\ninterval = 0\nremsh =\nifs = eth0\nifs = eth1, eth2\n");
  EXPECT_FALSE(cfg.is_set("h", "interval"));
  EXPECT_FALSE(cfg.is_set("h", "remsh"));
  EXPECT_EQ(cfg.get_or("h", "remsh", "rsh"), "rsh");
  EXPECT_EQ(cfg.get("h", "ifs"), "eth1, eth2");  // last element
  EXPECT_EQ(cfg.joined("h", "ifs"), "eth0 eth1, eth2");
}

// Names sort as text by byte: capitals come before small letters, "a10" before "a2" and "10000"
// before "2500". The sections with colons at both ends and the three-part [a2:2500:x] appear
// neither among these results nor as invalid.
TEST(Config, ScanOrdersHostsAndServices) {
  tq::Config cfg = must_parse(
      "[b]\n[B]\n[a10]\n[a2]\n[a2:2500]\n[a2:10000]\n[a2:2500:x]\n[:system:]\n[:graph:]\n"
      "[bad host]\n[../x]\n");
  tq::Scan s = tq::scan_sections(cfg);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.hosts, (std::vector<std::string>{"B", "a10", "a2", "b"}));
  EXPECT_EQ(s.services["a2"], (std::vector<std::string>{"10000", "2500"}));
  EXPECT_EQ(s.invalid, (std::vector<std::string>{"../x", "bad host"}));
}

// Host names are matched with case, so [Web01] does not define the host that web01:2500 needs.
TEST(Config, ScanUndefinedHost) {
  tq::Config cfg = must_parse("[Web01]\n[web01:2500]\n");
  EXPECT_EQ(tq::scan_sections(cfg).error, "t.ini: [web01:2500]: host web01 is not yet defined");
}

// Reads the longest number at the start, with sign, fraction and exponent, and gives 0 where there
// is none. A unit is cut off, not applied: "1.5G" is 1.5.
TEST(Config, LeadingNumber) {
  struct {
    const char* text;
    double value;
  } cases[] = {{"12abc", 12}, {"1.5G", 1.5}, {"-", 0}, {"abc", 0}, {" 3s", 3},
               {"2.5", 2.5}, {"-1", -1},     {"", 0},  {"1e3x", 1000}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(tq::leading_number(c.text), c.value) << c.text;
}

}  // namespace

namespace {

// The installed example reads without a complaint, and its keys mean what
// its comments say.
TEST(ExampleConfiguration, ReadsCleanlyAndBuildsItsPrefixes) {
  auto r = tq::read_config_file(std::string(TQ_SOURCE_DIR) + "/examples/trelvix.ini");
  // The message is evaluated only when the assertion fails, which is when errors[0] exists.
  ASSERT_TRUE(r.errors.empty()) << r.errors[0];
  ASSERT_TRUE(r.config.has_value());
  const tq::Config& cfg = *r.config;
  auto scan = tq::scan_sections(cfg);
  EXPECT_EQ(scan.error, "");
  EXPECT_TRUE(scan.invalid.empty());
  // These lists are exact, so a host or service added to the example file has to be added here
  // too.
  EXPECT_EQ(scan.hosts, (std::vector<std::string>{"db1", "localhost"}));
  EXPECT_EQ(scan.services["db1"], std::vector<std::string>{"sports2000"});
  EXPECT_FALSE(cfg.disabled("db1:sports2000"));
  EXPECT_EQ(cfg.hash("db1", "ENV").count("PATH"), 1u);  // through :default:
  EXPECT_EQ(cfg.hash("db1:sports2000", "ENV").at("DLC"), "/usr/dlc");
  const tq::HostSettings db1 = tq::read_host_settings(cfg, "db1");
  // The callback's answer is fixed here: false for db1, and true in the localhost call below,
  // which expects a local prefix.
  auto remote = tq::remote_prefix(db1.remsh, db1.remuser, "db1", db1.remenv, [] { return false; });
  ASSERT_TRUE(remote.ok()) << remote.error;
  // The order matters to ssh: options go before the destination, and what follows it is run on the
  // remote side, so TZ=UTC has to come last.
  EXPECT_EQ(remote.prefix.words,
            (std::vector<std::string>{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=10",
                                      "monitor@db1", "TZ=UTC"}));
  const tq::HostSettings here = tq::read_host_settings(cfg, "localhost");
  auto local = tq::remote_prefix(here.remsh, here.remuser, "localhost", here.remenv,
                                 [] { return true; });
  ASSERT_TRUE(local.ok());
  EXPECT_TRUE(local.prefix.local());
}

}  // namespace
