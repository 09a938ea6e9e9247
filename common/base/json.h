// The one JSON helper every record goes through. Our peers and the files we
// store were written by Go programs, so reading and writing follow Go's
// encoding/json to the byte: a record written here reads back there and the
// other way round, and error texts read the way the peers' log lines do.
//
// Reading (Read, ReadInto, FromValue):
//   - Only the first JSON value of the input counts; whatever follows it is
//     ignored, unless the caller asks for Rest::kBlank. Empty input is "json: unexpected end of input"; invalid JSON is
//     the parser's message prefixed "json: ".
//   - Invalid UTF-8 inside strings and lone surrogate escapes (\ud800) become
//     U+FFFD instead of failing, as in Go. A number beyond the range of a
//     double (1e400) is an error wherever it stands.
//   - Object members are applied in document order. A member goes to the
//     field whose JSON name matches exactly, otherwise to the first field
//     whose name matches ignoring ASCII case; so with both "Name" and "name"
//     in the input the later one wins. Unknown members are ignored, missing
//     ones leave the field as it was, kNoJson fields are never touched.
//   - null leaves bool, number, string and record fields as they were; it
//     empties std::optional, std::vector and std::map (Go's pointers, slices
//     and maps become nil) and sets a raw nlohmann::json to null. A custom
//     ReadJson receives the null and decides.
//   - An array replaces a vector's contents, but decodes into the elements
//     already there (so a record element keeps the fields the array does not
//     mention); an object adds to and overwrites a map's entries, each value
//     decoded fresh; a present std::optional is decoded into in place.
//   - The wrong JSON type, or a number that does not fit (a fraction or
//     exponent form into an integer, out of range, negative into unsigned,
//     beyond float32), stops decoding with an error in Go's words:
//       json: cannot unmarshal string into Go struct field UIEvent.date of type int64
//       json: cannot unmarshal number 300 into Go struct field X.inner.y of type uint8
//       json: cannot unmarshal string into Go value of type int64   (no field)
//     The record named is the outermost record being read; the path after
//     it is the JSON names of the fields down to the one that failed (vector
//     indices and map keys are not part of it, as in Go). A number given
//     with a fraction or exponent is shown in the written form above (1e3 as
//     1000), not as it was typed. A record's name is
//     its `static constexpr std::string_view kJsonName` when it declares one,
//     otherwise its C++ type name without namespaces. Other type names are
//     Go's: string, bool, int8..int64, uint8..uint64, float32, float64,
//     []T, map[K]T, *T for std::optional<T>. ReadInto leaves `out` partly
//     decoded when it fails.
//
// Writing (Write, WriteText, Writer):
//   - Members in declared field order; kOmitEmpty leaves a field out when it
//     is an empty string, 0, false, an empty vector or map, an empty optional
//     or a null raw value (records and custom types are never left out).
//   - An empty std::vector or std::map is written as null (Go's nil slice
//     and map). Wrap it in std::optional to tell the two apart: an optional
//     holding an empty container is written [] or {}, an empty optional null.
//   - Map members come in order of their names: std::map order for string
//     keys; integer keys are written as decimal names and, like Go, sorted as
//     text (-1, 1, 10, 2).
//   - Strings: `"` `\` escaped, \n \r \t as such, other control characters
//     and < > & as \u00XX (lower-case hex), U+2028 and U+2029 escaped, each
//     invalid UTF-8 byte as \ufffd, everything else raw UTF-8. A writer
//     made with Html::Raw leaves < > & as they are (Go's SetEscapeHTML(false)).
//   - Numbers: integers in decimal; floating point in the shortest form that
//     reads back to the same value, plain for 1e-6 <= |x| < 1e21 and in
//     exponent form outside (1e+21, 1e-7: Go drops the leading zero of a
//     negative exponent); a plain number with more digits than that shortest
//     form is padded with zeros (2^63 is 9223372036854776000). NaN and infinities cannot be written: Write fails
//     with "json: unsupported value: NaN" (or +Inf, -Inf).
//   - Write returns Result<std::string> and works for every type. WriteText
//     returns the text directly and only accepts types that cannot hold a
//     float or a raw nlohmann::json anywhere, so it cannot fail. Custom types
//     count as float-free; one whose WriteJson may write a non-finite number
//     should be written with Write (WriteText would show it as null).
//   - Indented output is Go's MarshalIndent(v, "", "  "): two blanks per
//     level, `"key": value`, empty objects and arrays as {} and [] on one
//     line, no newline at the end. Compact output has no blanks at all.
//
// Supported types: std::string, bool, every integer type (not the character
// types), float, double, std::vector<T>, std::map<std::string, T>,
// std::map<integer, T>, std::optional<T>, records (types with Fields(), see
// fields.h), nlohmann::json and nlohmann::ordered_json (any value, kept raw),
// and types with their own JSON form. Those declare, next to the type so
// that argument-dependent lookup finds them:
//   Result<void> ReadJson(const nlohmann::json& value, T& out);
//   void WriteJson(brivel::base::json::Writer& writer, const T& value);
// Either may be given alone; a record that has them uses them instead of its
// fields. Byte vectors are not special: std::vector<std::uint8_t> is an array
// of numbers, not Go's base64 text.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base/error.h"
#include "common/base/fields.h"

