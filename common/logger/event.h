// The records of a structured log event and their two JSON forms.
//
// The standard form is what the JSON helper writes (json::Write, WriteText):
// members in field order, empty text, zero numbers and absent parts left out,
// the resource always present. The structured form is what a JSON log line
// carries (WriteStructured): the same records with the member names our log
// pipeline indexes ("ClientId" rather than "ClientID", "ID" for the error),
// only non-empty members, and the event's data entries spread into the
// event itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/base/fields.h"
#include "common/base/format.h"
#include "common/base/json.h"
#include "common/base/time.h"
#include "common/logger/context.h"

namespace brivel::logger {

// The error part of an event. (Named apart from base::Error, which is an
// error value, not a record of one.)
struct EventError {
  std::string ID;
  std::string Message;
  std::string Type;
  std::string StackTrace;

  static constexpr auto Fields() {
    using base::Field;
    using base::kOmitEmpty;
    return std::tuple{Field("ID", "Id", &EventError::ID, kOmitEmpty),
                      Field("Message", "Message", &EventError::Message, kOmitEmpty),
                      Field("Type", "Type", &EventError::Type, kOmitEmpty),
                      Field("StackTrace", "StackTrace", &EventError::StackTrace, kOmitEmpty)};
  }
};

struct Event {
  base::TimePoint Date{};
  std::string Source;
  std::string LogLevel;  // the level word, "INFO"
  std::string Message;
  std::string ID;
  std::string Description;
  std::int64_t Duration = 0;
  std::optional<EventError> Error;
  // Any JSON values by name; an empty map counts as absent.
  std::map<std::string, base::json::Value> Data;
  // Any JSON value the caller builds; null counts as absent.
  base::json::Value Audit;
};

struct Resource {
  std::string ClientID;
  std::string PartnerID;
  std::string CorrelationID;
  std::string RequestID;
  std::string UserID;
  std::string CompanyID;
  std::string SiteID;
  std::string AgentID;
  std::string EndpointID;

  static constexpr auto Fields() {
    using base::Field;
    using base::kOmitEmpty;
    return std::tuple{Field("ClientID", "ClientID", &Resource::ClientID, kOmitEmpty),
                      Field("PartnerID", "PartnerID", &Resource::PartnerID, kOmitEmpty),
                      Field("CorrelationID", "CorrelationID", &Resource::CorrelationID, kOmitEmpty),
                      Field("RequestID", "RequestID", &Resource::RequestID, kOmitEmpty),
                      Field("UserID", "UserID", &Resource::UserID, kOmitEmpty),
                      Field("CompanyID", "CompanyID", &Resource::CompanyID, kOmitEmpty),
                      Field("SiteID", "SiteID", &Resource::SiteID, kOmitEmpty),
                      Field("AgentID", "AgentID", &Resource::AgentID, kOmitEmpty),
                      Field("EndpointID", "EndpointID", &Resource::EndpointID, kOmitEmpty)};
  }
};

struct Host {
  std::string Name;

  static constexpr auto Fields() {
    return std::tuple{base::Field("Name", "HostName", &Host::Name, base::kOmitEmpty)};
  }
};

struct Service {
  std::string Name;
  std::string Version;
  std::string Owner;
  std::string BuildNumber;
  std::string CommitSHA;
  std::string BuildVersion;
  std::string Environment;

  static constexpr auto Fields() {
    using base::Field;
    using base::kOmitEmpty;
    return std::tuple{Field("Name", "Name", &Service::Name, kOmitEmpty),
                      Field("Version", "Version", &Service::Version, kOmitEmpty),
                      Field("Owner", "Owner", &Service::Owner, kOmitEmpty),
                      Field("BuildNumber", "BuildNumber", &Service::BuildNumber, kOmitEmpty),
                      Field("CommitSHA", "CommitId", &Service::CommitSHA, kOmitEmpty),
                      Field("BuildVersion", "BuildVersion", &Service::BuildVersion, kOmitEmpty),
                      Field("Environment", "Environment", &Service::Environment, kOmitEmpty)};
  }
};

struct LogContent {
  logger::Event Event;
  logger::Resource Resource;

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("Event", "Event", &LogContent::Event),
                      Field("Resource", "Resource", &LogContent::Resource)};
  }
};

// Standard form of the event (the other records use their Fields()).
void WriteJson(base::json::Writer& writer, const Event& event);
// "%v" / "%+v" of an event: its fields, the date as RFC 3339 and JSON values as text.
void Describe(base::Describer& d, const Event& event);

// Structured forms.
void WriteStructured(base::json::Writer& writer, const Event& event);
void WriteStructured(base::json::Writer& writer, const EventError& error);
void WriteStructured(base::json::Writer& writer, const Resource& resource);
void WriteStructured(base::json::Writer& writer, const Host& host);
void WriteStructured(base::json::Writer& writer, const Service& service);

// The resource of a log call: from the context's ContextData when there is a
// context (an empty record when it carries none), with `transactionID` as
// the correlation ID unless the context names a transaction of its own.
[[nodiscard]] Resource GetResourceFromContext(const Context* context, std::string_view transactionID);

// The content of a log call: an event holding the message and data, and the
// resource of the call.
[[nodiscard]] LogContent StructureLogData(std::string message, std::map<std::string, base::json::Value> data,
                                          const Context* context, std::string_view transactionID);

}  // namespace brivel::logger
