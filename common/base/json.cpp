/*
 * Converts between JSON text and nlohmann values, following Go's encoding/json byte for byte.
 * Parse first replaces invalid UTF-8 and lone surrogate escapes with U+FFFD, then SAX-parses into
 * Builder, which assembles an ordered value and keeps duplicate members. With Rest::kBlank, Parse
 * also rescans the text past the first value. Writer appends tokens to one string, using a stack
 * of bit-flag entries for the open containers and an after-key flag to place commas and
 * indentation, and keeps only the first recorded error. AppendNumber, Mismatch, CustomFailed and
 * ToPlain are helpers that the templates in the header call.
 */
#include "common/base/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>

namespace brivel::base::json {
namespace {

// Writer::open_ entries.
constexpr std::uint8_t kObject = 0;
constexpr std::uint8_t kArray = 1;
// Each open_ entry is a kind, optionally ORed with kHasMembers: 0 is an empty object, 1 an empty
// array, 2 an object with members, 3 an array with members.
constexpr std::uint8_t kHasMembers = 2;

constexpr std::size_t kIndentWidth = 2;

// Room for any integer, and for any double in plain form below 1e21 or
// in exponent form (to_chars needs at most 24 characters there).
constexpr std::size_t kNumberBufferBytes = 64;

constexpr char kHexDigits[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence starting at p, or 0 when the byte
// at p does not start one (stray continuation byte, overlong form, surrogate,
// beyond U+10FFFF, cut short). Every rejected byte stands alone, as in Go.
std::size_t Utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 never start a sequence, because they could only encode ASCII in an overlong form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 needs a second byte of at least A0 to exclude overlong forms, so E0 80 80 returns 0; ED
    // caps the second byte at 9F to exclude surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 needs at least 90 to exclude overlong four-byte forms; F4 caps the second byte at 8F so
    // that nothing beyond U+10FFFF passes.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is rejected as a whole, and the caller replaces
  // only its lead byte.
  if (static_cast<std::size_t>(end - p) < length) return 0;
  // Only the second byte has a narrowed range; bytes three and four are checked against the plain
  // continuation range.
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return length;
}

// ASCII bytes that go into a string as they are, with < > & escaped or not.
constexpr std::array<bool, 128> PlainAscii(bool escapeHtml) {
  std::array<bool, 128> plain{};
  // Bytes below 0x20 stay false, so every control character is escaped; 0x7F is left plain.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (char c : {'"', '\\'}) plain[static_cast<unsigned char>(c)] = false;
  if (escapeHtml) {
    for (char c : {'<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  }
  return plain;
}
// Both tables are built at compile time, and Writer picks one per string according to its Html
// setting.
constexpr std::array<bool, 128> kPlainAscii = PlainAscii(true);
constexpr std::array<bool, 128> kPlainAsciiHtmlRaw = PlainAscii(false);

void AppendQuoted(std::string& out, std::string_view text, const std::array<bool, 128>& plainAscii = kPlainAscii) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Plain bytes are not copied one by one: the stretch from run to p is appended in one go
  // whenever an escape or replacement interrupts it, and once more at the end.
  const auto* run = p;  // start of the bytes not yet copied
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (plainAscii[c]) {
        ++p;
        continue;
      }
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // Other control characters, and < > & so that the text is safe
          // inside HTML.
          out += "\\u00";
          out.push_back(kHexDigits[c >> 4]);
          out.push_back(kHexDigits[c & 0xF]);
      }
      run = ++p;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(p, end);
    if (length == 0) {
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      out += "\\ufffd";
      run = ++p;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (length == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
      p += 3;
      run = p;
      continue;
    }
    // A valid multi-byte sequence is skipped over and later copied raw as part of the run.
    p += length;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  out.push_back('"');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at text[i], or -1 when there is none.
int EscapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = HexValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Go reads invalid UTF-8 and lone surrogate escapes as U+FFFD where the
// parser would reject them; this turns them into U+FFFD first. Returns
// `text` itself when there is nothing to repair, which is the usual case.
std::string_view RepairInput(std::string_view text, std::string& buffer) {
  bool repairing = false;
  std::size_t copied = 0;  // bytes of text already in buffer
  // The buffer is only started at the first replacement; each call appends the untouched stretch
  // since `copied`, then the replacement, and moves `copied` past the replaced bytes.
  const auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!repairing) {
      repairing = true;
      buffer.reserve(text.size() + 16);
    }
    buffer.append(text.substr(copied, at - copied));
    buffer.append(with);
    copied = at + length;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = bytes[i];
    if (c == '\\') {
      const int unit = EscapedUnit(text, i);
      if (unit < 0) {
        i += 2;  // any other escape, including "\\"; a bad one is the parser's to report
      } else if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(text, i + 6))) {
        i += 12;
      } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        i += 6;
      }
    } else if (c < 0x80) {
      ++i;
    } else if (const std::size_t length = Utf8SequenceLength(bytes + i, bytes + text.size()); length > 0) {
      i += length;
    } else {
      // An invalid byte is replaced by the three raw UTF-8 bytes of U+FFFD, which the parser
      // accepts inside strings.
      replace(i, 1, "\xEF\xBF\xBD");
      ++i;
    }
  }
  // The returned view may point into `buffer`, so the caller must keep that string alive as long
  // as it uses the view.
  if (!repairing) return text;
  buffer.append(text.substr(copied));
  return buffer;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string ParserMessage(const char* what) {
  std::string_view text = what;
  if (!text.empty() && text[0] == '[') {
    // For example, "[json.exception.parse_error.101] parse error at ..." becomes "json: parse
    // error at ...".
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return "json: " + std::string(text);
}

// Where the first value of a text that parsed ends: after the bracket that
// closes it, the quote that ends it, or the last character of a number or
// literal.
std::size_t EndOfFirstValue(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return text.size();
  switch (text[i]) {
    // The text has already parsed, so a literal starting with t, f or n has its full length of 4
    // or 5 characters.
    case 't': return i + 4;  // true
    case 'f': return i + 5;  // false
    case 'n': return i + 4;  // null
    case '{': case '[': case '"': break;
    default: {
      // A number runs as long as the characters could still belong to one: for "12.5e3]" this
      // returns the index of ']'.
      const std::size_t end = text.find_first_not_of("0123456789+-.eE", i);
      return end == std::string_view::npos ? text.size() : end;
    }
  }
  std::size_t depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // An escaped character is skipped, so \" inside a string does not end it.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        // A top-level string ends at its closing quote; nested strings only clear the flag.
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return text.size();
}

// Builds the parsed value bottom-up, appending object members in document
// order without looking for duplicates (ordered_json's own parser searches
// every member on each insert, quadratic in large maps).
class Builder {
 public:
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  // Each SAX callback returns true to keep parsing; a false return makes sax_parse stop and report
  // failure.
  bool null() { return Add(Value(nullptr)); }
  bool boolean(bool value) { return Add(Value(value)); }
  bool number_integer(Value::number_integer_t value) { return Add(Value(value)); }
  bool number_unsigned(Value::number_unsigned_t value) { return Add(Value(value)); }
  // The parser itself rejects numbers beyond a double's range.
  bool number_float(Value::number_float_t value, const string_t& /*text*/) { return Add(Value(value)); }
  bool string(string_t& value) { return Add(Value(std::move(value))); }
  bool binary(binary_t& /*value*/) { return Stop("json: unexpected binary value"); }

  bool start_object(std::size_t /*elements*/) { return Push(true); }
  bool key(string_t& name) {
    // key appends the member with a null placeholder, and the following value callback fills it
    // through Add, so each key is paired with the next value.
    frames_.back().members.emplace_back(std::move(name), nullptr);
    return true;
  }
  bool end_object() {
    // The frame is moved out before popping, so its members can be moved into the new value
    // without being copied.
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Value object(Value::value_t::object);
    auto& members = object.get_ref<Value::object_t&>();
    members.reserve(frame.members.size());
    // emplace_back on the ordered object keeps document order and duplicate names, which a keyed
    // insert would merge.
    for (auto& [name, value] : frame.members) members.emplace_back(std::move(name), std::move(value));
    return Add(std::move(object));
  }
  bool start_array(std::size_t /*elements*/) { return Push(false); }
  bool end_array() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Value array(Value::value_t::array);
    array.get_ref<Value::array_t&>() = std::move(frame.items);
    return Add(std::move(array));
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& error) {
    return Stop(ParserMessage(error.what()));
  }

  Value TakeRoot() { return std::move(root_); }
  std::string TakeError() { return std::move(error_); }

 private:
  struct Frame {
    bool is_object;
    Value::array_t items;
    std::vector<std::pair<std::string, Value>> members;
  };

  bool Add(Value value) {
    if (frames_.empty()) {
      // With no container open, this value is the whole document.
      root_ = std::move(value);
    } else if (Frame& top = frames_.back(); top.is_object) {
      top.members.back().second = std::move(value);
    } else {
      top.items.push_back(std::move(value));
    }
    return true;
  }
  bool Push(bool is_object) {
    // With kMaxDepth at 1000, the 1001st nested bracket stops the parse, so frames_ holds at most
    // 1000 frames.
    if (frames_.size() >= kMaxDepth) return Stop("json: exceeded max depth");
    frames_.push_back(Frame{is_object, {}, {}});
    return true;
  }
  bool Stop(std::string error) {
    error_ = std::move(error);
    return false;
  }

  std::vector<Frame> frames_;
  Value root_;
  std::string error_;
};

}  // namespace

