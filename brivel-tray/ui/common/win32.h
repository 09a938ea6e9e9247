// <windows.h> for the tray's windows. The SDK defines the names of several
// of our toolkit functions as macros that pick the W or A variant; those
// are undefined here, and the Win32 functions are called by their W names.
#pragma once

#include <windows.h>

#undef CreateWindow
#undef SetWindowText
#undef DrawText
#undef LoadImage
#undef CreateFont
// The tray core's window interface has a LoadIcon of its own.
#undef LoadIcon
