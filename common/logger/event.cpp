/*
 * Writes an Event in the standard and the structured JSON form, describes it for "%v", and builds
 * a call's Resource from the ContextData a Context carries. Both writers leave out empty text, a
 * zero Duration, a missing Error and a null Audit. They differ in the rest: the standard form
 * nests Data under "Data" and writes the error through its Fields ("Id"), while the structured
 * form spreads each Data entry into the event and writes the error with "ID". StructureLogData
 * joins message, data and resource into one LogContent.
 */
#include "common/logger/event.h"

#include <any>
#include <utility>

namespace brivel::logger {
namespace {

// Empty text counts as absent: the member is left out rather than written as "".
void MemberIfSet(base::json::Writer& writer, std::string_view key, const std::string& value) {
  if (value.empty()) return;
  writer.Key(key);
  writer.String(value);
}

}  // namespace

// Date is always written, even for a default time point; LogLevel goes out as "Type" and ID as
// "Id".
void WriteJson(base::json::Writer& writer, const Event& event) {
  writer.BeginObject();
  writer.Key("Date");
  writer.String(base::FormatRfc3339Nano(event.Date));
  MemberIfSet(writer, "Source", event.Source);
  MemberIfSet(writer, "Type", event.LogLevel);
  MemberIfSet(writer, "Message", event.Message);
  MemberIfSet(writer, "Id", event.ID);
  MemberIfSet(writer, "Description", event.Description);
  if (event.Duration != 0) {
    writer.Key("Duration");
    writer.Int(event.Duration);
  }
  if (event.Error) {
    writer.Key("Error");
    // This goes through EventError's Fields, so its ID appears as "Id" here and as "ID" in the
    // structured form.
    writer.Write(*event.Error);
  }
  if (!event.Data.empty()) {
    writer.Key("Data");
    writer.Write(event.Data);
  }
  if (!event.Audit.is_null()) {
    writer.Key("Audit");
    writer.Raw(event.Audit);
  }
  writer.EndObject();
}

void Describe(base::Describer& d, const Event& event) {
  std::map<std::string, std::string> data;
  // Unlike the JSON writers, Describe names every field, empty or not; Data values become their
  // JSON text, sorted by key, and a null Audit shows as "<nil>".
  for (const auto& [key, value] : event.Data) data.emplace(key, value.dump());
  d.Field("Date", base::FormatRfc3339Nano(event.Date));
  d.Field("Source", event.Source);
  d.Field("LogLevel", event.LogLevel);
  d.Field("Message", event.Message);
  d.Field("ID", event.ID);
  d.Field("Description", event.Description);
  d.Field("Duration", event.Duration);
  d.Field("Error", event.Error);
  d.Field("Data", data);
  d.Field("Audit", event.Audit.is_null() ? std::string("<nil>") : event.Audit.dump());
}

void WriteStructured(base::json::Writer& writer, const Event& event) {
  writer.BeginObject();
  writer.Key("Date");
  writer.String(base::FormatRfc3339Nano(event.Date));
  MemberIfSet(writer, "Source", event.Source);
  MemberIfSet(writer, "Type", event.LogLevel);
  MemberIfSet(writer, "Message", event.Message);
  MemberIfSet(writer, "Id", event.ID);
  MemberIfSet(writer, "Description", event.Description);
  if (event.Duration != 0) {
    writer.Key("Duration");
    writer.Int(event.Duration);
  }
  if (event.Error) {
    writer.Key("Error");
    WriteStructured(writer, *event.Error);
  }
  // The entries come in the map's key order, after Error and before Audit; for keys "z" and "n",
  // "n" is written first.
  for (const auto& [key, value] : event.Data) {
    writer.Key(key);
    writer.Raw(value);
  }
  if (!event.Audit.is_null()) {
    writer.Key("Audit");
    writer.Raw(event.Audit);
  }
  writer.EndObject();
}

void WriteStructured(base::json::Writer& writer, const EventError& error) {
  writer.BeginObject();
  MemberIfSet(writer, "ID", error.ID);
  MemberIfSet(writer, "Message", error.Message);
  MemberIfSet(writer, "Type", error.Type);
  MemberIfSet(writer, "StackTrace", error.StackTrace);
  writer.EndObject();
}

void WriteStructured(base::json::Writer& writer, const Resource& resource) {
  writer.BeginObject();
  MemberIfSet(writer, "ClientId", resource.ClientID);
  MemberIfSet(writer, "PartnerId", resource.PartnerID);
  MemberIfSet(writer, "CorrelationId", resource.CorrelationID);
  MemberIfSet(writer, "UserId", resource.UserID);
  MemberIfSet(writer, "CompanyId", resource.CompanyID);
  MemberIfSet(writer, "SiteId", resource.SiteID);
  MemberIfSet(writer, "AgentId", resource.AgentID);
  MemberIfSet(writer, "EndpointId", resource.EndpointID);
  MemberIfSet(writer, "RequestId", resource.RequestID);
  writer.EndObject();
}

// Host and service use the same names in both forms.
void WriteStructured(base::json::Writer& writer, const Host& host) { writer.Write(host); }
void WriteStructured(base::json::Writer& writer, const Service& service) { writer.Write(service); }

// Without a context only CorrelationID is set, from transactionID. With one, the context's own
// TransactionID wins when non-empty; a context carrying PartnerID "p" and no transaction, called
// with "tx", gives PartnerID "p" and CorrelationID "tx".
Resource GetResourceFromContext(const Context* context, std::string_view transactionID) {
  Resource resource;
  if (context == nullptr) {
    resource.CorrelationID = std::string(transactionID);
    return resource;
  }
  ContextData data;
  if (const std::any* value = context->Value(kCorrelationKey)) {
    // The pointer form of any_cast gives null for a value of another type, so such a value counts
    // as no data and the record stays empty.
    if (const auto* carried = std::any_cast<ContextData>(value)) data = *carried;
  }
  // An empty transactionID here leaves CorrelationID empty, and both writers then leave it out.
  if (data.TransactionID.empty()) data.TransactionID = std::string(transactionID);
  resource.ClientID = std::move(data.ClientID);
  resource.PartnerID = std::move(data.PartnerID);
  resource.CorrelationID = std::move(data.TransactionID);
  resource.RequestID = std::move(data.RequestID);
  resource.UserID = std::move(data.UserID);
  resource.CompanyID = std::move(data.CompanyID);
  resource.SiteID = std::move(data.SiteID);
  resource.AgentID = std::move(data.AgentID);
  resource.EndpointID = std::move(data.EndpointID);
  return resource;
}

LogContent StructureLogData(std::string message, std::map<std::string, base::json::Value> data,
                            const Context* context, std::string_view transactionID) {
  LogContent content;
  content.Event.Message = std::move(message);
  content.Event.Data = std::move(data);
  content.Resource = GetResourceFromContext(context, transactionID);
  return content;
}

}  // namespace brivel::logger