Result<Value> Parse(std::string_view text, Rest rest) {
  // Input that is empty or only white space fails here, before any parsing.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("json: unexpected end of input");
  std::string repaired;
  // `input` may view `repaired`, so `repaired` must outlive every later use of `input`.
  const std::string_view input = RepairInput(text, repaired);
  Builder builder;
  try {
    // Not strict: the parser stops after the first value and never looks
    // at what follows it.
    const bool parsed = Value::sax_parse(input.data(), input.data() + input.size(), &builder,
                                         Value::input_format_t::json, /*strict=*/false);
    if (!parsed) return Fail(builder.TakeError());
  } catch (const std::exception& error) {
    // Exceptions thrown by the parser are reported in the same "json: " form as errors from
    // parse_error.
    return Fail(ParserMessage(error.what()));
  }
  if (rest == Rest::kBlank) {
    // The check scans the repaired text from the end of the first value, so for `{} x` it finds
    // 'x' and fails with "json: invalid character 'x' after top-level value".
    const std::size_t end = input.find_first_not_of(" \t\r\n", EndOfFirstValue(input));
    if (end != std::string_view::npos) {
      return Fail(std::string("json: invalid character '") + input[end] + "' after top-level value");
    }
  }
  return builder.TakeRoot();
}

namespace detail {

void AppendNumber(std::string& out, double number, bool single) {
  const double magnitude = std::fabs(number);
  bool exponent = false;
  // Zero always takes the plain form and is written as "0".
  if (magnitude != 0) {
    // For a float, the comparisons are made in single precision, so the form depends on the float
    // value and not on its widened double.
    exponent = single ? (static_cast<float>(magnitude) < 1e-6F || static_cast<float>(magnitude) >= 1e21F)
                      : (magnitude < 1e-6 || magnitude >= 1e21);
  }
  // The shortest digits that read back as the same value, as d.ddde±XX.
  char buffer[kNumberBufferBytes];
  // Scientific to_chars with no precision gives the shortest round-trip digits, for example 1e-7
  // as "1e-07" and 2^63 as "9.223372036854776e+18".
  const auto result =
      single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(number), std::chars_format::scientific)
             : std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  if (exponent) {
    out.append(text.substr(0, e));
    std::string_view power = text.substr(e + 1);  // "+21", "-07"
    out += 'e';
    out += power[0];
    // Go writes 1e-7, not 1e-07 (and still 1e+21).
    if (power[0] == '-' && power.size() == 3 && power[1] == '0') power.remove_prefix(1);
    out.append(power.substr(1));
    return;
  }
  // Plain form from those digits, padded with zeros: fixed-format to_chars
  // would give every digit of the binary value (9223372036854775808 where Go
  // writes 9223372036854776000).
  std::string_view mantissa = text.substr(0, e);
  if (mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits(mantissa.substr(0, 1));
  // A single-digit mantissa such as "5" has no '.' and nothing more to append.
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));  // skip the '.'
  int power = 0;
  // from_chars does not accept a leading '+', so that sign is skipped before reading the exponent.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), power);
  const int point = power + 1;  // digits before the decimal point
  const auto count = static_cast<int>(digits.size());
  // For example 0.00123 arrives as "1.23e-03", giving digits 123 and point -2, and is written as
  // "0." + "00" + "123".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    // For 12.5, "1.25e+01" gives digits 125 and point 2, written as "12" "." "5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

