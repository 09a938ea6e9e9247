/*
 * Quit logs, signals the quit queue without waiting, and destroys the window only on the first
 * call.
 */
#include "brivel-tray/events/quit.h"

#include "brivel-tray/network/transaction.h"

namespace brivel::tray {

void Quitter::Quit() {
  log_.Info(GetTransactionID(), "brivel tray stopped");
  (void)quit_->TrySend(true);
  if (!quitting_.exchange(true)) windows_.Quit();
}

}  // namespace brivel::tray
