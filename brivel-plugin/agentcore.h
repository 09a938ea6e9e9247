// What the plugin service fixes about the agent core, the outside program that
// starts it and talks to it over three named pipes. Every module that meets
// the agent core takes these names from here, so that a change on the agent
// core's side is a change in one place.
#pragma once

#include <string_view>

namespace brivel::plugin {

// Pipes. The agent core listens on kPluginToAgentPipe and serves kLoggerPipe;
// we listen on kAgentToPluginPipe. The command line may name others.
inline constexpr std::string_view kAgentToPluginPipe = R"(\\.\pipe\CoreToBrivel)";
inline constexpr std::string_view kPluginToAgentPipe = R"(\\.\pipe\BrivelToCore)";
inline constexpr std::string_view kLoggerPipe = R"(\\.\pipe\logger)";

// Relative to the current directory, which the agent core sets when it
// starts us; the command line normally names the file.
inline constexpr std::string_view kDefaultConfigPath = "../brivel_plugin_cfg.json";
// Placed in the program's own directory when the command line names no log file.
inline constexpr std::string_view kLogFileName = "brivel_agent_plugin.log";

// Request headers that the agent core sends us.
inline constexpr std::string_view kRequestIdHeader = "X-Request-Id";
inline constexpr std::string_view kShutdownReasonHeader = "Agent-Shutdown-Reason";
// A shutdown reason containing this also removes the tray application.
inline constexpr std::string_view kUninstallReason = "Agent-Uninstall";

// Headers of the requests we send to the agent core.
inline constexpr std::string_view kUserAgentHeader = "User-Agent";
inline constexpr std::string_view kUserAgent = "longRunningPlugin";
inline constexpr std::string_view kBrokerPathHeader = "Dravelin-Plugin-Broker-Path";
inline constexpr std::string_view kPersistDataHeader = "Dravelin-Plugin-Persist-Data";
inline constexpr std::string_view kPersistData = "true";
// Broker paths: tray events, and the one report of a start-up failure.
inline constexpr std::string_view kTrayEventsBrokerPath = "/brivel";
inline constexpr std::string_view kErrorsBrokerPath = "/errors";
inline constexpr std::string_view kAgentRequestMethod = "POST";

// Written by the agent core; relative to the directory of our program file.
inline constexpr std::string_view kAgentCoreConfigPath = "../../config/platform_agent_core_cfg.json";

// The agent core's Windows service. Its "ImagePath" value under the
// local-machine key is the quoted path of its program, which sits below a
// folder named like the service.
inline constexpr std::string_view kAgentCoreServiceName = "Tessivar";
inline constexpr std::string_view kAgentCoreServiceKey = R"(SYSTEM\CurrentControlSet\services\Tessivar)";
inline constexpr std::string_view kAgentCoreImagePathValue = "ImagePath";

// Both dials (the logger pipe at start-up, the plugin-to-agent pipe per batch)
// give up after this long.
inline constexpr int kPipeDialLimitSeconds = 60;

}  // namespace brivel::plugin
