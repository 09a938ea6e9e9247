// printf-style formatting with the verbs the log and message formats use:
//   %v   a value in its default form
//   %+v  the same, with field names for records and the detailed text of errors
//   %s   a text
//   %d   a decimal integer
//   %%   a percent sign
// Mistakes in a format never throw and never lose an argument: a verb that
// does not fit its value prints "%!d(string=abc)", a verb without a value
// "%!v(MISSING)", values without a verb "%!(EXTRA string=abc, int=1)", and a
// lone percent sign at the end "%!(NOVERB)". These are the forms the
// platform's other services print, so log readers know them.
//
// What a value prints as:
//   texts as they are; integers in decimal; booleans as true/false;
//   floating point in the shortest form that reads back the same;
//   Error: its short text for %v and %s, its detailed text for %+v;
//   lists as [a b c]; maps as map[k:v k2:v2] in key order;
//   empty optionals and null pointers as <nil>; std::chrono durations as 1h2m3.5s;
//   records as {v1 v2}, or {Name1:v1 Name2:v2} with %+v, from their declared
//   Fields() or from a Describe function (below); a pointer to a record as &{...}.
//
// A type chooses its printed form with one function found by argument-dependent
// lookup:
//   void Describe(brivel::base::Describer& d, const MyType& v) {
//     d.Field("Name", v.name);          // record form, one call per field
//     // or: d.Text(SomeText(v));       // a text form of its own
//   }
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/base/error.h"
#include "common/base/fields.h"

namespace brivel::base {

// How one value is to be printed: the verb letter and the '+' flag.
struct FormatSpec {
  char verb = 'v';
  bool plus = false;
};

class Describer;

namespace format_detail {

void AppendInt(std::string& out, long long v);
void AppendUint(std::string& out, unsigned long long v);
void AppendDouble(std::string& out, double v);
void AppendDuration(std::string& out, std::chrono::nanoseconds d);
// "%!d(" name "=" — the opening of a value printed with a verb that does not fit it.
void AppendBadVerbOpen(std::string& out, char verb, std::string_view type_name);
std::string Demangle(const char* mangled);

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;

template <class T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  m.begin()->first;
  m.begin()->second;
};

template <class T>
concept ListLike = std::ranges::input_range<T> && !StringLike<T> && !MapLike<T>;

template <class T>
concept HasDescribe = requires(Describer& d, const T& v) { Describe(d, v); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsSmartPointer : std::false_type {};
template <class T>
struct IsSmartPointer<std::shared_ptr<T>> : std::true_type {};
template <class T, class D>
struct IsSmartPointer<std::unique_ptr<T, D>> : std::true_type {};

template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
concept Record = HasDescribe<T> || HasFields<T>;

}  // namespace format_detail

// The name a type goes by in "%!(EXTRA type=value)" and bad-verb forms.
template <class T>
std::string TypeName() {
  using U = std::remove_cvref_t<T>;
  namespace fd = format_detail;
  if constexpr (fd::StringLike<U>) {
    return "string";
  } else if constexpr (std::is_same_v<U, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<U>) {
    return std::string(std::is_signed_v<U> ? "int" : "uint") + std::to_string(sizeof(U) * 8);
  } else if constexpr (std::is_floating_point_v<U>) {
    return sizeof(U) == 4 ? "float32" : "float64";
  } else if constexpr (std::is_same_v<U, Error>) {
    return "error";
  } else if constexpr (fd::IsDuration<U>::value) {
    return "duration";
  } else if constexpr (fd::MapLike<U>) {
    return "map[" + TypeName<typename U::key_type>() + "]" + TypeName<typename U::mapped_type>();
  } else if constexpr (fd::ListLike<U>) {
    return "[]" + TypeName<std::ranges::range_value_t<U>>();
  } else if constexpr (fd::IsOptional<U>::value) {
    return "*" + TypeName<typename U::value_type>();
  } else if constexpr (std::is_pointer_v<U>) {
    return "*" + TypeName<std::remove_pointer_t<U>>();
  } else if constexpr (fd::IsSmartPointer<U>::value) {
    return "*" + TypeName<typename U::element_type>();
  } else {
    return fd::Demangle(typeid(U).name());
  }
}

template <class T>
void PrintValue(std::string& out, const T& value, FormatSpec how);

// Collects a record's printed form; see the top of this file.
class Describer {
 public:
  Describer(std::string& out, FormatSpec how) : out_(out), spec_(how) {}
  Describer(const Describer&) = delete;
  Describer& operator=(const Describer&) = delete;

  template <class V>
  void Field(std::string_view name, const V& value) {
    out_ += fields_ == 0 ? '{' : ' ';
    if (spec_.plus) {
      out_ += name;
      out_ += ':';
    }
    PrintValue(out_, value, spec_);
    ++fields_;
  }
  void Text(std::string_view text) {
    out_ += text;
    text_ = true;
  }
  void Finish() {
    if (fields_ > 0) {
      out_ += '}';
    } else if (!text_) {
      out_ += "{}";
    }
  }
  [[nodiscard]] FormatSpec Spec() const { return spec_; }

