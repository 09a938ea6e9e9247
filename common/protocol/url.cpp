#include "common/protocol/url.h"

#include <optional>
#include <utility>

#include "common/base/format.h"
#include "common/protocol/hex.h"

namespace brivel::protocol {

namespace {

using base::Error;
using base::Fail;
using base::Format;
using base::Result;

// Which part of an address a piece of text stands in: each part leaves a
// different set of characters unescaped.
enum class Part { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Reads one UTF-8 sequence at the front of `text`; nullopt for a byte that
// does not start a well-formed one (overlong forms and surrogates included).
struct Rune {
  char32_t value;
  std::size_t bytes;
};
std::optional<Rune> DecodeRune(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return Rune{lead, 1};
  std::size_t bytes = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xe0) == 0xc0) {
    bytes = 2, value = lead & 0x1f, least = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    bytes = 3, value = lead & 0x0f, least = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    bytes = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < bytes) return std::nullopt;
  for (std::size_t i = 1; i < bytes; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (c & 0x3f);
  }
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return Rune{value, bytes};
}

// A text in double quotes as Go's %q writes it, which is how the pages'
// authors know these messages: printable characters as they are, the
// rest as escapes. Non-ASCII characters count as printable except the C1
// controls.
std::string GoQuote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [&](std::string& out, char32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 15];
  };
  std::string out = "\"";
  while (!text.empty()) {
    const auto rune = DecodeRune(text);
    if (!rune) {
      out += "\\x";
      hex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t r = rune->value;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7f) {
          out += "\\x";
          hex(out, r, 2);
        } else if (r >= 0x80 && r < 0xa0) {
          out += "\\u";
          hex(out, r, 4);
        } else {
          out += text.substr(0, rune->bytes);
        }
    }
    text.remove_prefix(rune->bytes);
  }
  out += '"';
  return out;
}

Error EscapeError(std::string_view escape) { return Error("invalid URL escape " + GoQuote(escape)); }

bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlnum(c)) return false;
  if (part == Part::kHost || part == Part::kZone) {
    // Sub-delimiters may stand in a host name; ":" and the brackets belong
    // to the port and to IPv6 literals, which we keep in the host. "<", ">"
    // and '"' are left alone because a host may not escape ASCII, so
    // escaping them would make an address that does not read back.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (part) {
        // The path is handled as a whole, so its separators stay; only "?"
        // would end it.
        case Part::kPath: return c == '?';
        case Part::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        // ":" separates the user from the password, "@" ends the user part.
        case Part::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::kQueryComponent: return true;
        // The fragment is the rest of the address: nothing in it can end it.
        case Part::kFragment: return false;
        default: return true;
      }
    default:
      break;
  }
  // Sub-delimiters other than the single quote may stay in a fragment; the
  // quote is escaped because pages have long seen it escaped.
  if (part == Part::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  return true;
}

std::string Escape(std::string_view text, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, part)) {
      out += ch;
    } else if (c == ' ' && part == Part::kQueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::string> Unescape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '%') {
      const std::string_view escape = text.substr(i, 3);
      if (escape.size() < 3 || HexValue(escape[1]) < 0 || HexValue(escape[2]) < 0) return Fail(EscapeError(escape));
      const auto byte = static_cast<unsigned char>(HexValue(escape[1]) * 16 + HexValue(escape[2]));
      // A host may escape only non-ASCII bytes, and "%25": the percent sign
      // that introduces an IPv6 zone. A zone may escape what a host name
      // could hold anyway, and the blanks Windows puts in adapter names.
      if (part == Part::kHost && byte < 0x80 && escape != "%25") return Fail(EscapeError(escape));
      if (part == Part::kZone && escape != "%25" && byte != ' ' && ShouldEscape(byte, Part::kHost)) {
        return Fail(EscapeError(escape));
      }
      out += static_cast<char>(byte);
      i += 2;
    } else if (ch == '+') {
      out += part == Part::kQueryComponent ? ' ' : '+';
    } else {
      const auto c = static_cast<unsigned char>(ch);
      if ((part == Part::kHost || part == Part::kZone) && c < 0x80 && ShouldEscape(c, part)) {
        return Fail("invalid character " + GoQuote(text.substr(i, 1)) + " in host name");
      }
      out += ch;
    }
  }
  return out;
}

