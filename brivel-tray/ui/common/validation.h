// The ticket form's checks of what the user typed. Written out by hand
// rather than with <regex>: each rule is a few lines, and they run on every
// key press of the form.
#pragma once

#include <string_view>

#include "brivel-tray/ui/common/texts.h"

namespace brivel::tray::ui {

// Letters, digits and ". _ + -" on both sides of one "@", the domain ending
// in "." and at least two letters or digits, and no ".." in the domain.
[[nodiscard]] bool IsEmailValid(std::string_view text);

// An optional "+" and one to four ASCII digits.
[[nodiscard]] bool IsPhoneCodeValid(std::string_view text);

// Something that looks like a markup tag: "<", at least one character other
// than ">", then ">".
[[nodiscard]] bool IsTextInsecure(std::string_view text);

// A typed reply (in a popup or in the history) goes out unless it is blank
// or still the placeholder. Blank is white space as Unicode counts it: a
// reply of no-break or ideographic spaces is as empty as one of blanks.
[[nodiscard]] bool IsUsableReply(std::u16string_view typed);

}  // namespace brivel::tray::ui