namespace brivel::base::json {

// What Parse produces. Members keep document order, duplicates included, so
// that the later of two members landing on one field wins.
using Value = nlohmann::ordered_json;

// Deepest nesting of arrays and objects accepted on input. Raw values are
// copied and written recursively, and Windows threads get 1 MB of stack, so
// the limit is well below Go's 10000; real records nest a few levels.
inline constexpr std::size_t kMaxDepth = 1000;

enum class Style {
  Compact,   // no blanks at all
  Indented,  // two blanks per level, as Go's MarshalIndent(v, "", "  ")
};

// What strings do with < > &: escaped as \u003c \u003e \u0026, so that the
// text is safe inside HTML (the form of everything the system serves and
// stores), or written as they are: still JSON, and a sixth of the size
// where a text holds many of them (what a tray sends, which must fit in
// one datagram).
enum class Html {
  Escaped,
  Raw,
};

// Streams JSON text into one growing string, for custom WriteJson functions
// and hot paths that must not build a tree first. The caller keeps the calls
// balanced (a Key before every value inside an object); the writer adds the
// commas, and the line breaks and indentation of the indented style.
// Errors (non-finite numbers, or whatever a custom writer reports with Fail)
// are recorded, the first one is kept, and writing goes on so the text stays
// well-formed: a non-finite number is written as null.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact, Html html = Html::Escaped) : style_(style), html_(html) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // A member name inside an object; the next call writes its value.
  void Key(std::string_view name);

  void String(std::string_view text);
  void Int(std::int64_t number);
  void Uint(std::uint64_t number);
  void Double(double number);
  // The shortest form that reads back as the same float, not as the same double.
  void Float(float number);
  void Bool(bool value);
  void Null();
  // Any parsed or built value, written with this writer's rules.
  void Raw(const nlohmann::json& value);
  void Raw(const Value& value);
  // Any supported type, by the rules above.
  template <class T>
  void Write(const T& value);

  // Records an error; only the first one is kept.
  void Fail(Error error);
  [[nodiscard]] bool Ok() const { return !failure_.has_value(); }
  [[nodiscard]] const std::optional<Error>& Failure() const { return failure_; }

  [[nodiscard]] const std::string& Text() const { return out_; }
  // Moves the text out, whether or not an error was recorded.
  [[nodiscard]] std::string TakeText();
  // The text, or the first error recorded.
  [[nodiscard]] Result<std::string> Finish();
  void Reserve(std::size_t bytes) { out_.reserve(bytes); }
  // Empty again, keeping the buffer's capacity for the next value.
  void Reset();

 private:
  void BeforeValue();
  void Open(char bracket, std::uint8_t kind);
  void Close(char bracket);
  void NewLine(std::size_t depth);
  template <class J>
  void RawValue(const J& value);

  Style style_;
  Html html_;
  std::string out_;
  // One entry per open array or object: its kind and whether it has members yet.
  std::vector<std::uint8_t> open_;
  bool after_key_ = false;
  std::optional<Error> failure_;
};

// What may follow the first JSON value of a text: anything (it is not
// read), or only white space (a text that arrives whole from outside, where
// bytes after the value mean the sender and we disagree about its end).
enum class Rest { kIgnored, kBlank };