bool Mismatch(DecodeState& state, std::string_view what, const std::string& type) {
  std::string text = "json: cannot unmarshal ";
  text += what;
  // With no field path the error names only the type; otherwise the record and path are joined
  // with dots: record X, path {inner, y} and type uint8 give "... into Go struct field X.inner.y
  // of type uint8".
  if (state.path.empty()) {
    text += " into Go value of type ";
  } else {
    text += " into Go struct field ";
    text += state.record;
    for (std::string_view name : state.path) {
      text += '.';
      text += name;
    }
    text += " of type ";
  }
  text += type;
  // Returning false lets a decoder record the error and return in a single statement.
  state.error = Error(std::move(text));
  return false;
}

bool CustomFailed(DecodeState& state, Error cause) {
  // An error from a custom reader at top level passes through unchanged; below a field it is
  // wrapped with the record and path.
  if (state.path.empty()) {
    state.error = std::move(cause);
    return false;
  }
  std::string text = "json: Go struct field ";
  text += state.record;
  for (std::string_view name : state.path) {
    text += '.';
    text += name;
  }
  state.error = Error::Wrap(std::move(text), std::move(cause));
  return false;
}

nlohmann::json ToPlain(const Value& value) {
  switch (value.type()) {
    case Value::value_t::array: {
      nlohmann::json array = nlohmann::json::array();
      auto& items = array.get_ref<nlohmann::json::array_t&>();
      items.reserve(value.size());
      for (const Value& item : value) items.push_back(ToPlain(item));
      return array;
    }
    case Value::value_t::object: {
      nlohmann::json object = nlohmann::json::object();
      auto& members = object.get_ref<nlohmann::json::object_t&>();
      // Assigning by name means a later duplicate overwrites an earlier one, the same rule that
      // decoding applies.
      for (const auto& [name, item] : value.get_ref<const Value::object_t&>()) members[name] = ToPlain(item);
      return object;
    }
    default:
      // Scalars convert as they are.
      return nlohmann::json(value);
  }
}

}  // namespace detail

