// What both protocol fuzzers share: turning the input into a stream, and
// checks that end the run loudly when a property does not hold.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/fuzz_check.h"
#include "common/protocol/headers.h"
#include "common/protocol/memory_stream.h"

namespace brivel::protocol::fuzz {

// The first input byte chooses how many bytes each read hands out (0 means
// as many as asked for), so that every split of a message across reads is
// reached; the rest is what the peer sent.
inline std::unique_ptr<MemoryStream> StreamFromInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::make_unique<MemoryStream>();
  auto stream = std::make_unique<MemoryStream>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (data[0] % 16 != 0) stream->SetMaxReadBytes(data[0] % 16);
  return stream;
}

using ::brivel::fuzz::Check;

// Header values that both sides keep unchanged: everything but the framing
// keys the writers leave out or write themselves.
inline bool SameHeaders(const Headers& a, const Headers& b, std::initializer_list<std::string_view> ignore) {
  auto kept = [&](const Headers& h) {
    Headers out;
    for (const auto& [key, values] : h) {
      bool skip = false;
      for (std::string_view i : ignore) skip = skip || key == i;
      if (!skip) out.SetKeyValues(key, values);
    }
    return out;
  };
  return kept(a) == kept(b);
}

}  // namespace brivel::protocol::fuzz