// Whether `text` may go into the address as it is: every character either
// needs no escape in `part`, is an escape, or is one that browsers leave
// alone there.
bool IsValidEncoding(std::string_view text, Part part) {
  for (const char ch : text) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), part)) return false;
    }
  }
  return true;
}

// Whether a part is written as it was read: it still says the same, so
// the address keeps its own escaping ("%2F" in a path is not "/").
bool KeepsRaw(const std::string& raw, const std::string& decoded, Part part) {
  if (raw.empty() || !IsValidEncoding(raw, part)) return false;
  auto again = Unescape(raw, part);
  return again && *again == decoded;
}

// Decodes `text` into `decoded`, and keeps it in `raw` only when escaping
// the decoded value would not write it the same way.
Result<void> SetDecoded(std::string_view text, Part part, std::string& decoded, std::string& raw) {
  auto value = Unescape(text, part);
  if (!value) return Fail(value.error());
  decoded = std::move(*value);
  raw = Escape(decoded, part) == text ? std::string() : std::string(text);
  return {};
}

// ":" followed by digits, or nothing. The number is not checked further.
bool IsOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    // An IPv6 literal, maybe with a zone: "[fe80::1%25en0]:80".
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view port = host.substr(close + 1);
    if (!IsOptionalPort(port)) return Fail("invalid port " + GoQuote(port) + " after host");
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto address = Unescape(host.substr(0, zone), Part::kHost);
      if (!address) return Fail(address.error());
      auto zone_name = Unescape(host.substr(zone, close - zone), Part::kZone);
      if (!zone_name) return Fail(zone_name.error());
      auto rest = Unescape(host.substr(close), Part::kHost);
      if (!rest) return Fail(rest.error());
      return *address + *zone_name + *rest;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!IsOptionalPort(port)) return Fail("invalid port " + GoQuote(port) + " after host");
  }
  return Unescape(host, Part::kHost);
}

bool IsUserInfoChar(char c) {
  if (IsAlnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
      return true;
    default:
      return false;
  }
}

Result<void> ParseAuthority(std::string_view authority, Url& url) {
  // The last "@" ends the user part: a password may hold one unescaped.
  const std::size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  url.host = std::move(*host);
  if (at == std::string_view::npos) return {};

  const std::string_view text = authority.substr(0, at);
  for (const char c : text) {
    if (!IsUserInfoChar(c)) return Fail("net/url: invalid userinfo");
  }
  const std::size_t colon = text.find(':');
  UserInfo user;
  auto name = Unescape(text.substr(0, colon), Part::kUserPassword);
  if (!name) return Fail(name.error());
  user.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto password = Unescape(text.substr(colon + 1), Part::kUserPassword);
    if (!password) return Fail(password.error());
    user.password = std::move(*password);
    user.has_password = true;
  }
  url.user = std::move(user);
  return {};
}

// The scheme and what follows its ":"; no scheme when the text does not
// start with a valid one.
Result<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return std::pair(raw.substr(0, i), raw.substr(i + 1));
    }
    break;
  }
  return std::pair(std::string_view(), raw);
}

// Everything but the fragment.
Result<Url> ParseReference(std::string_view raw) {
  for (const char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Fail("net/url: invalid control character in URL");
  }
  Url url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  auto split = SplitScheme(raw);
  if (!split) return Fail(split.error());
  auto [scheme, rest] = *split;
  for (const char c : scheme) url.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;

  const std::size_t question = rest.find('?');
  // "?" at the end with no other before it: an empty query that String()
  // must write back.
  if (question != std::string_view::npos && question + 1 == rest.size()) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (question != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      // "mailto:someone@example.com": nothing in it is ours to read.
      url.opaque = std::string(rest);
      return url;
    }
    // "cache_object:foo/bar" is no relative path but a scheme we could not
    // read; refuse it rather than guess.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (auto parsed = ParseAuthority(authority, url); !parsed) return Fail(parsed.error());
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omit_host = true;
  }

  if (auto parsed = SetDecoded(rest, Part::kPath, url.path, url.raw_path); !parsed) return Fail(parsed.error());
  return url;
}