void Writer::BeforeValue() {
  // A value right after Key needs no comma or line break, because Key already wrote them.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) return;
  std::uint8_t& top = open_.back();
  // A value inside an object without a Key is recorded as an error but still written, so writing
  // can go on.
  if (!(top & kArray)) Fail(Error("json: object member without a name"));
  if (top & kHasMembers) out_.push_back(',');
  top |= kHasMembers;
  // The line break uses the current depth: inside one array it is followed by 2 blanks.
  if (style_ == Style::Indented) NewLine(open_.size());
}

void Writer::NewLine(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * kIndentWidth, ' ');
}

void Writer::Open(char bracket, std::uint8_t kind) {
  BeforeValue();
  out_.push_back(bracket);
  open_.push_back(kind);
}

void Writer::Close(char bracket) {
  if (open_.empty()) {
    Fail(Error("json: closing more than was opened"));
    return;
  }
  // The members flag is read before the entry is popped; an empty container closes on the same
  // line as [] or {}.
  const bool has_members = (open_.back() & kHasMembers) != 0;
  open_.pop_back();
  after_key_ = false;
  // The closing bracket is indented to the parent's depth, one level less than the members.
  if (has_members && style_ == Style::Indented) NewLine(open_.size());
  out_.push_back(bracket);
}

void Writer::BeginObject() { Open('{', kObject); }
void Writer::EndObject() { Close('}'); }
void Writer::BeginArray() { Open('[', kArray); }
void Writer::EndArray() { Close(']'); }

