#include <pthread.h>

#include <string>

#include "common/sys/thread_name.h"

namespace brivel::sys {

void NameThisThread(std::string_view name) {
  // The kernel keeps 15 bytes of a name and refuses longer ones.
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace brivel::sys
