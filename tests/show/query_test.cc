/*
 * Follows request text from its raw form to typed fields: url_decode undoes escapes,
 * parse_query_string builds a QueryMap, read_query chooses the source of the text, and
 * make_request fills a Request. dump flattens a map into one comparable string, and pipe_with
 * supplies the body of a POST.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "show/query.h"

namespace tq::show {
namespace {

using namespace std::string_literals;

TEST(UrlDecode, Table) {
  // Decoding is done once, so fs%25home stops at fs%home. %u with four hex digits becomes UTF-8,
  // 00e9 giving the two bytes c3 a9, and a malformed or cut-off escape stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"a+b", "a b"},
      {"%41%62", "Ab"},
      {"%2b", "+"},
      {"fs%25home", "fs%home"},
      {"%u00e9", "\xc3\xa9"},
      {"%u20AC", "\xe2\x82\xac"},
      {"%u0041", "A"},
      {"%uZZZZ", "%uZZZZ"},
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%00", "\0"s},
      {"..%2F..%2Fetc", "../../etc"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(url_decode(in), want) << in;
}

// Names come in order of first appearance, and the NUL between repeated values shows as a bar:
// b=1&a=2&b=3 gives b=1|3;a=2;.
std::string dump(const QueryMap& m) {
  std::string s;
  for (const auto& n : m.names()) {
    std::string v = *m.lookup(n);
    for (char& c : v)
      if (c == '\0') c = '|';
    s += n + "=" + v + ";";
  }
  return s;
}

TEST(ParseQuery, Table) {
  // Pairs are split before decoding, so a%3Db=c%26d is the name a=b with the value c&d. Text
  // without = becomes keywords, where an escaped + separates words just as a plain one does.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"&&;;", ""},
      {"host=h1&page=load", "host=h1;page=load;"},
      {"host=h1;page=load", "host=h1;page=load;"},
      {"host=a&host=b", "host=a|b;"},
      {"page=&host=x", "page=;host=x;"},
      {"flag", "keywords=flag;"},
      {"two+words%2Bthree", "keywords=two|words|three;"},
      {"a%3Db=c%26d", "a=b=c&d;"},
      {"x=1=2", "x=1=2;"},
      {"Host=h", "Host=h;"},
      {"host=my+box", "host=my box;"},
      {"page=fs%25var", "page=fs%var;"},
      {"b=1&a=2&b=3", "b=1|3;a=2;"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(dump(parse_query_string(in)), want) << in;
}

TEST(QueryMap, SetAndPresent) {
  QueryMap m = parse_query_string("a=&b=0&c=x&d=0&d=0");
  EXPECT_TRUE(m.present("a"));
  EXPECT_FALSE(m.is_set("a"));
  EXPECT_FALSE(m.is_set("b"));
  EXPECT_TRUE(m.is_set("c"));
  EXPECT_TRUE(m.is_set("d"));  // two values joined with NUL
  EXPECT_FALSE(m.present("e"));
  EXPECT_FALSE(m.lookup("e").has_value());
}

int pipe_with(const std::string& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Write from a child so bodies larger than the pipe buffer do not block.
  if (::fork() == 0) {
    ::close(fds[0]);
    std::size_t off = 0;
    while (off < body.size()) {
      ssize_t n = ::write(fds[1], body.data() + off, body.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The caller closes this end. The write end is closed above because a reader told to expect 100
  // bytes, but given 6, would otherwise wait forever for the end of file.
  return fds[0];
}

TEST(ReadQuery, Sources) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string body;
    std::string want;
  };
  // The arguments count when REQUEST_METHOD is absent. A QUERY_STRING of 0 is taken as not set and
  // yields to REDIRECT_QUERY_STRING. The length 11 covers host=h&x=yz exactly; without a length
  // the body is ignored.
  const Case cases[] = {
      {"get", {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "host=a"}}, {}, "", "host=a;"},
      {"head like get", {{"REQUEST_METHOD", "HEAD"}, {"QUERY_STRING", "host=a"}}, {}, "",
       "host=a;"},
      {"redirect when query is 0",
       {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "0"}, {"REDIRECT_QUERY_STRING", "page=p"}},
       {}, "", "page=p;"},
      {"redirect ignored when query set",
       {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1"}, {"REDIRECT_QUERY_STRING", "b=2"}},
       {}, "", "a=1;"},
      {"cgi never reads the command line", {{"REQUEST_METHOD", "GET"}}, {"host=evil"}, "", ""},
      {"other method reads nothing", {{"REQUEST_METHOD", "PUT"}}, {"host=evil"}, "", ""},
      {"post", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "11"}}, {}, "host=h&x=yz", "host=h;x=yz;"},
      {"short post body", {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "100"}}, {}, "host=h",
       "host=h;"},
      {"post without length", {{"REQUEST_METHOD", "POST"}}, {}, "host=h", ""},
      {"multipart",
       {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "200"},
        {"CONTENT_TYPE", "multipart/form-data; boundary=XX"}},
       {}, "--XX\r\nContent-Disposition: form-data; name=\"host\"\r\n\r\nh1\r\n--XX--\r\n",
       "host=h1;"},
      {"command line pairs", {}, {"host=H", "page=load"}, "", "host=H;page=load;"},
      {"command line keywords", {}, {"some.ini"}, "", "keywords=some.ini;"},
      {"command line escapes", {}, {"host=a\\&b", "page=x\\=y"}, "", "host=a&b;page=x=y;"},
  };
  for (const auto& c : cases) {
    MapEnv env(c.env);
    int fd = pipe_with(c.body);
    EXPECT_EQ(dump(read_query(env, c.args, fd)), c.want) << c.name;
    ::close(fd);
  }
}

TEST(ReadQuery, PostBodyIsCutAt64KiB) {
  std::string body = "host=h&pad=" + std::string(100 * 1024, 'a');
  MapEnv env(std::map<std::string, std::string>{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())}});
  int fd = pipe_with(body);
  QueryMap m = read_query(env, {}, fd);
  ::close(fd);
  EXPECT_EQ(*m.lookup("host"), "h");
  // The text host=h&pad= uses 11 bytes of the limit, so at 64 KiB the value keeps 65525 of its
  // 102400 bytes.
  EXPECT_EQ(m.lookup("pad")->size(), kMaxPostBody - 11);
}

TEST(MakeRequest, TypedKeys) {
  // Both 0 and an empty value leave a key present but not set.
  Request r = make_request(parse_query_string("host=h&service=0&page=&graph=a&graph=b"));
  EXPECT_TRUE(r.host.set);
  EXPECT_EQ(r.host.value, "h");
  EXPECT_TRUE(r.service.present);
  EXPECT_FALSE(r.service.set);
  EXPECT_TRUE(r.page.present);
  EXPECT_FALSE(r.page.set);
  EXPECT_TRUE(r.graph.set);
  // The s suffix keeps all three bytes; a plain literal would end at the NUL.
  EXPECT_EQ(r.graph.value, "a\0b"s);
}

}  // namespace
}  // namespace tq::show