 private:
  std::string& out_;
  FormatSpec spec_;
  int fields_ = 0;
  bool text_ = false;
};

template <class T>
void PrintValue(std::string& out, const T& value, FormatSpec how) {
  using U = std::remove_cvref_t<T>;
  namespace fd = format_detail;
  // Leaves print a bad-verb form themselves; lists, maps and records hand the
  // verb down to their elements, as the platform's other services do.
  auto bad_verb = [&](auto print) {
    fd::AppendBadVerbOpen(out, how.verb, TypeName<U>());
    print();
    out += ')';
  };
  if constexpr (fd::HasDescribe<U>) {
    Describer d(out, how);
    Describe(d, value);
    d.Finish();
  } else if constexpr (fd::StringLike<U> && std::is_pointer_v<U>) {
    // A C string may be null; print it as a null pointer rather than read it.
    if (value == nullptr) {
      out += "<nil>";
    } else {
      PrintValue(out, std::string_view(value), how);
    }
  } else if constexpr (fd::StringLike<U>) {
    if (how.verb == 'v' || how.verb == 's') {
      out += std::string_view(value);
    } else {
      bad_verb([&] { out += std::string_view(value); });
    }
  } else if constexpr (std::is_same_v<U, bool>) {
    auto text = [&] { out += value ? "true" : "false"; };
    if (how.verb == 'v') {
      text();
    } else {
      bad_verb(text);
    }
  } else if constexpr (std::is_enum_v<U>) {
    PrintValue(out, static_cast<std::underlying_type_t<U>>(value), how);
  } else if constexpr (std::is_integral_v<U>) {
    auto text = [&] {
      if constexpr (std::is_signed_v<U>) {
        fd::AppendInt(out, value);
      } else {
        fd::AppendUint(out, value);
      }
    };
    if (how.verb == 'v' || how.verb == 'd') {
      text();
    } else {
      bad_verb(text);
    }
  } else if constexpr (std::is_floating_point_v<U>) {
    auto text = [&] { fd::AppendDouble(out, static_cast<double>(value)); };
    if (how.verb == 'v') {
      text();
    } else {
      bad_verb(text);
    }
  } else if constexpr (std::is_same_v<U, Error>) {
    auto text = [&] { out += how.plus ? value.Detail() : value.Text(); };
    if (how.verb == 'v' || how.verb == 's') {
      text();
    } else {
      bad_verb(text);
    }
  } else if constexpr (fd::IsDuration<U>::value) {
    auto text = [&] { fd::AppendDuration(out, std::chrono::duration_cast<std::chrono::nanoseconds>(value)); };
    if (how.verb == 'v' || how.verb == 's') {
      text();
    } else {
      bad_verb(text);
    }
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    out += "<nil>";
  } else if constexpr (fd::IsOptional<U>::value) {
    if (value) {
      PrintValue(out, *value, how);
    } else {
      out += "<nil>";
    }
  } else if constexpr (std::is_pointer_v<U> || fd::IsSmartPointer<U>::value) {
    if (!value) {
      out += "<nil>";
    } else {
      if constexpr (fd::Record<std::remove_cvref_t<decltype(*value)>>) out += '&';
      PrintValue(out, *value, how);
    }
  } else if constexpr (fd::MapLike<U>) {
    out += "map[";
    auto print_entry = [&](const auto& key, const auto& mapped) {
      PrintValue(out, key, how);
      out += ':';
      PrintValue(out, mapped, how);
    };
    bool first = true;
    if constexpr (std::is_same_v<U, std::unordered_map<typename U::key_type, typename U::mapped_type>>) {
      // Printed in key order, so that two runs print the same line.
      std::map<typename U::key_type, const typename U::mapped_type*> sorted;
      for (const auto& [k, v] : value) sorted.emplace(k, &v);
      for (const auto& [k, v] : sorted) {
        if (!first) out += ' ';
        first = false;
        print_entry(k, *v);
      }
    } else {
      for (const auto& [k, v] : value) {
        if (!first) out += ' ';
        first = false;
        print_entry(k, v);
      }
    }
    out += ']';
  } else if constexpr (fd::ListLike<U>) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ' ';
      first = false;
      PrintValue(out, element, how);
    }
    out += ']';
  } else if constexpr (HasFields<U>) {
    Describer d(out, how);
    ForEachField<U>([&](const auto& field) { d.Field(field.name, value.*(field.member)); });
    d.Finish();
  } else {
    static_assert(sizeof(U) == 0, "this type cannot be printed: give it Fields() or a Describe function");
  }
}

// One argument of a format call: a reference to the value and how to print it.
class FormatArg {
 public:
  template <class T>
  FormatArg(const T& value)  // NOLINT(google-explicit-constructor): built from each argument
      : value_(&value), print_(&PrintThunk<T>), type_name_(&TypeNameThunk<T>) {}

  void Print(std::string& out, FormatSpec how) const { print_(out, value_, how); }
  [[nodiscard]] std::string TypeName() const { return type_name_(); }

 private:
  template <class T>
  static void PrintThunk(std::string& out, const void* value, FormatSpec how) {
    PrintValue(out, *static_cast<const T*>(value), how);
  }
  template <class T>
  static std::string TypeNameThunk() {
    return base::TypeName<T>();
  }

  const void* value_;
  void (*print_)(std::string&, const void*, FormatSpec);
  std::string (*type_name_)();
};

// Appends the rendering of format with args to out.
void FormatInto(std::string& out, std::string_view format, std::span<const FormatArg> args);

template <class... Args>
void AppendFormat(std::string& out, std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    FormatInto(out, format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    FormatInto(out, format, list);
  }
}

template <class... Args>
[[nodiscard]] std::string Format(std::string_view format, const Args&... args) {
  std::string out;
  AppendFormat(out, format, args...);
  return out;
}

// An Error whose text is rendered from a format.
template <class... Args>
[[nodiscard]] Error Errorf(std::string_view format, const Args&... args) {
  return Error(Format(format, args...));
}

}  // namespace brivel::base
