#include "common/protocol/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace brivel::protocol {
namespace {

// What the tray does for an "OpenUrl" entry: the configured address with
// parameters added to its query, which is then written afresh.
std::string AddParameters(std::string_view address, const std::vector<std::pair<std::string, std::string>>& added) {
  auto url = ParseUrl(address);
  if (!url) return "error: " + url.error().Text();
  QueryValues query = url->Query();
  for (const auto& [name, value] : added) query.Add(name, value);
  url->raw_query = EncodeQuery(query);
  return url->String();
}

TEST(UrlBuild, AddedParametersAreSortedWithTheAddressOwnAndReencoded) {
  struct Case {
    std::string address;
    std::vector<std::pair<std::string, std::string>> added;
    std::string want;
  };
  const Case cases[] = {
      {"https://help.example.com/portal?b=2&a=x%20y#top",
       {{"userName", "ACME\\John Smith"}},
       "https://help.example.com/portal?a=x+y&b=2&userName=ACME%5CJohn+Smith#top"},
      // Two parameters land in name order, whatever the order they came in.
      {"https://help.example.com/portal",
       {{"userName", "jo"}, {"endpointID", "3f2a-11"}},
       "https://help.example.com/portal?endpointID=3f2a-11&userName=jo"},
      // A name already in the query gets a second value after the first.
      {"http://h/p?userName=old", {{"userName", "new"}}, "http://h/p?userName=old&userName=new"},
      // Pieces that cannot be read are dropped, the rest kept.
      {"http://h/p?a=1;b=2&c=%zz&d=4", {{"e", "5"}}, "http://h/p?d=4&e=5"},
      // The rest of the address keeps its own escaping and its user part.
      {"https://u:p%40w@h:8443/a%2Fb/%7Ex?q#frag%21", {{"data", "a+b/c=d&e"}},
       "https://u:p%40w@h:8443/a%2Fb/%7Ex?data=a%2Bb%2Fc%3Dd%26e&q=#frag%21"},
      // Values that need every kind of escape.
      {"http://h/", {{"auth", "é ~*'"}}, "http://h/?auth=%C3%A9+~%2A%27"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddParameters(c.address, c.added), c.want) << c.address;
}

TEST(UrlParse, Parts) {
  auto url = ParseUrl("HTTPS://us%3Aer:pa:ss@Host.example:8443/a%2Fb/c d?x=1&y=%zz#f%21");
  ASSERT_TRUE(url) << url.error().Text();
  EXPECT_EQ(url->scheme, "https");
  ASSERT_TRUE(url->user);
  EXPECT_EQ(*url->user, (UserInfo{"us:er", "pa:ss", true}));
  EXPECT_EQ(url->host, "Host.example:8443");
  EXPECT_EQ(url->Hostname(), "Host.example");
  EXPECT_EQ(url->Port(), "8443");
  EXPECT_EQ(url->path, "/a/b/c d");
  EXPECT_EQ(url->raw_path, "/a%2Fb/c d");
  // The blank makes the written path no valid encoding, so it is escaped
  // afresh and "%2F" becomes the "/" it stands for.
  EXPECT_EQ(url->EscapedPath(), "/a/b/c%20d");
  EXPECT_EQ(url->RequestUri(), "/a/b/c%20d?x=1&y=%zz");
  EXPECT_EQ(url->raw_query, "x=1&y=%zz");  // a query is not checked until it is read
  EXPECT_EQ(url->fragment, "f!");
  EXPECT_EQ(url->raw_fragment, "f%21");

  // No scheme: a host name at the front is just the start of a path.
  url = ParseUrl("example.com/a");
  ASSERT_TRUE(url);
  Url want;
  want.path = "example.com/a";
  EXPECT_EQ(*url, want);

  url = ParseUrl("mailto:Someone@Example.com?subject=hi");
  ASSERT_TRUE(url);
  want = Url();
  want.scheme = "mailto";
  want.opaque = "Someone@Example.com";
  want.raw_query = "subject=hi";
  EXPECT_EQ(*url, want);

  url = ParseUrl("http://[fe80::1%25en0]:80/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "[fe80::1%en0]:80");
  EXPECT_EQ(url->Hostname(), "fe80::1%en0");
  EXPECT_EQ(url->Port(), "80");

  url = ParseUrl("http://h");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->RequestUri(), "/");
  EXPECT_EQ(url->Port(), "");
}

TEST(UrlParse, Failures) {
  const std::pair<std::string, std::string> cases[] = {
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://h/a\nb", R"(parse "http://h/a\nb": net/url: invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\x7f": net/url: invalid control character in URL)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/a%4", R"(parse "http://h/a%4": invalid URL escape "%4")"},
      {"http://h/a%", R"(parse "http://h/a%": invalid URL escape "%")"},
      // The fragment is read last, and its error quotes the whole address.
      {"http://h/p?q#%zz", R"(parse "http://h/p?q#%zz": invalid URL escape "%zz")"},
      {"http://h:port/", R"(parse "http://h:port/": invalid port ":port" after host)"},
      {"http://h:80x/", R"(parse "http://h:80x/": invalid port ":80x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://ex ample.com/", R"(parse "http://ex ample.com/": invalid character " " in host name)"},
      // A host may escape only bytes outside ASCII.
      {"http://%41.com/", R"(parse "http://%41.com/": invalid URL escape "%41")"},
      {"http://[fe80::1%25a%2Fb]/", R"(parse "http://[fe80::1%25a%2Fb]/": invalid URL escape "%2F")"},
      {"http://us er@h/", R"(parse "http://us er@h/": net/url: invalid userinfo)"},
      {"http://\xc3\xa9@h/", R"(parse "http://é@h/": net/url: invalid userinfo)"},
      {"http://a%zz@h/", R"(parse "http://a%zz@h/": invalid URL escape "%zz")"},
      {"1http:x", R"(parse "1http:x": first path segment in URL cannot contain colon)"},
      {"a_b:c/d", R"(parse "a_b:c/d": first path segment in URL cannot contain colon)"},
      // Bytes that are not UTF-8 are quoted as escapes.
      {"http://h:\xff/", R"(parse "http://h:\xff/": invalid port ":\xff" after host)"},
  };
  for (const auto& [address, want] : cases) {
    auto url = ParseUrl(address);
    ASSERT_FALSE(url) << address;
    EXPECT_EQ(url.error().Text(), want);
  }
}

TEST(UrlString, ParsedAddressesComeBackAsWritten) {
  const char* cases[] = {
      "https://help.example.com/portal?b=2&a=x%20y#top",
      "http://user:p%40ss@host:8080/a/b?q=1",
      "http://user:@host/",
      "http://user@host",
      "http://host/a%2Fb%2f",
      "http://host/%7Euser/a+b;c,d=e:f@g",
      "http://host/p?q=a%zz+%20",
      "http://host/?",
      "http://host?a?b",
      "http://host/%41",  // a valid escape that need not be one is kept
      "http://host/#'",
      "http://host/#frag!()*:@/?",
      "http://[fe80::1%25en0]:8080/",
      "http://%C3%A9.example/",
      "mailto:john@example.com",
      "urn:isbn:0451450523",
      "file:///C:/x",
      "http:/path/only",
      "//host/p",
      "example.com/a?x#y",
      "/relative/path",
      "./a:b",
      "a/b:c",
      "?q=1",
      "#only",
      "",
      "*",
  };
  for (const char* address : cases) {
    auto url = ParseUrl(address);
    ASSERT_TRUE(url) << address << ": " << url.error().Text();
    EXPECT_EQ(url->String(), address);
  }
}

TEST(UrlString, WritesWhatCannotStandAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTP://Host/", "http://Host/"},  // the scheme's case is not kept, the host's is
      {"http://h/a b?c d#e f", "http://h/a%20b?c d#e%20f"},
      {"http://h/\xc3\xbc", "http://h/%C3%BC"},
      {"http://h\xc3\xa9.example/", "http://h%C3%A9.example/"},
      {"http://h/#", "http://h/"},  // an empty fragment is no fragment
      {"http://", "http:"},         // nor is an empty host a host
  };
  for (const auto& [address, want] : cases) {
    auto url = ParseUrl(address);
    ASSERT_TRUE(url) << address << ": " << url.error().Text();
    EXPECT_EQ(url->String(), want) << address;
  }

  // Built rather than parsed: the parts are escaped for where they stand.
  Url built;
  built.scheme = "http";
  built.user = UserInfo{"a@b", "c:d", true};
  built.host = "h";
  built.path = "p?q";
  EXPECT_EQ(built.String(), "http://a%40b:c%3Ad@h/p%3Fq");
  built = Url();
  built.path = "a:b/c";
  EXPECT_EQ(built.String(), "./a:b/c");
}

TEST(Query, Parse) {
  auto values = [](std::initializer_list<QueryValues::Map::value_type> entries) {
    QueryValues out;
    for (const auto& [name, list] : entries) {
      for (const auto& v : list) out.Add(name, v);
    }
    return out;
  };
  const std::pair<std::string, QueryValues> cases[] = {
      {"", {}},
      {"a=1&b=2&a=3", values({{"a", {"1", "3"}}, {"b", {"2"}}})},
      {"x=a+b%20c%2B", values({{"x", {"a b c+"}}})},
      {"k&=v&&k=", values({{"k", {"", ""}}, {"", {"v"}}})},
      {"a=b=c", values({{"a", {"b=c"}}})},
      {"%C3%A9=%E2%82%AC", values({{"é", {"€"}}})},
  };
  for (const auto& [query, want] : cases) {
    auto got = ParseQuery(query);
    ASSERT_TRUE(got) << query << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << query;
  }

  const std::pair<std::string, std::string> failures[] = {
      {"a=1;b=2", "invalid semicolon separator in query"},
      {"a=%zz", R"(invalid URL escape "%zz")"},
      {"%g1=x", R"(invalid URL escape "%g1")"},
      {"a=%zz&b=%yy", R"(invalid URL escape "%zz")"},
      // A ";" outweighs a bad escape before it.
      {"a=%zz&b;c", "invalid semicolon separator in query"},
  };
  for (const auto& [query, want] : failures) {
    auto got = ParseQuery(query);
    ASSERT_FALSE(got) << query;
    EXPECT_EQ(got.error().Text(), want);
  }
}

TEST(Query, EncodeSortsNamesAndKeepsTheOrderOfValues) {
  QueryValues query;
  EXPECT_EQ(EncodeQuery(query), "");
  query.Add("b", "2");
  query.Add("a b", "x&y");
  query.Add("b", "1");
  query.Add("B", "");
  EXPECT_EQ(EncodeQuery(query), "B=&a+b=x%26y&b=2&b=1");
  query.Set("b", "3");
  query.Remove("B");
  EXPECT_EQ(EncodeQuery(query), "a+b=x%26y&b=3");
  EXPECT_EQ(query.Get("b"), "3");
  EXPECT_EQ(query.Get("missing"), "");

  auto back = ParseQuery(EncodeQuery(query));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, query);
}

TEST(Escape, QueryAndPath) {
  struct Case {
    std::string text;
    std::string query;
    std::string path;
  };
  const Case cases[] = {
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b", "a%20b"},
      {"ACME\\John", "ACME%5CJohn", "ACME%5CJohn"},
      {"/?;,", "%2F%3F%3B%2C", "%2F%3F%3B%2C"},
      {":@&=+$", "%3A%40%26%3D%2B%24", ":@&=+$"},
      {"#%*'!", "%23%25%2A%27%21", "%23%25%2A%27%21"},
      {std::string("\x00\x7f\xff", 3), "%00%7F%FF", "%00%7F%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryEscape(c.text), c.query);
    EXPECT_EQ(PathEscape(c.text), c.path);
    EXPECT_EQ(QueryUnescape(c.query), c.text);
    EXPECT_EQ(PathUnescape(c.path), c.text);
  }
  // "+" is a space only in a query.
  EXPECT_EQ(QueryUnescape("a+b%2b"), "a b+");
  EXPECT_EQ(PathUnescape("a+b%2b"), "a+b+");
  EXPECT_EQ(PathUnescape("%zz").error().Text(), R"(invalid URL escape "%zz")");
}

}  // namespace
}  // namespace brivel::protocol
