/*
 * Checks Format against exact expected strings: the verbs on plain values, the visible forms of
 * format mistakes, Error texts, containers, records, pointers, durations and type names. Records
 * come both from Fields() and from Describe, so both paths into Describer are covered.
 */
#include "common/base/format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace brivel::base {
namespace {

// Printed from its Fields() list, so %v gives {hi true} and %+v puts each Field's first argument
// before its value.
struct Inner {
  std::string Label;
  bool On = false;
  static constexpr auto Fields() {
    return std::tuple{Field("Label", "label", &Inner::Label), Field("On", "on", &Inner::On)};
  }
};

struct Outer {
  int Count = 0;
  Inner Item;
  std::map<std::string, std::string> Params;
  std::vector<int> Keys;
  static constexpr auto Fields() {
    return std::tuple{Field("Count", "count", &Outer::Count), Field("Item", "item", &Outer::Item),
                      Field("Params", "params", &Outer::Params), Field("Keys", "keys", &Outer::Keys)};
  }
};

struct Version {
  int major = 1, minor = 2;
};
// Only Text is called, so Finish adds no braces and Version{} prints as 1.2.
void Describe(Describer& d, const Version& v) { d.Text(Format("%v.%v", v.major, v.minor)); }

struct Hidden {};
// Nothing is written, so Finish falls back to {} and the value never prints as empty.
void Describe(Describer&, const Hidden&) {}

TEST(Format, Verbs) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::string text = "abc";
  // The width and '-' flag in the last case produce no padding, and %+v leaves a text unchanged.
  const Case cases[] = {
      {Format("plain"), "plain"},
      {Format("%v|%s|%d", text, "lit", 42), "abc|lit|42"},
      {Format("%v %v", -7LL, 18446744073709551615ULL), "-7 18446744073709551615"},
      {Format("%v %v", true, false), "true false"},
      {Format("100%%"), "100%"},
      {Format("%v %v %v %v", 1.5, 1e6, 0.0001, 1e-5), "1.5 1e+06 0.0001 1e-05"},
      {Format("%v", 123456.0), "123456"},
      {Format(""), ""},
      {Format("%+v", "x"), "x"},
      {Format("%5d|%-3s", 7, "a"), "7|a"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, MistakesAreShownNotLost) {
  EXPECT_EQ(Format("%d", "abc"), "%!d(string=abc)");
  // A plain int is named int32, from its signedness and sizeof(int) * 8.
  EXPECT_EQ(Format("%s", 5), "%!s(int32=5)");
  EXPECT_EQ(Format("%d", true), "%!d(bool=true)");
  EXPECT_EQ(Format("%x", "abc"), "%!x(string=abc)");
  EXPECT_EQ(Format("a %v %d"), "a %!v(MISSING) %!d(MISSING)");
  // With an empty format every argument is extra, and the %v inside an argument's text is not read
  // as a verb.
  EXPECT_EQ(Format("", "received call %v", 3), "%!(EXTRA string=received call %v, int32=3)");
  EXPECT_EQ(Format("end %"), "end %!(NOVERB)");
  // A '+' with nothing after it counts as a lone percent sign, and the unused argument still shows
  // as EXTRA.
  EXPECT_EQ(Format("%+", 1), "%!(NOVERB)%!(EXTRA int32=1)");
}

TEST(Format, Errors) {
  Error plain("file not found");
  Error detailed("open failed", "open failed: C:\\x: access is denied");
  Error wrapped = Error::Wrap("load config", detailed);
  EXPECT_EQ(Format("%v", plain), "file not found");
  EXPECT_EQ(Format("%s", detailed), "open failed");
  EXPECT_EQ(Format("%+v", detailed), "open failed: C:\\x: access is denied");
  EXPECT_EQ(Format("%v", wrapped), "load config: open failed");
  EXPECT_EQ(Format("%+v", wrapped), "load config: open failed: C:\\x: access is denied");
  EXPECT_EQ(Format("%v", Errorf("bad %v", 3)), "bad 3");
}

TEST(Format, ContainersAndRecords) {
  Outer o{3, {"hi", true}, {{"b", "2"}, {"a", "1"}}, {5, 6}};
  EXPECT_EQ(Format("%v", o), "{3 {hi true} map[a:1 b:2] [5 6]}");
  EXPECT_EQ(Format("%+v", o), "{Count:3 Item:{Label:hi On:true} Params:map[a:1 b:2] Keys:[5 6]}");
  // The verb reaches every element: the integers accept %d, but each string and bool, map keys
  // included, prints its bad-verb form.
  EXPECT_EQ(Format("%d", o), "{3 {%!d(string=hi) %!d(bool=true)} map[%!d(string=a):%!d(string=1) "
                             "%!d(string=b):%!d(string=2)] [5 6]}");
  // The empty Label prints as nothing, which leaves the space before false.
  EXPECT_EQ(Format("%v", Outer{}), "{0 { false} map[] []}");

  std::unordered_map<int, std::string> unordered{{3, "c"}, {1, "a"}, {2, "b"}};
  // The unordered_map is copied into a std::map first, so the order does not depend on hashing.
  EXPECT_EQ(Format("%v", unordered), "map[1:a 2:b 3:c]");
  std::map<long long, Inner> byKey{{10, {"x", false}}};
  EXPECT_EQ(Format("%+v", byKey), "map[10:{Label:x On:false}]");

  const Inner* none = nullptr;
  auto shared = std::make_shared<Inner>(Inner{"p", true});
  std::optional<int> empty;
  // A raw pointer or shared_ptr to a record gets a leading &, an optional int does not, and null
  // or empty ones print <nil>.
  EXPECT_EQ(Format("%v %v %+v %v %v", none, &o.Item, shared, empty, std::optional<int>(4)),
            "<nil> &{hi true} &{Label:p On:true} <nil> 4");

  // A text form gets no braces even inside a list, and %+v does not change it.
  EXPECT_EQ(Format("v%v %+v", Version{}, std::vector<Version>{{3, 4}}), "v1.2 [3.4]");
  EXPECT_EQ(Format("%v", Hidden{}), "{}");
  const char* nothing = nullptr;
  EXPECT_EQ(Format("%s|%d", nothing, "x"), "<nil>|%!d(string=x)");
}

TEST(Format, Durations) {
  using namespace std::chrono_literals;
  EXPECT_EQ(Format("%v", 0s), "0s");
  EXPECT_EQ(Format("%v", 10min + 1500ms), "10m1.5s");
  EXPECT_EQ(Format("%v", 2h), "2h0m0s");
  EXPECT_EQ(Format("%v", 1500us), "1.5ms");
  EXPECT_EQ(Format("%v", 250us), "250\u00b5s");
  EXPECT_EQ(Format("%v", 42ns), "42ns");
  // A negative duration carries a single leading minus: -90s prints as -1m30s.
  EXPECT_EQ(Format("%v", -90s), "-1m30s");
}

TEST(Format, TypeNamesForExtraArguments) {
  EXPECT_EQ(TypeName<std::vector<std::string>>(), "[]string");
  EXPECT_EQ((TypeName<std::map<std::string, long long>>()), "map[string]int64");
  // A pointer adds * before its pointee's name, and a type with no name of its own falls back to
  // the demangled typeid name.
  EXPECT_EQ(TypeName<const Inner*>(), "*brivel::base::(anonymous namespace)::Inner");
}

}  // namespace
}  // namespace brivel::base
