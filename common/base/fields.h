// Records declare their fields once; the JSON helper and the formatter both
// read that one declaration. A record opts in with a static member function:
//
//   struct KeyValue {
//     std::string Key;
//     std::string Value;
//     static constexpr auto Fields() {
//       return std::tuple{base::Field("Key", "key", &KeyValue::Key),
//                         base::Field("Value", "value", &KeyValue::Value, base::kOmitEmpty)};
//     }
//   };
//
// The first name is the record's own field name (what "%+v" prints), the
// second the JSON member name.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

namespace brivel::base {

enum FieldFlags : std::uint32_t {
  kNoFlags = 0,
  // Left out of written JSON when empty, zero, false or absent.
  kOmitEmpty = 1u << 0,
  // Never written to or read from JSON (still printed by the formatter).
  kNoJson = 1u << 1,
};

template <class Record, class Member>
struct FieldDef {
  using RecordType = Record;
  using MemberType = Member;
  std::string_view name;
  std::string_view json;
  Member Record::*member;
  std::uint32_t flags;
};

template <class Record, class Member>
constexpr FieldDef<Record, Member> Field(std::string_view name, std::string_view json, Member Record::*member,
                                         std::uint32_t flags = kNoFlags) {
  return {name, json, member, flags};
}

template <class T>
concept HasFields = requires { T::Fields(); };

// Calls fn(field) for every declared field of T, in declaration order.
template <HasFields T, class Fn>
constexpr void ForEachField(Fn&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, T::Fields());
}

}  // namespace brivel::base
