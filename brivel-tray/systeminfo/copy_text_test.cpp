/*
 * Checks the clipboard text for a report divided by headings, for contact details without
 * headings, and for an empty list.
 */
#include "brivel-tray/systeminfo/copy_text.h"

#include <gtest/gtest.h>

namespace brivel::tray {
namespace {

TEST(ListViewCopyText, ReportBeginsWithTheDeviceHeadingAndSetsHeadingsApart) {
  const std::vector<model::KeyValue> report = {
      {"##Device", ""},  {"Computer Name:", "pc-17"},        {"Operating System:", ""},
      {"##System", ""},  {"Manufacturer", "Contoso"},        {"##Network", ""},
      {"Type:", "Ethernet adapter"}, {"DNS Server:", "10.0.0.53"}, {"", ""},
  };
  // Each heading is followed by an empty line, and each heading after the first also has one
  // before it. The empty last entry still gives a lone space and a line feed.
  EXPECT_EQ(ListViewCopyText(report),
            "Device \n"
            "\n"
            "Computer Name: pc-17\n"
            "Operating System: \n"
            "\n"
            "System \n"
            "\n"
            "Manufacturer Contoso\n"
            "\n"
            "Network \n"
            "\n"
            "Type: Ethernet adapter\n"
            "DNS Server: 10.0.0.53\n"
            " \n");
}

TEST(ListViewCopyText, ContactDetailsWithoutHeadings) {
  // Only a key that begins with the marker is a heading; a value keeps its
  // own line breaks.
  const std::vector<model::KeyValue> contact = {
      {"Phone", "+1 555 0100"}, {"#Desk", "2nd floor"}, {"Hours", "8-17\nMon-Fri"}};
  EXPECT_EQ(ListViewCopyText(contact), "Phone +1 555 0100\n#Desk 2nd floor\nHours 8-17\nMon-Fri\n");
  EXPECT_EQ(ListViewCopyText({}), "");
  // A heading that follows a plain line gets an empty line before it, and its value follows the
  // key with the marker removed.
  EXPECT_EQ(ListViewCopyText({{"Phone", ""}, {"##Office", "Main"}}), "Phone \n\nOffice Main\n\n");
}

}  // namespace
}  // namespace brivel::tray