void Writer::Key(std::string_view name) {
  // A name at top level or inside an array writes nothing and only records the error.
  if (open_.empty() || (open_.back() & kArray)) {
    Fail(Error("json: member name outside an object"));
    return;
  }
  std::uint8_t& top = open_.back();
  // Key takes over the comma and line break that BeforeValue would add, and after_key_ tells the
  // value call to skip them.
  if (top & kHasMembers) out_.push_back(',');
  top |= kHasMembers;
  if (style_ == Style::Indented) NewLine(open_.size());
  AppendQuoted(out_, name, html_ == Html::Raw ? kPlainAsciiHtmlRaw : kPlainAscii);
  out_.push_back(':');
  if (style_ == Style::Indented) out_.push_back(' ');
  after_key_ = true;
}

void Writer::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(out_, text, html_ == Html::Raw ? kPlainAsciiHtmlRaw : kPlainAscii);
}

void Writer::Int(std::int64_t number) {
  BeforeValue();
  char buffer[kNumberBufferBytes];
  // The 64-byte buffer is far more than the 20 characters any 64-bit integer needs.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, result.ptr);
}

void Writer::Uint(std::uint64_t number) {
  BeforeValue();
  char buffer[kNumberBufferBytes];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out_.append(buffer, result.ptr);
}

void Writer::Double(double number) {
  if (std::isnan(number)) {
    Fail(Error("json: unsupported value: NaN"));
    // Writing null in place of the number keeps the text well-formed; Null calls BeforeValue
    // itself, so commas still come out right.
    Null();
    return;
  }
  if (std::isinf(number)) {
    Fail(Error(number > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
    Null();
    return;
  }
  BeforeValue();
  detail::AppendNumber(out_, number, false);
}

void Writer::Float(float number) {
  if (!std::isfinite(number)) {
    // Widening keeps the sign of an infinity and keeps NaN a NaN, so Double reports the same
    // message.
    Double(number);  // the same error
    return;
  }
  BeforeValue();
  detail::AppendNumber(out_, number, true);
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

template <class J>
void Writer::RawValue(const J& value) {
  switch (value.type()) {
    case J::value_t::boolean: Bool(value.template get<bool>()); break;
    case J::value_t::number_integer: Int(value.template get<std::int64_t>()); break;
    case J::value_t::number_unsigned: Uint(value.template get<std::uint64_t>()); break;
    case J::value_t::number_float: Double(value.template get<double>()); break;
    case J::value_t::string: String(value.template get_ref<const std::string&>()); break;
    case J::value_t::array:
      BeginArray();
      for (const J& item : value) RawValue(item);
      EndArray();
      break;
    case J::value_t::object:
      BeginObject();
      // Members are written in stored order: document order with duplicates for Value, and sorted
      // by name for nlohmann::json, whose objects are std::map.
      for (const auto& [name, item] : value.template get_ref<const typename J::object_t&>()) {
        Key(name);
        RawValue(item);
      }
      EndObject();
      break;
    case J::value_t::binary:
      Fail(Error("json: unsupported value: binary"));
      Null();
      break;
    case J::value_t::null:
    // A discarded value is written as null, like null itself.
    case J::value_t::discarded:
      Null();
      break;
  }
}

void Writer::Raw(const nlohmann::json& value) { RawValue(value); }
void Writer::Raw(const Value& value) { RawValue(value); }

void Writer::Fail(Error error) {
  // Later errors are dropped, so Failure and Finish report the first one.
  if (!failure_) failure_ = std::move(error);
}

std::string Writer::TakeText() {
  std::string text = std::move(out_);
  // The moved-from string is cleared so that the writer is empty again for further use.
  out_.clear();
  return text;
}

Result<std::string> Writer::Finish() {
  // On failure the text stays in out_, where Text and TakeText can still reach it.
  if (failure_) return base::Fail(*failure_);
  return TakeText();
}

void Writer::Reset() {
  // clear empties the buffer but keeps its capacity, so reusing the writer avoids new allocations.
  out_.clear();
  open_.clear();
  after_key_ = false;
  failure_.reset();
}

}  // namespace brivel::base::json
