/*
 * Gives the non-Windows system transport, whose listen and dial functions both ignore their
 * arguments and fail with one fixed message.
 */
#include "brivel-plugin/handler/transport.h"

namespace brivel::plugin {

PipeTransport SystemPipes() {
  constexpr std::string_view kNoPipes = "named pipes exist only on Windows";
  return PipeTransport{
      [=](std::string_view, const ListenOptions&) -> base::Result<std::unique_ptr<ConnectionListener>> {
        return base::Fail(std::string(kNoPipes));
      },
      [=](std::string_view, std::chrono::seconds) -> base::Result<Connection> {
        return base::Fail(std::string(kNoPipes));
      },
  };
}

}  // namespace brivel::plugin
