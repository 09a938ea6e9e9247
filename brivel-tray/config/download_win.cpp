// The tray's downloader: WinHTTP, which brings the system's proxy settings,
// TLS and certificate checks, redirects and chunked bodies with it.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "brivel-tray/config/download.h"
#include "common/base/format.h"
#include "common/base/utf.h"
#include "common/sys/win_support.h"

namespace brivel::tray {

namespace {

namespace fs = std::filesystem;
using base::Error;
using base::Fail;
using base::Format;
using base::Result;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kUserAgent[] = L"BrivelTray";
constexpr DWORD kCopyBufferBytes = 64 * 1024;
// WinHTTP numbers its own errors from 12000; their texts are in winhttp.dll's
// message table, where the system's table has none.
constexpr DWORD kWinHttpFirstError = WINHTTP_ERROR_BASE;
constexpr DWORD kWinHttpLastError = WINHTTP_ERROR_BASE + 999;

// A session, connection or request handle.
struct InternetTraits {
  using Value = HINTERNET;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value handle) { return handle == nullptr; }
  bool Close(Value handle) const { return WinHttpCloseHandle(handle) != FALSE; }
};
using InternetHandle = base::Unique<InternetTraits>;

std::string ErrorText(DWORD code) {
  const bool winHttp = code >= kWinHttpFirstError && code <= kWinHttpLastError;
  return sys::SystemErrorText(code, winHttp ? GetModuleHandleW(L"winhttp.dll") : nullptr);
}

// "<what>: <text>", with the code in the detailed form.
Error WinHttpError(std::string_view what, DWORD code = GetLastError()) {
  const std::string text = ErrorText(code);
  return Error(Format("%s: %s", what, text), Format("%s: %s (Windows error %d)", what, text, code));
}

// Milliseconds to the deadline, for WinHTTP's time-outs; 0 once it passed,
// which WinHTTP would read as "no time-out", so callers stop first.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// WinHTTP bounds each wait, not the whole transfer: before every wait the
// request's receive time-outs are cut to what is left of the transfer's.
Result<void> LimitWait(HINTERNET request, Clock::time_point deadline, std::string_view what) {
  DWORD left = static_cast<DWORD>(MillisLeft(deadline));
  if (left == 0) return Fail(WinHttpError(what, ERROR_WINHTTP_TIMEOUT));
  if (!WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof(left)) ||
      !WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof(left))) {
    return Fail(WinHttpError("set the time-out"));
  }
  return {};
}

// A numeric response header; nullopt when the response has none.
std::optional<DWORD> NumberHeader(HINTERNET request, DWORD query) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (!WinHttpQueryHeaders(request, query | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

std::string PathText(const fs::path& path) { return base::WideToUtf8Lossy(path.native()); }

// The body on its way to the target: a file of its own beside it, so that
// the rename at the end is atomic (same volume) and a failed download never
// touches the target. Deleted unless committed.
class PartFile {
 public:
  static Result<PartFile> Create(const fs::path& target) {
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    fs::path path = target.parent_path() / (L"." + target.filename().native() + L"." + std::to_wstring(tag) + L".part");
    sys::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                       nullptr));
    if (!file) return Fail(sys::LastError(Format("create %s", PathText(path))));
    return PartFile(std::move(path), std::move(file));
  }

  PartFile(PartFile&& other) noexcept : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}
  PartFile& operator=(PartFile&&) = delete;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    file_.reset();  // a file cannot be deleted while it is open
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }

  Result<void> Write(const char* bytes, DWORD size) {
    DWORD written = 0;
    if (!WriteFile(file_.get(), bytes, size, &written, nullptr) || written != size) {
      return Fail(sys::LastError(Format("write %s", PathText(path_))));
    }
    return {};
  }

  // On the disk first, then in place of the target.
  Result<void> Commit(const fs::path& target) {
    if (!FlushFileBuffers(file_.get()) || !file_.Close()) return Fail(sys::LastError(Format("write %s", PathText(path_))));
    if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fail(sys::LastError(Format("rename %s to %s", PathText(path_), PathText(target))));
    }
    path_.clear();
    return {};
  }

 private:
  PartFile(fs::path path, sys::UniqueHandle file) : path_(std::move(path)), file_(std::move(file)) {}

  fs::path path_;  // empty once renamed (or moved from)
  sys::UniqueHandle file_;
};

