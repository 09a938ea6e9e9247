#include "common/exchange/exchange.h"

#include "common/base/format.h"
#include "common/base/gzip.h"

namespace brivel::poll {

base::Result<std::string> EncodeRequest(Mode mode, std::string_view user, std::string_view body) {
  if (user.find('\n') != std::string_view::npos) {
    return base::Fail("user name contains a line feed, which would end the request line");
  }
  const std::string_view prefix = mode == Mode::kList ? kListPrefix : kNewOnlyPrefix;
  std::string datagram;
  datagram.reserve(prefix.size() + user.size() + 1 + body.size());
  datagram.append(prefix).append(user).append(1, '\n').append(body);
  if (datagram.size() > kRequestLimitBytes) {
    return base::Fail(base::Format("request of %d bytes is longer than the %d bytes the server reads",
                                   datagram.size(), kRequestLimitBytes));
  }
  return datagram;
}

base::Result<RequestParts> ParseRequest(std::string_view datagram) {
  const std::size_t lineEnd = datagram.find('\n');
  if (lineEnd == std::string_view::npos) return base::Fail("request without a line feed");
  const std::string_view line = datagram.substr(0, lineEnd);
  RequestParts parts;
  parts.body = datagram.substr(lineEnd + 1);
  if (line.starts_with(kListPrefix)) {
    parts.mode = Mode::kList;
    parts.user = line.substr(kListPrefix.size());
  } else if (line.starts_with(kNewOnlyPrefix)) {
    parts.mode = Mode::kNewOnly;
    parts.user = line.substr(kNewOnlyPrefix.size());
  } else {
    return base::Fail(base::Format("request line starts with neither %s nor %s", kListPrefix, kNewOnlyPrefix));
  }
  return parts;
}

base::Result<std::string> EncodeReply(std::string_view json) {
  auto compressed = base::GzipCompress(json, kReplyGzipLevel);
  if (!compressed) return base::Fail("compressing the reply", compressed.error());
  return compressed;
}

base::Result<std::string> DecodeReply(std::string_view datagram) {
  if (datagram.empty()) return base::Fail(std::string(kZeroLengthResponse));
  auto json = base::GzipDecompress(datagram, kReplyInflatedLimitBytes);
  if (!json) return base::Fail("decompressing the reply", json.error());
  return json;
}

}  // namespace brivel::poll
