/*
 * Tests the plugin protocol over MemoryStream connections. Sending is checked by comparing exact
 * wire bytes, and receiving by checking the parsed Request or Response. Table-driven cases use a
 * fresh connection and server for each entry. Routes are identified through handlers that answer
 * with their own name. One test runs the client and the server on two threads over a pipe pair to
 * exchange a complete request and response.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/base/format.h"
#include "common/protocol/memory_stream.h"
#include "common/protocol/protocol.h"

namespace brivel::protocol {
namespace {

using ::testing::HasSubstr;

// A route whose handler answers with its own name, so a test sees which
// route a request reached.
Route Named(std::string path, std::string name) {
  // The handler ignores the request, so it can be run just to learn which route matched.
  return Route{std::move(path), [name](const Request&) -> Result<Response> {
                 Response r;
                 r.Body = BytesBody(name);
                 return r;
               }};
}

std::string RouteName(const Request& request) {
  if (!request.Route) return "none";
  // Runs the matched handler and reads its one-word body back.
  auto response = request.Route->Handle(request);
  return *ReadAll(*response->Body, 100);
}

std::string BodyOf(const Body& body) {
  auto all = ReadAll(*body, kMaxBodyBytes);
  // Turns a read failure into text, so a test compares one string for both outcomes.
  return all ? *all : "error: " + all.error().Text();
}

TEST(ReceiveRequest, RoutesByThePathAlone) {
  // The third route repeats the first template, and the expected "shutdown" shows that the first
  // registration wins.
  const std::vector<Route> routes = {
      Named("/brivel/shutdown", "shutdown"),
      Named("/brivel/sendMessage", "sendMessage"),
      Named("/brivel/shutdown", "shutdown again"),
      Named("/items/{id}", "item"),
  };
  struct Case {
    const char* target;
    const char* route;
    PathParams params;
  };
  // In these cases the query never takes part in matching, and a trailing or doubled slash
  // prevents a match. "/items/a%20b" yields the decoded parameter "a b", and an absolute-form
  // target routes by its path alone.
  const Case cases[] = {
      {"/brivel/sendMessage", "sendMessage", {}},
      {"/brivel/sendMessage?id=1&x", "sendMessage", {}},
      {"/brivel/sendMessage/", "none", {}},
      {"//brivel/sendMessage", "none", {}},
      {"/brivel/shutdown", "shutdown", {}},
      {"/items/a%20b?q", "item", {{"id", "a b"}}},
      {"http://agent/brivel/sendMessage?q", "sendMessage", {}},
  };
  for (const Case& c : cases) {
    // A fresh connection and server are used per case, since one server reads one request from its
    // stream.
    MemoryStream conn(std::string("POST ") + c.target + " HTTP/1.1\r\nX-Request-Id: t\r\n\r\n");
    serverHTTP server(conn, conn);
    ASSERT_TRUE(server.RegisterRoutes(routes).has_value());
    auto request = server.ReceiveRequest();
    ASSERT_TRUE(request.has_value()) << c.target << ": " << request.error().Text();
    EXPECT_EQ(RouteName(*request), c.route) << c.target;
    EXPECT_EQ(request->PathParams, c.params) << c.target;
    // ReceiveRequest fills neither Params nor TransactionID.
    EXPECT_TRUE(request->Params.empty());
    EXPECT_EQ(request->TransactionID, "") << "handlers take the header themselves";
  }
  MemoryStream conn("POST http://agent/a?b HTTP/1.1\r\n\r\n");
  serverHTTP server(conn, conn);
  // An absolute-form target is stored in origin form, with its query.
  EXPECT_EQ(server.ReceiveRequest()->Path, "/a?b") << "the target as parsed and written back out";
}

TEST(ReceiveRequest, WithoutRoutesNothingMatches) {
  MemoryStream conn("POST /brivel/shutdown HTTP/1.1\r\n\r\n");
  // RegisterRoutes is never called, so router_ is never created and Route stays empty.
  serverHTTP server(conn, conn);
  auto request = server.ReceiveRequest();
  ASSERT_TRUE(request.has_value());
  EXPECT_FALSE(request->Route.has_value());
}

TEST(ReceiveRequest, BadTemplatesDoNotStopTheGoodOnes) {
  MemoryStream conn("POST /good HTTP/1.1\r\n\r\n");
  serverHTTP server(conn, conn);
  // The invalid template comes first, yet the valid one after it is still registered, and the
  // error names the bad one.
  auto registered = server.RegisterRoutes({Named("/bad/{", "bad"), Named("/good", "good")});
  ASSERT_FALSE(registered.has_value());
  EXPECT_THAT(registered.error().Text(), HasSubstr("/bad/{"));
  EXPECT_EQ(RouteName(*server.ReceiveRequest()), "good");
}

TEST(ReceiveRequest, EndOfStreamBeforeTheFirstByteIsToldApart) {
  MemoryStream empty("");
  serverHTTP server(empty, empty);
  auto request = server.ReceiveRequest();
  ASSERT_FALSE(request.has_value());
  // A connection with no bytes at all yields EndOfStream() itself.
  EXPECT_TRUE(IsEndOfStream(request.error()));

  MemoryStream cut("POST / HTTP/1.1\r\n");
  serverHTTP cut_server(cut, cut);
  auto broken = cut_server.ReceiveRequest();
  ASSERT_FALSE(broken.has_value());
  // A head cut off partway is an ordinary error, not end of stream.
  EXPECT_FALSE(IsEndOfStream(broken.error()));
}

TEST(ReceiveRequest, ReadsThroughAGivenBufferedReader) {
  MemoryStream conn("POST /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\n\r\n");
  // Both servers read through this one BufferedReader, so the second server passes only when
  // Buffered() uses it directly instead of wrapping it.
  BufferedReader buffered(conn);
  MemoryStream out;
  serverHTTP first(buffered, out);
  EXPECT_EQ(first.ReceiveRequest()->Path, "/a");
  serverHTTP second(buffered, out);
  auto next = second.ReceiveRequest();
  ASSERT_TRUE(next.has_value()) << "bytes the first server read ahead are not lost: " << next.error().Text();
  EXPECT_EQ(next->Path, "/b");
}

TEST(ReceiveRequest, BodyIsReadWhenTheHandlerAsks) {
  // Content-Length says 10 but only 5 bytes follow. ReceiveRequest still succeeds because the body
  // is read only through its reader.
  MemoryStream conn("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort");
  serverHTTP server(conn, conn);
  auto request = server.ReceiveRequest();
  ASSERT_TRUE(request.has_value()) << "a handler that never reads the body never sees it fail";
  EXPECT_EQ(BodyOf(request->Body), "error: unexpected end of stream in body");

  // Without Content-Length or chunking, a request has an empty body, and the JSON after the head
  // is not read as one.
  MemoryStream unframed("POST / HTTP/1.1\r\nX: y\r\n\r\n{\"title\":\"not a body\"}");
  serverHTTP unframed_server(unframed, unframed);
  EXPECT_EQ(BodyOf(unframed_server.ReceiveRequest()->Body), "");
}

struct SendCase {
  const char* name;
  Response response;
  std::string wire;
};

TEST(SendResponse, WritesTheRecordedResponse) {
  auto with = [](int status, Headers headers, Body body, std::string id) {
    Response r;
    r.Status = status;
    r.Headers = std::move(headers);
    r.Body = std::move(body);
    r.TransactionID = std::move(id);
    return r;
  };
  // Every response carries "Connection: close" and X-Request-Id, even with an empty ID. A missing
  // Content-Type is sniffed from the body only for status 200, and a type that was set is kept.
  // With no body there is nothing to sniff. X-Request-Id in its exact case is replaced, while a
  // lower-case key stays a separate header.
  const SendCase cases[] = {
      {"error without a type gets none",
       with(500, {}, BytesBody("boom"), ""),
       "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nX-Request-Id: \r\n\r\nboom"},
      {"success without a type is sniffed",
       with(200, {}, BytesBody("SENT"), "t-1"),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nX-Request-Id: t-1\r\n\r\n"
       "SENT"},
      {"markup is sniffed as such",
       with(200, {}, BytesBody("<html><body>"), ""),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\nX-Request-Id: \r\n\r\n"
       "<html><body>"},
      {"a type that was set stays",
       with(200, {{"Content-Type", {"text/json"}}, {"Dravelin-Plugin-Persist-Data", {"false"}}}, BytesBody("SENT"), ""),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/json\r\nDravelin-Plugin-Persist-Data: false\r\n"
       "X-Request-Id: \r\n\r\nSENT"},
      {"no body, nothing to sniff",
       with(200, {}, nullptr, ""),
       "HTTP/1.1 200 OK\r\nConnection: close\r\nX-Request-Id: \r\n\r\n"},
      {"the transaction ID replaces a header of the same key",
       with(404, {{"X-Request-Id", {"a", "b"}}, {"x-request-id", {"kept"}}}, BytesBody(""), "t-2"),
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nX-Request-Id: t-2\r\nx-request-id: kept\r\n\r\n"},
  };
  for (const SendCase& c : cases) {
    MemoryStream conn;
    serverHTTP server(conn, conn);
    ASSERT_TRUE(server.SendResponse(c.response).has_value()) << c.name;
    EXPECT_EQ(conn.Written(), c.wire) << c.name;
  }
}

TEST(SendResponse, NothingIsWrittenWhenTheBodyCannotBeRead) {
  auto body = std::make_shared<MemoryStream>("partial body");
  // The body yields 4 bytes and then the injected error.
  body->FailReadsAt(4, Error("disk gone"));
  Response response;
  response.Body = body;
  MemoryStream conn;
  serverHTTP server(conn, conn);
  auto sent = server.SendResponse(response);
  ASSERT_FALSE(sent.has_value());
  EXPECT_THAT(sent.error().Text(), HasSubstr("disk gone"));
  EXPECT_EQ(conn.Written(), "");

  response.Body = BytesBody("x");
  // The body reads fine here, so this failure comes from serializing status 42, and again no byte
  // reaches the connection.
  response.Status = 42;
  EXPECT_FALSE(server.SendResponse(response).has_value());
  EXPECT_EQ(conn.Written(), "");
}

TEST(SendResponse, ReturnsTheWriteError) {
  MemoryStream conn;
  // The response goes out in one Write, which stores 10 bytes and fails; the injected
  // EndOfStream() comes back unchanged.
  conn.FailWritesAt(10, EndOfStream());
  serverHTTP server(conn, conn);
  auto sent = server.SendResponse(Response{});
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(IsEndOfStream(sent.error()));
}

TEST(SetError, MakesAnErrorResponseAndKeepsTheOldBody) {
  // Text() gives the short form with the wrap prefix, while the body uses the long detail.
  const Error error = Error::Wrap("ErrEventLogMsgListener", Error("short", "long detail"));
  Response plain;
  plain.SetError(404, Error("ErrInvalidPluginPath"));
  EXPECT_EQ(plain.Status, 404);
  EXPECT_EQ(plain.Headers, (Headers{{"Content-Type", {"text/plain"}},
                                   {"Dravelin-Plugin-Error-Code", {"ErrInvalidPluginPath"}}}));
  EXPECT_EQ(BodyOf(plain.Body), "ErrInvalidPluginPath");

  Response with_body;
  // This type is replaced by "text/plain" once SetError runs.
  with_body.Headers.SetKeyValue("Content-Type", "text/json");
  // Binary bytes, including a zero byte, survive in Base64 after the heading.
  with_body.Body = BytesBody(std::string("\x00\xff{}", 4));
  with_body.SetError(500, error);
  EXPECT_EQ(with_body.Headers.GetKeyValue("Dravelin-Plugin-Error-Code"), "ErrEventLogMsgListener: short");
  EXPECT_EQ(with_body.Headers.GetKeyValue("Content-Type"), "text/plain");
  EXPECT_EQ(BodyOf(with_body.Body), "ErrEventLogMsgListener: long detail\nContent (Base64 Encoded):\nAP97fQ==");

  Response empty_body;
  // An empty old body still adds the heading, with nothing after it.
  empty_body.Body = BytesBody("");
  empty_body.SetError(500, Error("e"));
  EXPECT_EQ(BodyOf(empty_body.Body), "e\nContent (Base64 Encoded):\n");
}

Request AgentRequest(Body body) {
  Request r;
  r.Path = "/agent/data";
  r.Headers.SetKeyValue("User-Agent", "longRunningPlugin");
  r.Headers.SetKeyValue("Dravelin-Plugin-Broker-Path", "/brivel");
  r.Headers.SetKeyValue("Dravelin-Plugin-Persist-Data", "true");
  r.Headers.SetKeyValue("X-Request-Id", "id-1");
  // Host and Content-Length are set only to show that the client never writes them. The wire
  // carries an empty Host and the client's own length or encoding.
  r.Headers.SetKeyValue("Host", "never written");
  r.Headers.SetKeyValue("Content-Length", "never written");
  r.Body = std::move(body);
  return r;
}

TEST(SendRequest, WritesLengthOrChunks) {
  const std::string head_start = "POST /agent/data HTTP/1.1\r\nHost: \r\nUser-Agent: longRunningPlugin\r\n";
  const std::string other_headers =
      "Dravelin-Plugin-Broker-Path: /brivel\r\nDravelin-Plugin-Persist-Data: true\r\nX-Request-Id: id-1\r\n\r\n";
  // Only a nonempty in-memory body gets Content-Length, and 22 is the JSON's byte count. An empty
  // body, a null body and a streamed body all go chunked, the stream as one 8-byte chunk.
  const std::pair<Body, std::string> cases[] = {
      {BytesBody("[{\"Name\":\"MessageRC\"}]"),
       head_start + "Content-Length: 22\r\n" + other_headers + "[{\"Name\":\"MessageRC\"}]"},
      {BytesBody(""), head_start + "Transfer-Encoding: chunked\r\n" + other_headers + "0\r\n\r\n"},
      {nullptr, head_start + "Transfer-Encoding: chunked\r\n" + other_headers + "0\r\n\r\n"},
      {std::make_shared<MemoryStream>("streamed"),
       head_start + "Transfer-Encoding: chunked\r\n" + other_headers + "8\r\nstreamed\r\n0\r\n\r\n"},
  };
  for (const auto& [body, wire] : cases) {
    MemoryStream conn;
    ASSERT_TRUE(SendRequest(conn, AgentRequest(body)).has_value());
    EXPECT_EQ(conn.Written(), wire);
  }
}

TEST(SendRequest, WritesNothingForAnInvalidRequest) {
  // Empty targets and targets holding a blank, a tab, CR LF or DEL are each refused before any
  // byte is written.
  for (const char* path : {"", "/a b", "/a\tb", "/a\r\nX: y", "/a\x7f"}) {
    Request r = AgentRequest(BytesBody("x"));
    r.Path = path;
    MemoryStream conn;
    EXPECT_FALSE(SendRequest(conn, r).has_value()) << path;
    EXPECT_EQ(conn.Written(), "") << path;
  }
  Request r = AgentRequest(BytesBody("x"));
  // A header name holding CR LF is not a token and fails the same way.
  r.Headers.SetKeyValue("Bad\r\nKey", "v");
  MemoryStream conn;
  EXPECT_FALSE(SendRequest(conn, r).has_value());
  EXPECT_EQ(conn.Written(), "");
}

TEST(ResponseDeserializeRaw, ReadsTheWholeResponse) {
  // Lower-case header names are found by their usual spelling, and the body runs to the end of the
  // stream.
  MemoryStream conn(
      "HTTP/1.1 200 OK\r\nx-request-id: agent-7\r\ncontent-type: text/json\r\n\r\n{\"ok\":true}");
  auto response = responseDeserializeRaw(conn);
  ASSERT_TRUE(response.has_value()) << response.error().Text();
  EXPECT_EQ(response->Status, 200);
  EXPECT_EQ(response->TransactionID, "agent-7");
  EXPECT_EQ(response->Headers.GetKeyValue("Content-Type"), "text/json");
  EXPECT_EQ(BodyOf(response->Body), "{\"ok\":true}");

  // Content-Length 9 with only 3 bytes fails while reading the body.
  MemoryStream cut("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
  auto broken = responseDeserializeRaw(cut);
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().Text(), HasSubstr("unexpected end of stream in body"));

  // An empty connection gives EndOfStream() itself, as on the server side.
  MemoryStream none("");
  auto nothing = responseDeserializeRaw(none);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_TRUE(IsEndOfStream(nothing.error()));
}

// Both sides over one in-process connection, as the request server and the
// agent client meet over a pipe.
TEST(Exchange, ClientAndServerOverAPipe) {
  // The 200000-byte payload is far larger than the 1024-byte pipe capacity and the 32 KiB send
  // chunks, so the client's writes block until the server thread reads. The empty payload goes as
  // a lone closing chunk.
  for (const std::string& payload : {std::string("{\"title\":\"hi\"}"), std::string(), std::string(200000, 'p')}) {
    auto [client, server_end] = MakePipePair(1024);
    std::thread server_thread([&, &server_end = server_end] {
      serverHTTP server(*server_end, *server_end);
      ASSERT_TRUE(server.RegisterRoutes({Route{"/brivel/{action}", [](const Request& req) -> Result<Response> {
                                                  auto body = ReadAll(*req.Body, kMaxBodyBytes);
                                                  if (!body) return base::Fail(body.error());
                                                  Response r;
                                                  r.Headers.SetKeyValue("Content-Type", "text/json");
                                                  r.TransactionID = req.Headers.GetKeyValue("X-Request-Id");
                                                  r.Body = BytesBody(req.PathParams.at("action") + ":" +
                                                                     std::to_string(body->size()));
                                                  return r;
                                                }}})
                      .has_value());
      auto request = server.ReceiveRequest();
      ASSERT_TRUE(request.has_value()) << request.error().Text();
      auto response = request->Route->Handle(*request);
      ASSERT_TRUE(response.has_value());
      ASSERT_TRUE(server.SendResponse(*response).has_value());
      // The response has no length, so the client's read of its body ends only when this close
      // reaches it.
      ASSERT_TRUE(server_end->Close().has_value());
    });
    Request request = AgentRequest(BytesBody(payload));
    request.Path = "/brivel/sendMessage?x=1";
    // The server's template "/brivel/{action}" captures "sendMessage" from this path, and the
    // query is ignored.
    ASSERT_TRUE(SendRequest(*client, request).has_value());
    auto response = responseDeserializeRaw(*client);
    // Joined before any assertion can leave the scope, because destroying a joinable std::thread
    // calls std::terminate.
    server_thread.join();
    ASSERT_TRUE(response.has_value()) << response.error().Text();
    EXPECT_EQ(response->Status, 200);
    // The handler copies X-Request-Id into TransactionID, and SendResponse writes it back for the
    // client to read.
    EXPECT_EQ(response->TransactionID, "id-1");
    EXPECT_EQ(BodyOf(response->Body), "sendMessage:" + std::to_string(payload.size()));
  }
}

TEST(GetTransactionID, IsANewVersion4Uuid) {
  // Lower-case hex with version digit 4 and a variant digit of 8, 9, a or b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = GetTransactionID();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  // Two calls give different IDs.
  EXPECT_NE(a, GetTransactionID());
}

TEST(Describe, RecordsPrintWithTheirFields) {
  Request request;
  request.Path = "/x";
  request.Headers.SetKeyValue("X-Request-Id", "t");
  request.Body = BytesBody("12345");
  request.Route = Named("/x", "x");
  request.PathParams = {{"id", "7"}};
  // The body prints by its remaining length, the route's handler as "func", and empty Params as
  // "map[]".
  EXPECT_EQ(base::Format("%+v", request),
            "{Path:/x Headers:map[X-Request-Id:[t]] Body:<5 bytes> Params:map[] Route:{Path:/x Handle:func} "
            "PathParams:map[id:7] TransactionID:}");
  Response response;
  // Without "+", fields print unnamed, and the empty TransactionID leaves a trailing blank.
  EXPECT_EQ(base::Format("%v", response), "{map[] <nil> 200 }");
}

}  // namespace
}  // namespace brivel::protocol
