#include "tools/poll/cli.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "common/base/format.h"
#include "common/sys/process.h"
#include "tools/poll/client.h"

namespace brivel::poll {
namespace {

constexpr const char* kDescription =
    "Polls the plugin service's tray exchange (UDP, 127.0.0.1:49151) the way a tray application does: sends "
    "one request line and body, waits for the reply and prints it decompressed.\n"
    "With --count it becomes a load generator: it sends that many polls, to the users in turn, at --rate polls "
    "a second, and prints the polls a second sustained, the median and 99th-percentile round trip, and the "
    "time-outs.";

constexpr const char* kFooter =
    "Examples:\n"
    "  brivel-poll --user 'HOST\\alice'\n"
    "  brivel-poll --user 'HOST\\alice' --body '[{\"Name\":\"MessageRC\",\"Parameters\":{\"MessageId\":\"1\","
    "\"UserName\":\"HOST\\\\alice\",\"RC\":\"Yes\"}}]'\n"
    "  brivel-poll --as-me --answer 1=Yes\n"
    "  brivel-poll --user user --user-count 100 --count 10000 --rate 1000\n"
    "\n"
    "Exit status: 0 a reply came (for a load: at least one), 1 no reply or a bad one, 2 usage error.\n"
    "The server answers nothing to a request it cannot read (a body that is not a JSON array, a request over "
    "10000 bytes): that shows here as a time-out.";

struct Settings {
  std::string address = net::Endpoint::Loopback(exchange::kPort).ToString();
  std::vector<std::string> users;
  std::size_t userCount = 0;
  std::string usersFile;
  bool asMe = false;
  bool newOnly = false;
  std::string body{exchange::kNoEvents};
  std::string bodyFile;
  std::vector<std::string> answers;
  int timeoutMs = static_cast<int>(exchange::kReplyTimeout.count());
  bool pretty = false;
  std::size_t count = 0;
  double rate = 0;
  std::size_t workers = 0;
};

base::Result<std::string> ReadText(const std::string& path) {
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Format("cannot open %s", path));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The users named by --user (comma-separated lists allowed), --users-file
// (one per line) and --user-count.
base::Result<std::vector<std::string>> Users(const Settings& s) {
  std::vector<std::string> users;
  for (const std::string& item : s.users) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = item.find(',', start);
      users.push_back(item.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (!s.usersFile.empty()) {
    auto text = ReadText(s.usersFile);
    if (!text) return base::Fail("--users-file", text.error());
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) users.push_back(line);
    }
  }
  if (s.userCount > 0) {
    if (users.size() != 1) return base::Fail("--user-count needs exactly one --user to number");
    const std::string stem = users.front();
    users.clear();
    for (std::size_t i = 1; i <= s.userCount; ++i) users.push_back(stem + std::to_string(i));
  }
  if (s.asMe) {
    // As a tray would: the account this program runs under.
    auto me = sys::ProcessOwner(sys::CurrentProcessID());
    if (!me) return base::Fail("--as-me: the account of this program is unknown", me.error());
    users.push_back(*me);
  }
  if (users.empty()) {
    return base::Fail("name the user to poll for with --user (the account name a tray sends, such as 'HOST\\alice')");
  }
  return users;
}

int SinglePoll(const Settings& s, const net::Endpoint& server, const std::string& user, std::ostream& out,
               std::ostream& err) {
  const exchange::Mode mode = s.newOnly ? exchange::Mode::kNewOnly : exchange::Mode::kList;
  auto request = exchange::EncodeRequest(mode, user, s.body);
  if (!request) {
    err << "brivel-poll: " << request.error().Text() << "\n";
    return kExitUsage;
  }
  auto reply = exchange::Exchange(server, *request, std::chrono::milliseconds(s.timeoutMs));
  if (!reply) {
    if (reply.error().IsTimeout()) {
      err << base::Format("brivel-poll: no reply from %v within %dms (is the plugin service running, and was the "
                          "request one it can read?)\n",
                          server, s.timeoutMs);
    } else {
      err << base::Format("brivel-poll: %v\n", reply.error());
    }
    return kExitFailed;
  }
  auto json = exchange::DecodeReply(*reply);
  if (!json) {
    err << "brivel-poll: bad reply of " << reply->size() << " bytes: " << json.error().Text() << "\n";
    return kExitFailed;
  }
  if (s.pretty) {
    const auto parsed = nlohmann::ordered_json::parse(*json, nullptr, false);
    if (parsed.is_discarded()) {
      err << "brivel-poll: the reply is not JSON; printed as it came\n";
      out << *json << "\n";
    } else {
      out << parsed.dump(2) << "\n";
    }
    return kExitOk;
  }
  out << *json << "\n";
  return kExitOk;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Settings s;
  CLI::App cli(kDescription, "brivel-poll");
  cli.allow_windows_style_options(false);
  cli.footer(kFooter);
  cli.add_option("-a,--address", s.address, "Where the plugin service listens")->capture_default_str();
  cli.add_option("-u,--user", s.users,
                 "User name for the request line; repeat it or separate names with commas. An empty name is "
                 "allowed (--user '')")
      ->take_all();
  cli.add_flag("--as-me", s.asMe,
               "Poll for the account this program runs under (DOMAIN\\user on Windows), as a tray does; the "
               "plugin service drops requests that name another account than the sender's");
  cli.add_option("--users-file", s.usersFile, "More user names, one a line ('-': standard input)");
  cli.add_option("--user-count", s.userCount, "Number the one --user NAME into NAME1 ... NAMEn (for a load)");
  cli.add_flag("--new-only", s.newOnly,
               "Ask only for messages not yet served (/events/) rather than the whole list (/eventList/)");
  auto* body = cli.add_option("-b,--body", s.body, "The request body: a JSON array of events")->capture_default_str();
  cli.add_option("--body-file", s.bodyFile, "Read the body from a file ('-': standard input)")->excludes(body);
  cli.add_option("--answer", s.answers,
                 "ID=TEXT: answer message ID with TEXT as the user's tray would, adding a MessageRC event in the "
                 "polled user's name to the body (each user's own, for a load); repeat it for more. The plugin "
                 "service passes on only answers in the polling user's own name")
      ->take_all();
  cli.add_option("-t,--timeout-ms", s.timeoutMs, "How long to wait for each reply, in milliseconds")
      ->capture_default_str()
      ->check(CLI::Range(1, 3'600'000));
  cli.add_flag("--pretty", s.pretty, "Print the reply indented (one poll only)");
  cli.add_option("-n,--count", s.count, "Make a load of this many polls and print its figures");
  cli.add_option("-r,--rate", s.rate, "Polls a second for a load; 0 for as fast as the workers go")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  cli.add_option("-w,--workers", s.workers,
                 "Polls in flight at most for a load (default: one per user, up to 16)");

  try {
    // CLI11 takes the arguments without the program name, last first.
    std::vector<std::string> rest(args.rbegin(), args.rend());
    if (!rest.empty()) rest.pop_back();
    cli.parse(rest);
  } catch (const CLI::ParseError& e) {
    const int status = cli.exit(e, out, err);
    return status == 0 ? kExitOk : kExitUsage;
  }

  const auto usage = [&](const std::string& text) {
    err << "brivel-poll: " << text << "\nRun with --help for more information.\n";
    return kExitUsage;
  };
  auto server = net::Endpoint::Parse(s.address);
  if (!server) return usage(server.error().Text());
  auto users = Users(s);
  if (!users) return usage(users.error().Text());
  if (!s.bodyFile.empty()) {
    auto text = ReadText(s.bodyFile);
    if (!text) return usage("--body-file: " + text.error().Text());
    s.body = std::move(*text);
  }
  std::vector<Answer> answers;
  for (const std::string& item : s.answers) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) return usage("--answer takes ID=TEXT, not " + item);
    answers.push_back(Answer{item.substr(0, equals), item.substr(equals + 1)});
  }
  // Sent all the same: seeing the server drop it may be the point.
  if (const auto parsed = nlohmann::json::parse(s.body, nullptr, false);
      parsed.is_discarded() || !(parsed.is_array() || parsed.is_null())) {
    err << "brivel-poll: warning: the body is not a JSON array; the server will not answer it\n";
  }

  if (s.count == 0) {
    if (users->size() != 1) return usage("one poll takes one user; give --count for a load over several");
    if (!answers.empty()) {
      auto body = WithAnswers(s.body, answers, users->front());
      if (!body) return usage(body.error().Text());
      s.body = std::move(*body);
    }
    return SinglePoll(s, *server, users->front(), out, err);
  }

  LoadOptions load;
  load.server = *server;
  load.mode = s.newOnly ? exchange::Mode::kNewOnly : exchange::Mode::kList;
  load.users = std::move(*users);
  load.body = s.body;
  load.answers = std::move(answers);
  load.count = s.count;
  load.rate = s.rate;
  load.workers = s.workers;
  load.timeout = std::chrono::milliseconds(s.timeoutMs);
  auto report = RunLoad(load);
  if (!report) return usage(report.error().Text());
  out << FormatReport(*report, load);
  return report->answered > 0 ? kExitOk : kExitFailed;
}

}  // namespace brivel::poll