// Parses the first JSON value of `text`. With Rest::kBlank anything but
// white space after it is "json: invalid character 'x' after top-level value".
[[nodiscard]] Result<Value> Parse(std::string_view text, Rest rest = Rest::kIgnored);

namespace detail {

template <class T>
struct IsVectorT : std::false_type {};
template <class T, class A>
struct IsVectorT<std::vector<T, A>> : std::true_type {};
template <class T>
concept IsVector = IsVectorT<T>::value;

template <class T>
struct IsOptionalT : std::false_type {};
template <class T>
struct IsOptionalT<std::optional<T>> : std::true_type {};
template <class T>
concept IsOptional = IsOptionalT<T>::value;

template <class T>
concept BasicJson = std::is_same_v<T, nlohmann::json> || std::is_same_v<T, Value>;

template <class T>
concept CharLike = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
                   std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !CharLike<T>;

template <class T>
concept Floating = std::is_same_v<T, float> || std::is_same_v<T, double>;

template <class K>
concept MapKey = std::is_same_v<K, std::string> || Integer<K>;

// Only std::less keeps a string-keyed map in the order of its names.
template <class T>
struct IsMapT : std::false_type {};
template <class K, class V, class A>
  requires MapKey<K>
struct IsMapT<std::map<K, V, std::less<K>, A>> : std::true_type {};
template <class K, class V, class A>
  requires MapKey<K>
struct IsMapT<std::map<K, V, std::less<>, A>> : std::true_type {};
template <class T>
concept IsMap = IsMapT<T>::value;

// Looked up by argument-dependent lookup only: nothing in this namespace is
// called ReadJson or WriteJson.
template <class T>
concept CustomReader = requires(const nlohmann::json& value, T& out) {
  { ReadJson(value, out) } -> std::same_as<Result<void>>;
};
template <class T>
concept CustomWriter = requires(Writer& writer, const T& value) { WriteJson(writer, value); };

// The C++ name of T without namespaces, e.g. "UIEvent".
template <class T>
constexpr std::string_view ShortTypeName() {
  std::string_view name = __PRETTY_FUNCTION__;
  // GCC: "... [with T = ns::Name; ...]", clang: "... [T = ns::Name]".
  const std::size_t start = name.find("T = ");
  if (start == std::string_view::npos) return "?";
  name.remove_prefix(start + 4);
  name = name.substr(0, name.find_first_of(";]"));
  // Drop qualifiers outside template arguments: "a::B<c::D>" is "B<c::D>".
  int depth = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') cut = i + 2;
  }
  return name.substr(cut);
}

template <class T>
constexpr std::string_view RecordName() {
  if constexpr (requires { std::string_view(T::kJsonName); }) {
    return T::kJsonName;
  } else {
    return ShortTypeName<T>();
  }
}

// Go's name of the type T stands for, for error texts.
template <class T>
std::string TypeName() {
  if constexpr (BasicJson<T>) {
    return "interface {}";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (Integer<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, float>) {
    return "float32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float64";
  } else if constexpr (IsOptional<T>) {
    return "*" + TypeName<typename T::value_type>();
  } else if constexpr (IsVector<T>) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (IsMap<T>) {
    return "map[" + TypeName<typename T::key_type>() + "]" + TypeName<typename T::mapped_type>();
  } else {
    return std::string(RecordName<T>());
  }
}

// Whether writing a T can meet a non-finite number. Seen carries the records
// already being looked at, so that records holding lists of themselves end.
template <class T, class... Seen>
constexpr bool MayHoldFloat() {
  if constexpr ((std::is_same_v<T, Seen> || ...)) {
    return false;
  } else if constexpr (BasicJson<T> || Floating<T>) {
    return true;
  } else if constexpr (CustomWriter<T>) {
    return false;
  } else if constexpr (IsOptional<T> || IsVector<T>) {
    return MayHoldFloat<typename T::value_type, Seen...>();
  } else if constexpr (IsMap<T>) {
    return MayHoldFloat<typename T::mapped_type, Seen...>();
  } else if constexpr (HasFields<T>) {
    bool any = false;
    ForEachField<T>([&](const auto& field) {
      using M = typename std::remove_cvref_t<decltype(field)>::MemberType;
      if (!(field.flags & kNoJson)) any = any || MayHoldFloat<M, T, Seen...>();
    });
    return any;
  } else {
    return false;
  }
}

inline bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Where decoding is, for error texts, and the first error.
struct DecodeState {
  std::string_view record;              // the outermost record entered
  std::vector<std::string_view> path;   // JSON names of the fields below it
  std::optional<Error> error;
};

// Records "cannot unmarshal <what> into ... of type <type>"; returns false.
bool Mismatch(DecodeState& state, std::string_view what, const std::string& type);
// Records a custom reader's error with the field it happened in; returns false.
bool CustomFailed(DecodeState& state, Error cause);

// Go's word for the JSON type of a value: "string", "number", "bool", ...
template <class J>
std::string_view KindName(const J& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::binary: return "binary";
    default: return "null";
  }
}

