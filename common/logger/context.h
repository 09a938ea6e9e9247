// A request context: values carried along a request so that log calls deep
// inside it can name the tenant, endpoint and request they belong to. Values
// are kept under text keys; a context is immutable and cheap to copy, and
// WithValue makes a new one on top of the old.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "common/base/fields.h"

namespace brivel::logger {

class Context {
 public:
  Context() = default;

  [[nodiscard]] Context WithValue(std::string key, std::any value) const;
  // The value under `key` nearest the top, or null.
  [[nodiscard]] const std::any* Value(std::string_view key) const;

 private:
  struct Node {
    std::shared_ptr<const Node> parent;
    std::string key;
    std::any value;
  };
  std::shared_ptr<const Node> top_;
};

// The identifiers a request context carries for the logger's resource.
struct ContextData {
  std::string PartnerID;
  std::string UserID;
  std::string CompanyID;
  std::string SiteID;
  std::string EndpointID;
  std::string AgentID;
  std::string ClientID;
  std::string TransactionID;
  std::string RequestID;

  static constexpr auto Fields() {
    using base::Field;
    return std::tuple{Field("PartnerID", "PartnerID", &ContextData::PartnerID),
                      Field("UserID", "UserID", &ContextData::UserID),
                      Field("CompanyID", "CompanyID", &ContextData::CompanyID),
                      Field("SiteID", "SiteID", &ContextData::SiteID),
                      Field("EndpointID", "EndpointID", &ContextData::EndpointID),
                      Field("AgentID", "AgentID", &ContextData::AgentID),
                      Field("ClientID", "ClientID", &ContextData::ClientID),
                      Field("TransactionID", "TransactionID", &ContextData::TransactionID),
                      Field("RequestID", "RequestID", &ContextData::RequestID)};
  }
};

// The key under which the logger looks for ContextData.
inline constexpr std::string_view kCorrelationKey = "brivel.logger.correlation";

[[nodiscard]] Context WithCorrelation(const Context& parent, ContextData data);

}  // namespace brivel::logger
