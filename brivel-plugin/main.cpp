// platform-brivel-plugin: the background program that the agent core starts.
// A GUI-subsystem program without windows on Windows, so that no console
// appears; its standard output still reaches whoever redirected it, which is
// how "Version" hands over its record.
#include <string>
#include <vector>

#include "brivel-plugin/entry.h"
#include "brivel-plugin/service.h"

using brivel::plugin::ServiceBody;

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[]) { return brivel::plugin::Main(argc, argv, ServiceBody); }
#else
int main(int argc, char* argv[]) { return brivel::plugin::Main(argc, argv, ServiceBody); }
#endif