Error TooLarge(std::uint64_t maxBytes) { return Error(Format("body larger than %d bytes", maxBytes)); }

// The scheme in lower case: what comes before the first ":".
std::string SchemeOf(std::string_view url) {
  std::string scheme(url.substr(0, url.find(':')));
  for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return scheme;
}

}  // namespace

Result<void> DownloadFile(std::string_view url, const fs::path& target, const DownloadOptions& options) {
  const auto start = Clock::now();
  const auto deadline = start + options.transferTimeout;
  // Errors of the exchange name the request, the way the logs of the
  // platform's other programs show failed fetches.
  const std::string request_name = Format("Get \"%s\"", url);
  auto fail = [&](Error cause) { return Fail(request_name, std::move(cause)); };

  const std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https") return fail(Error(Format("unsupported protocol scheme \"%s\"", scheme)));
  auto wide_url = base::Utf8ToWide(url);
  if (!wide_url) return fail(wide_url.error());
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url->c_str(), static_cast<DWORD>(wide_url->size()), 0, &parts)) {
    return fail(WinHttpError("read the address"));
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                      std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  path = path.substr(0, path.find(L'#'));  // the fragment is for the browser, not the server
  if (host.empty()) return fail(Error("no host in the address"));

  const InternetHandle session(
      WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(WinHttpError("open a session"));
  const int connect_ms = std::min(static_cast<int>(std::min<long long>(options.connectTimeout.count(), INT_MAX)),
                                  MillisLeft(deadline));
  const int transfer_ms = MillisLeft(deadline);
  if (!WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, transfer_ms, transfer_ms)) {
    return fail(WinHttpError("set the time-outs"));
  }
  const InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(WinHttpError("connect"));
  const InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(WinHttpError("open the request"));
  // Wine already waits for the response head inside WinHttpSendRequest,
  // so its wait is bounded before the request goes out.
  if (auto limited = LimitWait(request.get(), deadline, "send the request"); !limited) return fail(limited.error());
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return fail(WinHttpError("send the request"));
  }
  if (auto limited = LimitWait(request.get(), deadline, "read the response"); !limited) return fail(limited.error());
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail(WinHttpError("read the response"));

  const std::optional<DWORD> status = NumberHeader(request.get(), WINHTTP_QUERY_STATUS_CODE);
  if (!status) return fail(WinHttpError("read the status"));
  if (*status != 200) return Fail(Format("unexpected status code %v", *status));
  const std::optional<DWORD> length = NumberHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  if (length && *length > options.maxBytes) return fail(TooLarge(options.maxBytes));

  auto part = PartFile::Create(target);
  if (!part) return Fail(part.error());
  const auto buffer = std::make_unique<char[]>(kCopyBufferBytes);
  std::uint64_t total = 0;
  for (;;) {
    if (auto limited = LimitWait(request.get(), deadline, "read the body"); !limited) return fail(limited.error());
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer.get(), kCopyBufferBytes, &got)) return fail(WinHttpError("read the body"));
    if (got == 0) break;
    total += got;
    if (total > options.maxBytes) return fail(TooLarge(options.maxBytes));
    if (auto written = part->Write(buffer.get(), got); !written) return Fail(written.error());
  }
  // WinHTTP may take a connection closed early for the end of the body.
  if (length && total < *length) {
    return fail(Error(Format("read the body: unexpected end of stream after %d of %d bytes", total, *length)));
  }
  return part->Commit(target);
}

}  // namespace brivel::tray
