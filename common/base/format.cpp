/*
 * Turns values and printf-style formats into text by appending to a caller's string. The
 * format_detail helpers write integers, doubles, durations and demangled type names. FormatInto
 * walks the format, copies the literal text, parses each verb into a FormatSpec and passes it to
 * the next FormatArg's Print. For a missing verb, missing arguments or leftover arguments it
 * writes %!-marked notes instead.
 */
#include "common/base/format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cxxabi.h>

namespace brivel::base {
namespace format_detail {

void AppendInt(std::string& out, long long v) {
  char buf[24];
  // 24 bytes hold the longest long long, which is 20 characters with its sign.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendUint(std::string& out, unsigned long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest text that reads back as the same number; plain notation for
// exponents from -4 to 5, otherwise "1.5e+06". Same as the %v of the
// platform's other services, so numbers read alike across their logs.
void AppendDouble(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr);
  int exponent = 0;
  // The exponent comes from the shortest scientific form. from_chars rejects a leading '+', so it
  // is skipped: "1.5e+06" gives 6 and "1e-03" gives -3.
  if (auto e = text.find('e'); e != std::string_view::npos) {
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  }
  // An exponent of 6 stays scientific as "1.5e+06"; -3 is reprinted in fixed form as "0.001".
  if (exponent < -4 || exponent >= 6) {
    out += text;
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, fixed.ptr);
}

namespace {

// Writes v / 10^digits with the fraction's trailing zeros dropped, e.g. 1500 with 3 → "1.5".
void AppendScaled(std::string& out, unsigned long long v, int digits) {
  unsigned long long scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  AppendUint(out, v / scale);
  unsigned long long fraction = v % scale;
  if (fraction == 0) return;
  std::string tail(static_cast<size_t>(digits), '0');
  // The tail is filled from the right so the fraction's leading zeros stay: 1005 with 3 digits
  // gives tail "005" and prints "1.005".
  for (int i = digits - 1; i >= 0; --i, fraction /= 10) tail[static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
  while (!tail.empty() && tail.back() == '0') tail.pop_back();
  out += '.';
  out += tail;
}

}  // namespace

// "1h2m3.5s", "2m0s", "1.5ms", "250µs", "0s": hours and minutes as whole
// numbers, the rest with the fraction it needs.
void AppendDuration(std::string& out, std::chrono::nanoseconds d) {
  long long ns = d.count();
  if (ns == 0) {
    out += "0s";
    return;
  }
  // Negating in unsigned arithmetic gives the magnitude even for the minimum value, whose positive
  // form does not fit in long long.
  unsigned long long u = ns < 0 ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  if (ns < 0) out += '-';
  constexpr unsigned long long kSecond = 1'000'000'000ULL;
  if (u < kSecond) {
    if (u < 1'000ULL) {
      AppendUint(out, u);
      out += "ns";
    } else if (u < 1'000'000ULL) {
      AppendScaled(out, u, 3);
      out += "\u00b5s";
    } else {
      AppendScaled(out, u, 6);
      out += "ms";
    }
    return;
  }
  unsigned long long hours = u / (3600 * kSecond);
  u -= hours * 3600 * kSecond;
  unsigned long long minutes = u / (60 * kSecond);
  u -= minutes * 60 * kSecond;
  if (hours > 0) {
    AppendUint(out, hours);
    out += 'h';
  }
  // Minutes show whenever hours do, so one hour prints "1h0m0s" and 3723.5 seconds prints
  // "1h2m3.5s".
  if (hours > 0 || minutes > 0) {
    AppendUint(out, minutes);
    out += 'm';
  }
  AppendScaled(out, u, 9);
  out += 's';
}

void AppendBadVerbOpen(std::string& out, char verb, std::string_view type_name) {
  out += "%!";
  out += verb;
  out += '(';
  out += type_name;
  out += '=';
}

std::string Demangle(const char* mangled) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, which is released with std::free; on any failure the
  // mangled name is returned unchanged.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace format_detail

void FormatInto(std::string& out, std::string_view format, std::span<const FormatArg> args) {
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    i = percent + 1;
    FormatSpec how;
    // Flags, width and precision are accepted and, but for '+', not applied:
    // the system's formats use none of them.
    while (i < format.size()) {
      char c = format[i];
      if (c == '+') {
        how.plus = true;
      } else if (!(c == '-' || c == '#' || c == ' ' || c == '.' || (c >= '0' && c <= '9'))) {
        break;
      }
      ++i;
    }
    // A '%' at the end of the format, after any flags, has no verb and ends the scan.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    how.verb = format[i++];
    // "%%" writes one percent sign and uses no argument, so "%d%%" with 3 gives "3%".
    if (how.verb == '%') {
      out += '%';
      continue;
    }
    // Arguments are taken in order, one per verb. A verb past the last argument writes, for
    // example, "%!d(MISSING)", and the scan goes on.
    if (next >= args.size()) {
      out += "%!";
      out += how.verb;
      out += "(MISSING)";
      continue;
    }
    args[next++].Print(out, how);
  }
  // Unused arguments are listed after the text, separated by commas, each as its type name and
  // value.
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t a = next; a < args.size(); ++a) {
      if (a > next) out += ", ";
      out += args[a].TypeName();
      out += '=';
      args[a].Print(out, FormatSpec{});
    }
    out += ')';
  }
}

}  // namespace brivel::base