// Reads the pairs of a query into `values`, skipping bad ones. The error
// says what was skipped: a ";" above all, as it means the whole query was
// written for other readers; otherwise the first bad escape.
std::optional<Error> ParseQueryInto(std::string_view query, QueryValues& values) {
  std::optional<Error> error;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      error = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    auto name = QueryUnescape(pair.substr(0, equals));
    auto value = QueryUnescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!name || !value) {
      if (!error) error = name ? value.error() : name.error();
      continue;
    }
    values.Add(*name, std::move(*value));
  }
  return error;
}

}  // namespace

std::string QueryValues::Get(std::string_view name) const {
  const auto it = map_.find(name);
  return it == map_.end() || it->second.empty() ? std::string() : it->second.front();
}

void QueryValues::Remove(std::string_view name) {
  if (const auto it = map_.find(name); it != map_.end()) map_.erase(it);
}

std::string Url::EscapedPath() const {
  if (KeepsRaw(raw_path, path, Part::kPath)) return raw_path;
  if (path == "*") return "*";  // the target of "OPTIONS *", not a file named "*"
  return Escape(path, Part::kPath);
}

std::string Url::EscapedFragment() const {
  return KeepsRaw(raw_fragment, fragment, Part::kFragment) ? raw_fragment : Escape(fragment, Part::kFragment);
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if ((!scheme.empty() || !host.empty() || user) && !(omit_host && host.empty() && !user)) {
      if (!host.empty() || !path.empty() || user) out += "//";
      if (user) {
        out += Escape(user->username, Part::kUserPassword);
        if (user->has_password) out += ":" + Escape(user->password, Part::kUserPassword);
        out += '@';
      }
      out += Escape(host, Part::kHost);
    }
    const std::string escaped_path = EscapedPath();
    if (!escaped_path.empty() && escaped_path[0] != '/' && !host.empty()) out += '/';
    // A relative path whose first segment holds a ":" would read back as a
    // scheme; "./" keeps it a path.
    if (out.empty() && escaped_path.substr(0, escaped_path.find('/')).find(':') != std::string::npos) out += "./";
    out += escaped_path;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

namespace {

// Host and port apart; the port only when it is all digits.
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view host_port) {
  std::string_view host = host_port;
  std::string_view port;
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && IsOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

}  // namespace

std::string Url::Hostname() const { return std::string(SplitHostPort(host).first); }

std::string Url::Port() const { return std::string(SplitHostPort(host).second); }

std::string Url::RequestUri() const {
  std::string out = opaque;
  if (out.empty()) {
    out = EscapedPath();
    if (out.empty()) out = "/";
  } else if (out.starts_with("//")) {
    out = scheme + ":" + out;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  return out;
}

QueryValues Url::Query() const {
  QueryValues values;
  (void)ParseQueryInto(raw_query, values);
  return values;
}

Result<Url> ParseUrl(std::string_view raw) {
  const std::size_t hash = raw.find('#');
  const std::string_view reference = raw.substr(0, hash);
  auto url = ParseReference(reference);
  if (!url) return Fail("parse " + GoQuote(reference), url.error());
  if (hash == std::string_view::npos) return url;
  const std::string_view fragment = raw.substr(hash + 1);
  if (auto parsed = SetDecoded(fragment, Part::kFragment, url->fragment, url->raw_fragment); !parsed) {
    return Fail("parse " + GoQuote(raw), parsed.error());
  }
  return url;
}

Result<QueryValues> ParseQuery(std::string_view raw_query) {
  QueryValues values;
  if (auto error = ParseQueryInto(raw_query, values)) return Fail(std::move(*error));
  return values;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, list] : values.All()) {
    const std::string escaped_name = QueryEscape(name);
    for (const std::string& value : list) {
      if (!out.empty()) out += '&';
      out += escaped_name;
      out += '=';
      out += QueryEscape(value);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view text) { return Escape(text, Part::kQueryComponent); }

Result<std::string> QueryUnescape(std::string_view text) { return Unescape(text, Part::kQueryComponent); }

std::string PathEscape(std::string_view text) { return Escape(text, Part::kPathSegment); }

Result<std::string> PathUnescape(std::string_view text) { return Unescape(text, Part::kPathSegment); }

}  // namespace brivel::protocol