void AppendNumber(std::string& out, double number, bool single);

// "number 300", "number 1.5": the value as written, for range errors.
template <class J>
std::string NumberText(const J& value) {
  std::string text = "number ";
  if (value.is_number_unsigned()) {
    text += std::to_string(value.template get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    text += std::to_string(value.template get<std::int64_t>());
  } else {
    AppendNumber(text, value.template get<double>(), false);
  }
  return text;
}

// The same value with members merged the way decoding applies them (the
// later of two equal names wins).
nlohmann::json ToPlain(const Value& value);

// Go reads map keys of integer type with ParseInt / ParseUint in base 10.
template <Integer K>
bool ParseKey(std::string_view text, K& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-') && std::is_signed_v<K>) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) {
    if (!std::in_range<K>(magnitude)) return false;
    out = static_cast<K>(magnitude);
    return true;
  }
  // -magnitude must fit: at most |min| of K.
  using U = std::make_unsigned_t<K>;
  const auto limit = static_cast<std::uint64_t>(static_cast<U>(std::numeric_limits<K>::max())) + 1;
  if (magnitude > limit) return false;
  out = static_cast<K>(-static_cast<std::int64_t>(magnitude - 1) - 1);
  return true;
}

template <class J, class T>
bool Decode(DecodeState& state, const J& value, T& out);

template <class J, Integer T>
bool DecodeInteger(DecodeState& state, const J& value, T& out) {
  if (value.is_number_unsigned()) {
    const auto number = value.template get<std::uint64_t>();
    if (std::in_range<T>(number)) {
      out = static_cast<T>(number);
      return true;
    }
  } else if (value.is_number_integer()) {
    const auto number = value.template get<std::int64_t>();
    if (std::in_range<T>(number)) {
      out = static_cast<T>(number);
      return true;
    }
  } else if (!value.is_number()) {
    return Mismatch(state, KindName(value), TypeName<T>());
  }
  return Mismatch(state, NumberText(value), TypeName<T>());
}

template <class J, Floating T>
bool DecodeFloating(DecodeState& state, const J& value, T& out) {
  if (!value.is_number()) return Mismatch(state, KindName(value), TypeName<T>());
  const auto number = value.template get<double>();
  const double limit = std::numeric_limits<T>::max();
  if (!(number >= -limit && number <= limit)) return Mismatch(state, NumberText(value), TypeName<T>());
  out = static_cast<T>(number);
  return true;
}

template <class J, class T>
bool DecodeVector(DecodeState& state, const J& value, T& out) {
  if (!value.is_array()) return Mismatch(state, KindName(value), TypeName<T>());
  std::size_t count = 0;
  for (const auto& element : value) {
    if constexpr (std::is_same_v<typename T::value_type, bool>) {
      // std::vector<bool> hands out proxies, not bool&.
      bool item = count < out.size() ? static_cast<bool>(out[count]) : false;
      if (!Decode(state, element, item)) return false;
      if (count < out.size()) {
        out[count] = item;
      } else {
        out.push_back(item);
      }
    } else {
      // Like Go, decode into the element already there; it keeps what the
      // input leaves out.
      if (count == out.size()) out.emplace_back();
      if (!Decode(state, element, out[count])) return false;
    }
    ++count;
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(count), out.end());
  return true;
}

