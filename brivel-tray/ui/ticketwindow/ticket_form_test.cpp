/*
 * Tests the form rules natively, without a window. The marker test is table-driven: each case
 * copies Valid(), applies one change and compares the whole TicketMarkers, so a marker set by
 * mistake fails as surely as one that is missing. The row test feeds hand-made markers straight to
 * RowState. The description tests compare the exact text that is sent, including the escaping. The
 * TrimSpace cases cover plain text, ASCII and wider white space, and texts that must come back
 * unchanged.
 */
#include "brivel-tray/ui/ticketwindow/ticket_form.h"

#include <gtest/gtest.h>

namespace brivel::tray::ui {
namespace {

// A form that passes every check, so each case's change is the only reason any marker gets set.
TicketFields Valid() {
  // Designated initialisers in declaration order; fields left out stay empty strings.
  return {.name = "Jane Roe",
          .phoneCode = "+1",
          .phone = "555 0100",
          .email = "jane@example.com",
          .subject = "Printer",
          .description = "The printer jams."};
}

TEST(TicketCheckTest, MarkersForEachField) {
  // What the case changes in a valid form, and the markers it must set.
  struct Case {
    const char* name;
    // Edits the case's copy in place; the capture-less lambdas in the table convert to this plain
    // function pointer.
    void (*change)(TicketFields&);
    // Compared whole through the defaulted operator==, so every one of the nine markers must
    // match, not only the one the case is about.
    TicketMarkers expected;
  } cases[] = {
      {"valid", [](TicketFields&) {}, {}},
      {"empty form",
       [](TicketFields& f) { f = TicketFields{.phoneCode = "+1"}; },
       {.isValidName = true, .isValidPhone = true, .isValidTicketSubject = true, .isValidEmail = true,
        .isValidDescription = true}},
      {"spaces only", [](TicketFields& f) { f.name = " \t "; }, {.isValidName = true}},
      {"no-break spaces only", [](TicketFields& f) { f.subject = "\xC2\xA0\xE3\x80\x80"; },
       {.isValidTicketSubject = true}},
      {"tag in the subject", [](TicketFields& f) { f.subject = "Printer <b>now</b>"; },
       {.isProhibitedTicketSubject = true}},
      {"tag in the name", [](TicketFields& f) { f.name = "<script>"; }, {.isProhibitedName = true}},
      {"tag in the description", [](TicketFields& f) { f.description = "see <img src=x>"; },
       {.isProhibitedDescp = true}},
      // An unclosed tag is no tag; escaping makes it harmless (see below).
      {"unclosed tag", [](TicketFields& f) { f.description = "see <img src=x onerror=alert(1) "; }, {}},
      {"two plus signs", [](TicketFields& f) { f.phoneCode = "++1"; }, {.isValidPhoneCode = true}},
      {"code ends in a hyphen", [](TicketFields& f) { f.phoneCode = "44-"; }, {.isValidPhoneCode = true}},
      {"code too long", [](TicketFields& f) { f.phoneCode = "+12345"; }, {.isValidPhoneCode = true}},
      {"empty code", [](TicketFields& f) { f.phoneCode = ""; }, {.isValidPhoneCode = true}},
      // One digit is a country code of its own (1, 7).
      {"one-digit code", [](TicketFields& f) { f.phoneCode = "7"; }, {}},
      // A number without digits is refused, not only marked.
      {"number without digits", [](TicketFields& f) { f.phone = "call me"; }, {.isValidPhone = true}},
      {"number with an extension", [](TicketFields& f) { f.phone = "555-0100 ext. 12"; }, {}},
      {"e-mail without domain ending", [](TicketFields& f) { f.email = "jane@example"; }, {.isValidEmail = true}},
      {"e-mail with a trailing space", [](TicketFields& f) { f.email = "jane@example.com "; },
       {.isValidEmail = true}},
      {"exactly 100 characters", [](TicketFields& f) { f.name = std::string(100, 'n'); }, {}},
  };
  // Each case starts from a fresh Valid(), so no change leaks into the next case.
  for (const auto& c : cases) {
    TicketFields fields = Valid();
    c.change(fields);
    const TicketMarkers markers = CheckTicket(fields);
    // The case name is streamed so a failure says which row of the table broke.
    EXPECT_EQ(markers, c.expected) << c.name;
    // Any() must agree with the table: true exactly when some marker is expected. For example,
    // "valid" expects all false, so Any() must be false.
    EXPECT_EQ(markers.Any(), !(c.expected == TicketMarkers{})) << c.name;
  }
}

// RowState is checked on its own: markers are built directly, no fields are checked.
TEST(TicketCheckTest, RowsShowTheirMessagesAndOutlines) {
  struct Case {
    TicketMarkers markers;
    TicketRow row;
    // Message text plus both outline flags, compared with the defaulted operator==.
    TicketRowState expected;
  } cases[] = {
      {{}, TicketRow::kName, {}},
      {{.isValidName = true}, TicketRow::kName, {kNameMessage, true, false}},
      {{.isProhibitedName = true}, TicketRow::kName, {kProhibitedMessage, true, false}},
      {{.isValidPhone = true}, TicketRow::kPhone, {kPhoneMessage, true, false}},
      {{.isValidPhoneCode = true}, TicketRow::kPhone, {kPhoneCodeMessage, false, true}},
      // Both marked: one line, the code's message, both outlines red.
      {{.isValidPhoneCode = true, .isValidPhone = true}, TicketRow::kPhone, {kPhoneCodeMessage, true, true}},
      {{.isValidEmail = true}, TicketRow::kEmail, {kEmailMessage, true, false}},
      {{.isValidTicketSubject = true}, TicketRow::kSubject, {kSubjectMessage, true, false}},
      {{.isProhibitedTicketSubject = true}, TicketRow::kSubject, {kProhibitedMessage, true, false}},
      {{.isValidDescription = true}, TicketRow::kDescription, {kDescriptionMessage, true, false}},
      {{.isProhibitedDescp = true}, TicketRow::kDescription, {kProhibitedMessage, true, false}},
      // Another row's marker leaves this row alone.
      {{.isValidName = true}, TicketRow::kDescription, {}},
  };
  for (const auto& c : cases) {
    // RowState is called a second time only to stream its message, which names the wrong text when
    // a case fails.
    EXPECT_EQ(RowState(c.markers, c.row), c.expected) << "row " << static_cast<int>(c.row) << ", message "
                                                       << RowState(c.markers, c.row).message;
  }
}

TEST(TicketDescriptionTest, ContactLineFollowsTheTypedDescription) {
  // Pins the separators: ", " after the name, a single space between code and number, ", " before
  // the e-mail.
  EXPECT_EQ(ComposeTicketDescription(Valid()),
            "The printer jams.\r\n<br>Contact details: Jane Roe, +1 555 0100, jane@example.com");
  // Texts go as typed, not trimmed.
  TicketFields spaced = Valid();
  spaced.name = " Jane ";
  spaced.description = "Two\r\nlines ";
  // The name's leading space follows "Contact details: ", hence two spaces, and the description's
  // own CRLF stays ahead of the added break.
  EXPECT_EQ(ComposeTicketDescription(spaced),
            "Two\r\nlines \r\n<br>Contact details:  Jane , +1 555 0100, jane@example.com");
}

TEST(TicketDescriptionTest, EveryTypedPartIsEscapedAndTheBreakTagStays) {
  // Every typed part carries a character that must be escaped, so a part that was not escaped
  // shows in the expected text.
  TicketFields f = Valid();
  f.description = "see <img src=x onerror=alert(1) ";  // would be closed by the break tag
  f.name = "A&B <Ltd>";
  f.phoneCode = "+1>";
  f.phone = "<5>";
  f.email = "a&b@example.com";
  EXPECT_EQ(ComposeTicketDescription(f),
            "see &lt;img src=x onerror=alert(1) \r\n<br>Contact details: A&amp;B &lt;Ltd&gt;, +1&gt; &lt;5&gt;, "
            "a&amp;b@example.com");
  EXPECT_EQ(EscapeHtml("&amp;"), "&amp;amp;");  // typed text, never taken for a reference
  // Only <, > and & change; quotes and bytes above ASCII pass through as they are.
  EXPECT_EQ(EscapeHtml("caf\xC3\xA9 \"q\""), "caf\xC3\xA9 \"q\"");
}

TEST(TicketFormTest, TrimSpace) {
  struct Case {
    const char* text;
    // The expected result, compared by content with the view that TrimSpace returns.
    const char* trimmed;
  } cases[] = {{"", ""},
               {" \t\r\n", ""},
               {" a b ", "a b"},
               {"\xC2\xA0x\xE2\x80\x8A", "x"},
               // A letter whose UTF-8 ends like a space does not lose bytes.
               {"\xC3\xA0", "\xC3\xA0"},
               {"\xE2\x80\x8B", "\xE2\x80\x8B"}};  // zero-width space is not white space
  // The view points into the case's own text, and its content is compared.
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace brivel::tray::ui
