/*
 * Checks how OS names are built. Windows versions come from a fixed table of major, minor and
 * service-pack numbers. Linux uses the PRETTY_NAME of an os-release file, read with shell-like
 * quoting, stripped of control bytes and capped at 128 bytes, then combined with the kernel
 * release. It also checks that the name for the running process starts with "Linux" and is built
 * only once.
 */
#include "events/os_name.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace ombrix {
namespace {

struct WindowsCase {
  unsigned major, minor, servicePack;
  const char* name;
};

TEST(OsName, NamesWindowsVersionsByTheTable) {
  // The service pack appears only for XP, Vista and 7, and shows even when it is 0. Version 5.0
  // ignores its service pack. Major 0 is "Unsupported Unknown", while unlisted minors or majors
  // give "Unknown".
  const WindowsCase cases[] = {
      {6, 1, 0, "Windows 7 SP0"},   {6, 3, 0, "Windows 8.1"},
      {5, 1, 3, "Windows XP SP3"},  {0, 0, 0, "Windows Unsupported Unknown"},
      {5, 0, 4, "Windows 2000"},    {5, 2, 0, "Windows 2003"},
      {5, 3, 0, "Windows Unknown"}, {6, 0, 2, "Windows Vista SP2"},
      {6, 2, 0, "Windows 8"},       {6, 4, 0, "Windows Unknown"},
      {10, 0, 0, "Windows 10"},     {7, 0, 0, "Windows Unknown"},
      {6, 1, 12, "Windows 7 SP12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsVersionName(c.major, c.minor, c.servicePack), c.name)
        << c.major << "." << c.minor << "." << c.servicePack;
  }
}

struct PrettyCase {
  std::string content;
  std::string pretty;
};

TEST(OsName, UnquotesPrettyNameLikeAShellAndStripsControlBytes) {
  // Single quotes keep a backslash literal. Double quotes unescape a quote or a dollar but keep
  // "\x" as written. An unquoted backslash escapes the next character, and " #" starts a comment.
  // The last PRETTY_NAME line wins, leading spaces are allowed, and tab, ESC and DEL bytes are
  // removed.
  const PrettyCase cases[] = {
      {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='It''s \\n raw'", "Its \\n raw"},
      {"PRETTY_NAME=\"say \\\"hi\\\" \\$HOME \\x\"", "say \"hi\" $HOME \\x"},
      {"PRETTY_NAME=Plain\\ Name # comment", "Plain Name"},
      {"  PRETTY_NAME=\"tab\tand\x1b[31mred\x7f\"", "taband[31mred"},
      {"PRETTY_NAME=first\nPRETTY_NAME=second", "second"},
      {"NAME=\"No pretty\"", ""},
      {"PRETTY_NAME=", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseOsReleasePrettyName(c.content), c.pretty) << c.content;
}

TEST(OsName, CapsPrettyNameAt128BytesWithoutSplittingACharacter) {
  // 127 ASCII bytes then a two-byte "é": the cut falls inside it, so it goes whole.
  const std::string name = std::string(127, 'a') + "\xC3\xA9" + "tail";
  // Cutting at 128 bytes would split the two-byte sequence at bytes 127 and 128, so the cut falls
  // back to 127. A plain 300-byte value is cut at exactly 128.
  EXPECT_EQ(ParseOsReleasePrettyName("PRETTY_NAME=\"" + name + "\""), std::string(127, 'a'));
  EXPECT_EQ(ParseOsReleasePrettyName("PRETTY_NAME=" + std::string(300, 'b')), std::string(128, 'b'));
}

TEST(OsName, ComposesFromEtcThenUsrLibAndTheKernelRelease) {
  test::TempDir root;
  // With no os-release file only the kernel release follows "Linux", and an empty release leaves
  // just "Linux". etc/os-release takes precedence over usr/lib/os-release, and a trailing newline
  // on the release is trimmed.
  EXPECT_EQ(LinuxOsName(root.path(), "6.1.0-9-amd64"), "Linux 6.1.0-9-amd64");
  EXPECT_EQ(LinuxOsName(root.path(), ""), "Linux");
  root.Write("usr/lib/os-release", "PRETTY_NAME=\"Lib Linux\"\n");
  EXPECT_EQ(LinuxOsName(root.path(), "6.1"), "Linux Lib Linux 6.1");
  root.Write("etc/os-release", "PRETTY_NAME=\"Etc Linux\"\n");
  EXPECT_EQ(LinuxOsName(root.path(), "6.1\n"), "Linux Etc Linux 6.1");
}

TEST(OsName, ProcessNameIsLinuxWithTheKernelRelease) {
  EXPECT_EQ(GetOsName().rfind("Linux", 0), 0u);
  // The same address on every call shows that the name is computed once and kept.
  EXPECT_EQ(&GetOsName(), &GetOsName());
}

}  // namespace
}  // namespace ombrix