template <class J, class T>
bool DecodeMap(DecodeState& state, const J& value, T& out) {
  using K = typename T::key_type;
  if (!value.is_object()) return Mismatch(state, KindName(value), TypeName<T>());
  for (const auto& entry : value.template get_ref<const typename J::object_t&>()) {
    const std::string& name = entry.first;
    const J& member = entry.second;
    typename T::mapped_type item{};
    if (!Decode(state, member, item)) return false;
    if constexpr (std::is_same_v<K, std::string>) {
      out.insert_or_assign(name, std::move(item));
    } else {
      K key{};
      if (!ParseKey(name, key)) return Mismatch(state, "number " + name, TypeName<K>());
      out.insert_or_assign(key, std::move(item));
    }
  }
  return true;
}

template <class J, HasFields T>
bool DecodeRecord(DecodeState& state, const J& value, T& out) {
  if (!value.is_object()) return Mismatch(state, KindName(value), TypeName<T>());
  if (state.record.empty()) state.record = RecordName<T>();
  for (const auto& entry : value.template get_ref<const typename J::object_t&>()) {
    const std::string& name = entry.first;
    const J& member = entry.second;
    bool found = false;
    bool ok = true;
    const auto apply = [&](const auto& field) {
      state.path.push_back(field.json);
      ok = Decode(state, member, out.*(field.member));
      state.path.pop_back();
      found = true;
    };
    ForEachField<T>([&](const auto& field) {
      if (!found && !(field.flags & kNoJson) && field.json == name) apply(field);
    });
    ForEachField<T>([&](const auto& field) {
      if (!found && !(field.flags & kNoJson) && EqualFoldAscii(field.json, name)) apply(field);
    });
    if (!ok) return false;
  }
  return true;
}

template <class J, class T>
bool Decode(DecodeState& state, const J& value, T& out) {
  if constexpr (BasicJson<T>) {
    if constexpr (std::is_same_v<J, Value> && std::is_same_v<T, nlohmann::json>) {
      out = ToPlain(value);
    } else {
      out = T(value);
    }
    return true;
  } else if constexpr (CustomReader<T>) {
    Result<void> result;
    if constexpr (std::is_same_v<J, nlohmann::json>) {
      result = ReadJson(value, out);
    } else {
      result = ReadJson(ToPlain(value), out);
    }
    return result ? true : CustomFailed(state, std::move(result.error()));
  } else if constexpr (IsOptional<T>) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    if (!out.has_value()) out.emplace();
    return Decode(state, value, *out);
  } else if constexpr (HasFields<T>) {
    return value.is_null() || DecodeRecord(state, value, out);
  } else if constexpr (IsVector<T> || IsMap<T>) {
    if (value.is_null()) {
      out.clear();
      return true;
    }
    if constexpr (IsVector<T>) {
      return DecodeVector(state, value, out);
    } else {
      return DecodeMap(state, value, out);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_null()) return true;
    if (!value.is_string()) return Mismatch(state, KindName(value), TypeName<T>());
    out = value.template get_ref<const std::string&>();
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_null()) return true;
    if (!value.is_boolean()) return Mismatch(state, KindName(value), TypeName<T>());
    out = value.template get<bool>();
    return true;
  } else if constexpr (Integer<T>) {
    return value.is_null() || DecodeInteger(state, value, out);
  } else if constexpr (Floating<T>) {
    return value.is_null() || DecodeFloating(state, value, out);
  } else {
    static_assert(sizeof(T) == 0, "json: no JSON form for this type (declare Fields() or ReadJson)");
    return false;
  }
}

template <class J, class T>
Result<void> FromAnyValue(const J& value, T& out) {
  DecodeState state;
  state.path.reserve(8);
  if (Decode(state, value, out)) return {};
  return Fail(std::move(*state.error));
}

template <class T>
bool IsEmpty(const T& value) {
  if constexpr (BasicJson<T>) {
    return value.is_null();
  } else if constexpr (IsOptional<T>) {
    return !value.has_value();
  } else if constexpr (CustomWriter<T> || HasFields<T>) {
    return false;
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T> || IsMap<T>) {
    return value.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == 0;
  } else {
    return false;
  }
}

template <class T>
void Encode(Writer& writer, const T& value);

// `present` says whether an empty container is there ([] / {}) or absent (null).
template <class T>
void EncodeVector(Writer& writer, const T& value, bool present) {
  if (value.empty() && !present) {
    writer.Null();
    return;
  }
  writer.BeginArray();
  for (const auto& element : value) {
    if constexpr (std::is_same_v<typename T::value_type, bool>) {
      writer.Bool(element);
    } else {
      Encode(writer, element);
    }
  }
  writer.EndArray();
}

