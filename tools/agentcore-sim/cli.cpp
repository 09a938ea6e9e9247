/*
 * Parses the agentcore-sim command line with CLI11, runs the one command it names and turns the
 * outcome into an exit status. RunCli binds every option to plain settings structs, parses, and
 * then hands the settings of the parsed command to RunServe or RunSend. Those two check what CLI11
 * cannot, such as durations, times, route files and header text, fill the option types of the
 * serve and send code, and call Serve or SendToPlugin. Each failure comes back as a Failure
 * holding a status and a text, which RunCli prints to the error stream after the program name.
 * Every pipe name passes through PipePath first, so bare and full names both work.
 */
#include "tools/agentcore-sim/cli.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "common/base/format.h"
#include "common/base/time.h"
#include "tools/agentcore-sim/exchange.h"
#include "tools/agentcore-sim/forms.h"
#include "tools/agentcore-sim/send.h"
#include "tools/agentcore-sim/serve.h"

namespace brivel::agentcoresim {
namespace {

// Used both as the usage name and as the prefix of every error line that RunCli writes.
constexpr const char* kProgram = "agentcore-sim";
constexpr const char* kDefaultSendTimeout = "60s";
constexpr const char* kDefaultExpire = "+1h";
// PipePath puts this prefix before bare names. It is a raw string so the backslashes stay literal;
// for example, "logger" becomes \\.\pipe\logger.
constexpr std::string_view kPipePrefix = R"(\\.\pipe\)";

constexpr const char* kDescription =
    "A stand-in for the platform's agent core, for running and testing the plugin service\n"
    "(platform-brivel-plugin) without the platform. It speaks the agent core's side of the\n"
    "three named pipes: 'serve' answers the pipes the plugin service dials, 'send' makes the\n"
    "requests the agent core makes.\n\n"
    "Pipe names may be given in full (\\\\.\\pipe\\CoreToBrivel) or bare (CoreToBrivel).\n";

constexpr const char* kFooter =
    "A session, with the plugin service started on the same pipes:\n"
    "  agentcore-sim serve --record requests.jsonl --ready-file ready &\n"
    "  platform-brivel-plugin.exe plugin.json plugin.log \\\\.\\pipe\\CoreToBrivel \\\\.\\pipe\\BrivelToCore \\\\.\\pipe\\logger\n"
    "  agentcore-sim send message --title Update --text \"Restart tonight?\" --id m1 \\\n"
    "      --requires-reply --reply-options Yes No --expire +2h\n"
    "  agentcore-sim send shutdown\n\n"
    "Exit status: 0 done; 1 no answer, a pipe that cannot be served, or --count not\n"
    "reached; 2 a mistake on the command line.";

constexpr const char* kServeFooter =
    "Each request on the plugin-to-agent pipe is answered at once and printed; with\n"
    "--record it is also appended to the file as one JSON line:\n"
    "  {\"method\":\"POST\",\"path\":\"/data\",\"headers\":{\"X-Request-Id\":[\"...\"]},\"body\":\"...\"}\n"
    "Tray events arrive with \"Dravelin-Plugin-Broker-Path: /brivel\", a start-up failure of\n"
    "the plugin service with \"/errors\".\n\n"
    "The run ends on Ctrl+C, after --count requests, after --for, or when --stop-file\n"
    "appears, whichever comes first.";

constexpr const char* kSendFooter =
    "The route paths are those of the plugin configuration named with --config\n"
    "(its \"pluginPath\" object); without it /sendMessage, /closeNotification,\n"
    "/refreshConfig and /shutdown. --path overrides the path of one request.\n\n"
    "The response is printed as received: status line, headers, empty line, body.";

// Options shared by every send subcommand. AddSendOptions binds this one instance to each of them,
// and only the parsed subcommand fills it. The timeout stays text until RunSend parses it.
struct SendSettings {
  std::string pipe = std::string(kAgentToPluginPipe);
  std::string config;
  std::string path;
  std::string requestID;
  std::string timeout = kDefaultSendTimeout;
};

// An empty start means the message gets no start time. The expire value is always parsed, and its
// default is one hour after now.
struct MessageSettings {
  MessageOptions message;
  std::string start;
  std::string expire = kDefaultExpire;
};

struct RawSettings {
  std::string body;
  std::string bodyFile;
  std::vector<std::string> headers;
};

// A count of 0 means no request limit, because --count accepts only positive numbers. An empty
// string means the option was not given, and the matching ServeOptions field keeps its own value.
struct ServeSettings {
  ServeOptions options;
  std::string loggerPipe = std::string(kLoggerPipe);
  std::string agentPipe = std::string(kPluginToAgentPipe);
  std::string record;
  std::string ready;
  std::string stopFile;
  std::size_t count = 0;
  std::string duration;
};

// Called once for each send subcommand, so they all accept the same options. --path must be added
// here before RunCli marks it required on raw.
void AddSendOptions(CLI::App* command, SendSettings& send) {
  command->add_option("--pipe", send.pipe, "The agent-to-plugin pipe the plugin service listens on")
      ->capture_default_str();
  command->add_option("--config", send.config, "Plugin configuration file to take the route paths from");
  command->add_option("--path", send.path, "Request path, instead of the route's path");
  command->add_option("--request-id", send.requestID, "X-Request-Id of the request (default: a new UUID)");
  command->add_option("--timeout", send.timeout, "Longest wait for the pipe and the answer (90s, 2m...)")
      ->capture_default_str();
}

// The outcome of a command, before it becomes an exit status.
struct Failure {
  int status;
  std::string text;
};

base::Result<std::string> ReadBodyFile(const std::string& path) {
  // The path bytes go to filesystem::path as UTF-8 rather than in the narrow code page. The file
  // is opened in binary mode so its line ends arrive unchanged.
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!in) return base::Fail(base::Format("cannot open %s", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::Format("cannot read %s", path));
  return text;
}

// Runs one send subcommand: parses the timeout and the optional route file, builds the request for
// the named command, sends it on the agent-to-plugin pipe and prints the response. Usage mistakes
// return kExitUsage before any connection is made, and pipe or answer failures return kExitFailed.
// Returns nullopt on success.
std::optional<Failure> RunSend(const std::string& command, SendSettings send, const MessageSettings& message,
                               const std::string& deleteID, const std::string& reason, const RawSettings& raw,
                               std::ostream& out) {
  auto timeout = ParseCommandDuration(send.timeout);
  if (!timeout) return Failure{kExitUsage, base::Format("--timeout: %v", timeout.error())};
  RoutePaths routes;
  // Without --config, routes keeps its default-constructed paths.
  if (!send.config.empty()) {
    auto read = ReadRoutePaths(send.config);
    if (!read) return Failure{kExitUsage, read.error().Text()};
    routes = *read;
  }
  const std::string pipe = PipePath(send.pipe);
  // When --path is given, it replaces the route of whichever command is sent; for example, "send
  // close --path /x" goes to /x.
  auto pathOr = [&](const std::string& route) { return send.path.empty() ? route : send.path; };

  // hangup is handled before any request is built, because it sends none.
  if (command == "hangup") {
    if (auto done = HangUp(pipe, *timeout); !done) return Failure{kExitFailed, done.error().Text()};
    out << "connected to " << pipe << " and hung up without a request\n";
    return std::nullopt;
  }

  protocol::Request request;
  if (command == "message") {
    MessageOptions options = message.message;
    // Read once, so that --start and --expire are both resolved against the same instant; "+2h"
    // given to both yields equal times.
    const base::TimePoint now = base::DefaultTimeSource().Now();
    if (!message.start.empty()) {
      auto start = ParseWhen(message.start, now);
      if (!start) return Failure{kExitUsage, base::Format("--start: %v", start.error())};
      options.Start = *start;
    }
    auto expire = ParseWhen(message.expire, now);
    if (!expire) return Failure{kExitUsage, base::Format("--expire: %v", expire.error())};
    options.Expire = *expire;
    request = MessageRequest(pathOr(routes.SendMessage), options, send.requestID);
  } else if (command == "delete") {
    request = DeleteRequest(pathOr(routes.SendMessage), deleteID, send.requestID);
  } else if (command == "close") {
    request = EmptyRequest(pathOr(routes.CloseNotification), send.requestID);
  } else if (command == "reload") {
    request = EmptyRequest(pathOr(routes.RefreshConfig), send.requestID);
  } else if (command == "shutdown") {
    request = ShutdownRequest(pathOr(routes.Shutdown), reason, send.requestID);
  } else {  // raw
    // The parser already requires --path, but an empty value can still arrive here.
    if (send.path.empty()) return Failure{kExitUsage, "raw: --path is required"};
    request = EmptyRequest(send.path, send.requestID);
    std::string body = raw.body;
    // --body-file and --body exclude each other at parse time, so at most one of them is set. The
    // file contents replace the empty default body.
    if (!raw.bodyFile.empty()) {
      auto read = ReadBodyFile(raw.bodyFile);
      if (!read) return Failure{kExitUsage, base::Format("--body-file: %v", read.error())};
      body = std::move(*read);
    }
    // An empty body leaves the request with whatever body EmptyRequest gave it.
    if (!body.empty()) request.Body = protocol::BytesBody(std::move(body));
    // Headers are parsed in the order given. The first malformed one stops the whole send with a
    // usage failure, before anything is sent.
    for (const auto& text : raw.headers) {
      auto header = ParseHeader(text);
      if (!header) return Failure{kExitUsage, header.error().Text()};
      request.Headers.Add(header->first, header->second);
    }
  }

  auto response = SendToPlugin(pipe, request, *timeout);
  if (!response) return Failure{kExitFailed, response.error().Text()};
  const std::string printed = DescribeResponse(*response);
  out << printed;
  // DescribeResponse ends with the body exactly as received, which may lack a final newline. One
  // is added so the output always ends with a line end.
  if (!printed.ends_with('\n')) out << '\n';
  out.flush();
  return std::nullopt;
}

// Fills ServeOptions from the command line, runs Serve until one of its stop conditions is met,
// and reports a --count that was not reached as a failure. The settings are taken by value and
// their options are edited in place; the stop channel is moved into those options.
std::optional<Failure> RunServe(ServeSettings settings, std::ostream& out,
                                std::shared_ptr<base::Channel<bool>> stop) {
  ServeOptions& options = settings.options;
  options.LoggerPipe = PipePath(settings.loggerPipe);
  options.AgentPipe = PipePath(settings.agentPipe);
  // Two pipes with the same name cannot both be served. With --no-logger-pipe the logger name is
  // unused, so a clash is allowed.
  if (!options.NoLoggerPipe && options.LoggerPipe == options.AgentPipe) {
    return Failure{kExitUsage, "the logger pipe and the plugin-to-agent pipe need different names"};
  }
  // Each optional field is set only when its option was given, so Serve's own defaults apply
  // otherwise.
  if (!settings.record.empty()) options.RecordPath = settings.record;
  if (!settings.ready.empty()) options.ReadyPath = settings.ready;
  if (!settings.stopFile.empty()) options.StopPath = settings.stopFile;
  if (settings.count > 0) options.Count = settings.count;
  if (!settings.duration.empty()) {
    auto duration = ParseCommandDuration(settings.duration);
    if (!duration) return Failure{kExitUsage, base::Format("--for: %v", duration.error())};
    options.Duration = *duration;
  }
  options.Stop = std::move(stop);

  Console console(out);
  auto summary = Serve(options, console);
  if (!summary) return Failure{kExitFailed, summary.error().Text()};
  // The message uses the --count and --for values as typed; for example, "only 3 of 5 requests
  // arrived within 30s".
  if (summary->CountMissed) {
    return Failure{kExitFailed, base::Format("only %d of %d requests arrived within %s", summary->Requests,
                                             settings.count, settings.duration)};
  }
  console.Print(base::Format("agentcore-sim: stopped after %d requests", summary->Requests));
  return std::nullopt;
}

}  // namespace

// A name that starts with two backslashes is returned unchanged as a full path. Any other name,
// including an empty one, gets the prefix.
std::string PipePath(const std::string& name) {
  if (name.starts_with(R"(\\)")) return name;
  return std::string(kPipePrefix) + name;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::shared_ptr<base::Channel<bool>> stop) {
  // The whole CLI11 tree is built on each call, with its options bound to local variables, so
  // separate calls share no state.
  CLI::App app(kDescription, kProgram);
  // "/sendMessage" is a path, never a Windows-style option; inherited by
  // the commands added below.
  app.allow_windows_style_options(false);
  app.footer(kFooter);
  // Exactly one of serve or send must follow the program name. Send in turn needs exactly one of
  // its own subcommands.
  app.require_subcommand(1, 1);

  ServeSettings serve;
  CLI::App* serveCommand = app.add_subcommand(
      "serve", "Serve the logger pipe and the plugin-to-agent pipe, answering each request");
  serveCommand->footer(kServeFooter);
  serveCommand->add_option("--logger-pipe", serve.loggerPipe, "The logger pipe the plugin service holds open")
      ->capture_default_str();
  serveCommand->add_flag("--no-logger-pipe", serve.options.NoLoggerPipe,
                         "Do not serve the logger pipe (the plugin service then ends at once)");
  serveCommand->add_option("--agent-pipe", serve.agentPipe, "The plugin-to-agent pipe the plugin service sends on")
      ->capture_default_str();
  serveCommand->add_option("--record", serve.record, "Append each request to FILE as one JSON line");
  serveCommand->add_option("--ready-file", serve.ready, "Write FILE once both pipes are served");
  serveCommand->add_option("--count", serve.count, "Stop after N requests on the plugin-to-agent pipe")
      ->check(CLI::PositiveNumber);
  serveCommand->add_option("--for", serve.duration, "Stop after this long (30s, 5m, 1h30m)");
  serveCommand->add_option("--stop-file", serve.stopFile, "Stop once FILE exists");
  serveCommand->add_option("--status", serve.options.Reply.Status, "Status of every answer")
      ->capture_default_str()
      ->check(CLI::Range(100, 999));
  serveCommand->add_option("--reply-body", serve.options.Reply.Body, "Body of every answer (default: none)");
  serveCommand->add_flag("--print-logger", serve.options.PrintLogger, "Print what arrives on the logger pipe");
  serveCommand->add_flag("-q,--quiet", serve.options.Quiet, "Print only the start, the end and failures");

  CLI::App* sendCommand =
      app.add_subcommand("send", "Send one request to the plugin service on the agent-to-plugin pipe");
  sendCommand->footer(kSendFooter);
  sendCommand->require_subcommand(1, 1);
  SendSettings send;
  MessageSettings message;
  std::string deleteID;
  std::string reason;
  RawSettings raw;

  CLI::App* messageCommand = sendCommand->add_subcommand("message", "Send a notification (sendMessage route)");
  messageCommand->add_option("--title", message.message.Title, "Title shown with the message");
  messageCommand->add_option("--text", message.message.Text, "Message text");
  messageCommand->add_option("--icon", message.message.Icon, "Icon name");
  messageCommand->add_option("--id", message.message.ID,
                             "Message ID; without one the plugin service keeps no reply for the message");
  messageCommand->add_option("--reply-options", message.message.ReplyOptions,
                             "Reply choices, one argument each: --reply-options Yes No \"Not now\"");
  messageCommand->add_flag("--requires-reply", message.message.RequiresReply, "The user must reply");
  messageCommand->add_option("--start", message.start,
                             "First moment the message may be shown: RFC 3339, now, or +duration (+10m)");
  messageCommand->add_option("--expire", message.expire,
                             "Moment the message is dropped: RFC 3339, now, or +duration")
      ->capture_default_str();

  CLI::App* deleteCommand =
      sendCommand->add_subcommand("delete", "Withdraw a message by its ID (sendMessage route, icon _DELETE_)");
  // delete cannot run without an ID; the parser rejects it before RunSend is reached.
  deleteCommand->add_option("--id", deleteID, "ID of the message to withdraw")->required();

  CLI::App* closeCommand =
      sendCommand->add_subcommand("close", "Ask the trays to close what they show (closeNotification route)");
  CLI::App* reloadCommand =
      sendCommand->add_subcommand("reload", "Make the plugin service read its configuration again (refreshConfig route)");
  CLI::App* shutdownCommand = sendCommand->add_subcommand("shutdown", "Stop the plugin service (shutdown route)");
  shutdownCommand->add_option("--reason", reason,
                              "Agent-Shutdown-Reason header; one containing Agent-Uninstall also uninstalls the tray");

  CLI::App* rawCommand = sendCommand->add_subcommand("raw", "Send any request (POST, as the agent core does)");
  rawCommand->add_option("--body", raw.body, "Request body");
  rawCommand->add_option("--body-file", raw.bodyFile, "Take the request body from FILE")->excludes("--body");
  rawCommand->add_option("--header", raw.headers, "A header \"Name: value\"; may be repeated");

  CLI::App* hangupCommand = sendCommand->add_subcommand(
      "hangup", "Connect and close without sending anything (the plugin service must serve the next connection)");

  // Every send subcommand binds to the same send struct. Only one of them is parsed, so their
  // values never mix.
  for (CLI::App* command :
       {messageCommand, deleteCommand, closeCommand, reloadCommand, shutdownCommand, rawCommand, hangupCommand}) {
    AddSendOptions(command, send);
  }
  // Must come after the loop above, which added --path to rawCommand; CLI11's get_option throws
  // for an option that does not exist.
  rawCommand->get_option("--path")->required();

  try {
    // CLI11 takes the arguments after the program name, last one first.
    std::vector<std::string> reversed;
    // Stopping at rend() - 1 leaves out args[0], the program name; for example,
    // {"agentcore-sim","send","shutdown"} becomes {"shutdown","send"}.
    if (!args.empty()) reversed.assign(args.rbegin(), args.rend() - 1);
    // Only the program name was given, so help is printed and the run ends as a usage mistake.
    if (reversed.empty()) {
      out << app.help();
      return kExitUsage;
    }
    app.parse(std::move(reversed));
  } catch (const CLI::ParseError& e) {
    // Help arrives as an "error" with exit code 0.
    const int code = app.exit(e, out, err);
    // Any real parse mistake, such as an unknown option, maps to kExitUsage, whatever code CLI11
    // chose.
    return code == 0 ? kExitOk : kExitUsage;
  }

  std::optional<Failure> failure;
  try {
    if (serveCommand->parsed()) {
      failure = RunServe(std::move(serve), out, std::move(stop));
    } else {
      // get_subcommands lists the parsed subcommands of send. require_subcommand(1, 1) makes that
      // exactly one, so RunSend runs once.
      for (CLI::App* command : sendCommand->get_subcommands()) {
        failure = RunSend(command->get_name(), send, message, deleteID, reason, raw, out);
      }
    }
  } catch (const std::exception& e) {
    // An exception thrown while serving or sending becomes kExitFailed with its message instead of
    // escaping RunCli.
    failure = Failure{kExitFailed, base::Format("unexpected failure: %s", e.what())};
  }
  if (!failure) return kExitOk;
  err << kProgram << ": " << failure->text << "\n";
  err.flush();
  return failure->status;
}

}  // namespace brivel::agentcoresim
