#include "common/protocol/sniff.h"

#include <array>

namespace brivel::protocol {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// Whitespace that may precede markup.
bool IsSniffSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// Bytes that never occur in text; one of them makes a body binary.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// An HTML tag name, matched without regard to case after leading white
// space and followed by a blank or ">", so that "<b" does not claim "<body".
bool MatchesHtml(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (Upper(data[i]) != tag[i]) return false;
  }
  const char next = data[tag.size()];
  return next == ' ' || next == '>';
}

constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",  "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P",   "<!--",
};

struct Exact {
  std::string_view prefix;
  std::string_view type;
};

// Signatures at the very first byte, in the order they are tried.
constexpr std::array<Exact, 15> kExact = {{
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"\xFE\xFF", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {std::string_view("\x00\x00\x02\x00", 4), "image/x-icon"},
    {"BM", "image/bmp"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"\x1F\x8B\x08", "application/x-gzip"},
    {"PK\x03\x04", "application/zip"},
    {std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed"},
}};

bool IsWebp(std::string_view data) {
  // "RIFF", four bytes of length, "WEBPVP".
  return data.size() >= 14 && data.substr(0, 4) == "RIFF" && data.substr(8, 6) == "WEBPVP";
}

}  // namespace

std::string DetectContentType(std::string_view body) {
  const std::string_view data = body.substr(0, kSniffBytes);
  std::size_t first = 0;
  while (first < data.size() && IsSniffSpace(static_cast<unsigned char>(data[first]))) ++first;
  const std::string_view markup = data.substr(first);

  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtml(markup, tag)) return std::string(kHtml);
  }
  if (markup.starts_with("<?xml")) return "text/xml; charset=utf-8";
  for (const Exact& sig : kExact) {
    if (data.starts_with(sig.prefix)) return std::string(sig.type);
  }
  if (IsWebp(data)) return "image/webp";
  for (unsigned char c : markup) {
    if (IsBinaryByte(c)) return std::string(kBinary);
  }
  return std::string(kText);
}

}  // namespace brivel::protocol
