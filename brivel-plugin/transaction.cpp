#include "brivel-plugin/transaction.h"

#include <mutex>
#include <utility>

namespace brivel::plugin {
namespace {

struct TransactionID {
  std::mutex mu;  // guards id
  std::string id{kDefaultTransactionID};
};

// Never destroyed: workers may still log while the process exits.
TransactionID& Current() {
  static auto* current = new TransactionID;
  return *current;
}

}  // namespace

std::string PluginTransactionID() {
  TransactionID& current = Current();
  std::lock_guard lock(current.mu);
  return current.id;
}

void SetPluginTransactionID(std::string id) {
  TransactionID& current = Current();
  std::lock_guard lock(current.mu);
  current.id = std::move(id);
}

}  // namespace brivel::plugin
