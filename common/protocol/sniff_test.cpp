/*
 * Tests DetectContentType against a table of bodies and expected types. The table covers plain and
 * UTF-8 text, bytes that make a body binary, and HTML tags after white space in any letter case.
 * It also covers XML, fixed signatures at the first byte, and WebP next to another RIFF body. A
 * second test checks that only the first kSniffBytes bytes decide the result.
 */
#include <gtest/gtest.h>

#include "common/protocol/sniff.h"

namespace brivel::protocol {
namespace {

TEST(DetectContentType, FollowsTheSniffingTable) {
  using namespace std::string_literals;
  // Bodies with the "s" suffix are std::string literals, so their NUL bytes stay in the body
  // instead of ending it.
  const std::pair<std::string, const char*> cases[] = {
      {"SENT", "text/plain; charset=utf-8"},
      {"{\"title\":\"x\"}", "text/plain; charset=utf-8"},
      {"caf\xc3\xa9 \xe2\x82\xac\r\n\t", "text/plain; charset=utf-8"},
      {"a\x01z", "application/octet-stream"},
      {"a\x1bz", "text/plain; charset=utf-8"},  // ESC is not a binary byte
      {"\x00\x01\x02"s, "application/octet-stream"},
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"  \r\n<HtMl>", "text/html; charset=utf-8"},
      {"<p>hello", "text/html; charset=utf-8"},
      {"<br/>", "text/plain; charset=utf-8"},  // a tag must end in a blank or ">"
      {"<b", "text/plain; charset=utf-8"},
      {"<!-- note -->", "text/html; charset=utf-8"},
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"BM....", "image/bmp"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "application/octet-stream"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04...", "application/zip"},
  };
  for (const auto& [body, type] : cases) {
    EXPECT_EQ(DetectContentType(body), type) << body;
  }
}

TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
  // The body fills the window exactly: a \x01 appended after it lies outside the window and is
  // ignored, while the same byte written at the last position, index 511, makes the body binary.
  std::string body(kSniffBytes, 'a');
  EXPECT_EQ(DetectContentType(body + '\x01'), "text/plain; charset=utf-8");
  body.back() = '\x01';
  EXPECT_EQ(DetectContentType(body), "application/octet-stream");
}

}  // namespace
}  // namespace brivel::protocol