template <class T>
void EncodeMap(Writer& writer, const T& value, bool present) {
  if (value.empty() && !present) {
    writer.Null();
    return;
  }
  writer.BeginObject();
  if constexpr (std::is_same_v<typename T::key_type, std::string>) {
    for (const auto& [key, item] : value) {
      writer.Key(key);
      Encode(writer, item);
    }
  } else {
    // Go sorts the decimal names as text, not the numbers.
    std::vector<std::pair<std::string, const typename T::mapped_type*>> members;
    members.reserve(value.size());
    for (const auto& [key, item] : value) members.emplace_back(std::to_string(key), &item);
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, item] : members) {
      writer.Key(key);
      Encode(writer, *item);
    }
  }
  writer.EndObject();
}

template <HasFields T>
void EncodeRecord(Writer& writer, const T& value) {
  writer.BeginObject();
  ForEachField<T>([&](const auto& field) {
    if (field.flags & kNoJson) return;
    const auto& member = value.*(field.member);
    if ((field.flags & kOmitEmpty) && IsEmpty(member)) return;
    writer.Key(field.json);
    Encode(writer, member);
  });
  writer.EndObject();
}

template <class T>
void Encode(Writer& writer, const T& value) {
  if constexpr (BasicJson<T>) {
    writer.Raw(value);
  } else if constexpr (CustomWriter<T>) {
    WriteJson(writer, value);
  } else if constexpr (IsOptional<T>) {
    using Inner = typename T::value_type;
    if (!value.has_value()) {
      writer.Null();
    } else if constexpr (IsVector<Inner>) {
      EncodeVector(writer, *value, true);
    } else if constexpr (IsMap<Inner>) {
      EncodeMap(writer, *value, true);
    } else {
      Encode(writer, *value);
    }
  } else if constexpr (HasFields<T>) {
    EncodeRecord(writer, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    writer.String(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    writer.Bool(value);
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    writer.Int(value);
  } else if constexpr (Integer<T>) {
    writer.Uint(value);
  } else if constexpr (std::is_same_v<T, float>) {
    writer.Float(value);
  } else if constexpr (std::is_same_v<T, double>) {
    writer.Double(value);
  } else if constexpr (IsVector<T>) {
    EncodeVector(writer, value, false);
  } else if constexpr (IsMap<T>) {
    EncodeMap(writer, value, false);
  } else {
    static_assert(sizeof(T) == 0, "json: no JSON form for this type (declare Fields() or WriteJson)");
  }
}

}  // namespace detail

template <class T>
void Writer::Write(const T& value) {
  detail::Encode(*this, value);
}

// Decodes a value someone already parsed. Prefer the Value overload (what
// Parse gives): a nlohmann::json has lost the members' order and duplicates.
template <class T>
[[nodiscard]] Result<void> FromValue(const Value& value, T& out) {
  return detail::FromAnyValue(value, out);
}
template <class T>
[[nodiscard]] Result<void> FromValue(const nlohmann::json& value, T& out) {
  return detail::FromAnyValue(value, out);
}

// Decodes into an existing value: members the input leaves out keep what was there.
template <class T>
[[nodiscard]] Result<void> ReadInto(std::string_view text, T& out, Rest rest = Rest::kIgnored) {
  auto value = Parse(text, rest);
  if (!value) return Fail(std::move(value.error()));
  return detail::FromAnyValue(*value, out);
}

template <class T>
[[nodiscard]] Result<T> Read(std::string_view text, Rest rest = Rest::kIgnored) {
  T out{};
  if (auto read = ReadInto(text, out, rest); !read) return Fail(std::move(read.error()));
  return out;
}

template <class T>
[[nodiscard]] Result<std::string> Write(const T& value, Style style = Style::Compact) {
  Writer writer(style);
  writer.Write(value);
  return writer.Finish();
}

template <class T>
  requires(!detail::MayHoldFloat<T>())
[[nodiscard]] std::string WriteText(const T& value, Style style = Style::Compact, Html html = Html::Escaped) {
  Writer writer(style, html);
  writer.Write(value);
  return writer.TakeText();
}

}  // namespace brivel::base::json
