#include "brivel-plugin/handler/transport.h"

namespace brivel::plugin {

PipeTransport& Pipes() {
  static PipeTransport transport;
  return transport;
}

}  // namespace brivel::plugin
