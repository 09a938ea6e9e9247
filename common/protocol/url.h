// Web addresses and their query parameters, read and written the way Go's
// net/url does it. The tray builds the addresses its menu entries open by
// adding parameters to a configured address, and the pages that receive
// them were written against what a Go program sends: the same addresses
// accepted and refused, the query re-encoded with its names sorted, spaces
// as "+", and the rest of the address kept as it was written where that
// was a valid encoding.
//
//   auto url = protocol::ParseUrl("https://help.example.com/portal?b=2#top");
//   if (!url) ...;                        // parse "...": why
//   auto query = url->Query();
//   query.Add("userName", "ACME\\John Smith");
//   url->raw_query = protocol::EncodeQuery(query);
//   url->String();  // https://help.example.com/portal?b=2&userName=ACME%5CJohn+Smith#top
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"

namespace brivel::protocol {

// A query's parameters: each name with its values in the order they were
// added. Names iterate in ascending byte order, the order EncodeQuery
// writes them in.
class QueryValues {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // Appends a value to the name's list.
  void Add(const std::string& name, std::string value) { map_[name].push_back(std::move(value)); }
  // The name's list becomes the one value.
  void Set(const std::string& name, std::string value) { map_[name] = {std::move(value)}; }
  // The first value; empty when the name is missing.
  [[nodiscard]] std::string Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const { return map_.find(name) != map_.end(); }
  void Remove(std::string_view name);

  [[nodiscard]] const Map& All() const { return map_; }
  [[nodiscard]] bool Empty() const { return map_.empty(); }

  friend bool operator==(const QueryValues&, const QueryValues&) = default;

 private:
  Map map_;
};

// The user part of an address, decoded.
struct UserInfo {
  std::string username;
  std::string password;
  bool has_password = false;  // "user:@host" has an empty password, "user@host" none

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// An address split into its parts:
//   scheme:opaque?query#fragment
//   scheme://user@host/path?query#fragment
// Decoded parts sit beside the text they were read from where the two can
// differ, so that String() gives back the address as written.
struct Url {
  std::string scheme;  // in lower case
  std::string opaque;  // what follows "scheme:" when that is not "/" or "//"
  std::optional<UserInfo> user;
  std::string host;      // "host" or "host:port", decoded
  std::string path;      // decoded
  std::string raw_path;  // the path as written, when decoding it loses how it was written
  bool omit_host = false;    // "scheme:/path": no "//" to write back
  bool force_query = false;  // the address ends with a "?" and has no query
  std::string raw_query;     // as written, without the "?"
  std::string fragment;      // decoded, without the "#"
  std::string raw_fragment;  // as written, like raw_path

  // The whole address; a parsed address comes back as it was written,
  // except for what writing must change (a scheme in upper case, characters
  // that are not valid in the part they stand in).
  [[nodiscard]] std::string String() const;
  // The path as it goes into the address: raw_path when it is a valid
  // encoding of path, otherwise path escaped.
  [[nodiscard]] std::string EscapedPath() const;
  [[nodiscard]] std::string EscapedFragment() const;
  // The host without the port, and without the brackets of an IPv6 address.
  [[nodiscard]] std::string Hostname() const;
  // The port's digits; empty when the host names none.
  [[nodiscard]] std::string Port() const;
  // What a request line names: the escaped path ("/" when empty) and the query.
  [[nodiscard]] std::string RequestUri() const;
  // The query's parameters. Pieces that cannot be read (a ";" in a
  // parameter, a bad escape) are left out and the rest is kept; ParseQuery
  // says what was wrong.
  [[nodiscard]] QueryValues Query() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// Reads an absolute address ("https://host/path") or a relative one
// ("/path", "example.com/a", which has no scheme and no host). Fails with
// `parse "<address>": <why>` where why is, for example, "missing protocol
// scheme", "net/url: invalid control character in URL",
// `invalid URL escape "%zz"`, `invalid port ":x" after host` or
// "first path segment in URL cannot contain colon".
[[nodiscard]] base::Result<Url> ParseUrl(std::string_view raw);

// Parameters "name=value" separated by "&", each name and value
// query-unescaped. Empty pieces are skipped; a piece without "=" has an
// empty value. A ";" in a piece is refused ("invalid semicolon separator in
// query") rather than read as a separator, as a proxy in front of a page
// may split there and the page not.
[[nodiscard]] base::Result<QueryValues> ParseQuery(std::string_view raw_query);

// "name=value" pairs joined by "&": names in ascending order, each name's
// values in their order, both query-escaped. Empty for no parameters.
[[nodiscard]] std::string EncodeQuery(const QueryValues& values);

// Escapes everything but A-Z a-z 0-9 "-" "_" "." "~"; a space becomes "+".
[[nodiscard]] std::string QueryEscape(std::string_view text);
// The reverse: "%XX" is a byte and "+" a space; a bad escape is an error.
[[nodiscard]] base::Result<std::string> QueryUnescape(std::string_view text);

// Escapes text for one path segment: "/", "?", ";" and "," are escaped, a
// space becomes "%20".
[[nodiscard]] std::string PathEscape(std::string_view text);
// The reverse: "%XX" is a byte, "+" stays "+".
[[nodiscard]] base::Result<std::string> PathUnescape(std::string_view text);

}  // namespace brivel::protocol
