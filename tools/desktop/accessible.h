// Reading and acting on a window's parts through Active Accessibility, as
// a screen reader in another process does.
#pragma once

// Prints the client object of the shown window of CLASS and its parts.
int PrintAccessible(const wchar_t* className);
// Carries out the default action of part PART (numbered from 1).
int ActAccessible(const wchar_t* className, long part);
