/*
 * Writes desktop entries (a .desktop launcher plus an optional PNG icon) into a folder, and copies
 * and removes them. Create checks the name and ensures the folder exists. It removes any old entry
 * and builds the text with escaped Name and Exec values. It then writes the icon before the entry,
 * each through a temporary file renamed into place. Every public operation runs inside Guarded, so
 * an exception from the filesystem becomes false.
 */
#include "updater/shortcut/posix/desktop_shortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace ombrix::shortcut::posix {

namespace {

bool IsPlainName(const std::string& name) {
  // The two-character string holds both '/' and NUL; a plain literal would stop at the NUL and
  // test only '/'.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string Join(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

// Values of a desktop entry escape backslashes and line breaks.
std::string EscapeValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else if (c == '\t') escaped += "\\t";
    else escaped += c;
  }
  return escaped;
}

// Writes `text` to `fileName` in `folder` under a temporary name and renames it, so a
// reader never sees half a file.
bool WriteReplacing(const std::string& folder, const std::string& fileName, std::string_view text, mode_t mode) {
  // The temporary file sits in the same folder, so the rename stays on one filesystem and replaces
  // the target in one step.
  const std::string temporary = Join(folder, "." + fileName + ".tmp");
  // O_NOFOLLOW refuses a symbolic link at the temporary name; the file starts at 0600 and only
  // gets `mode` through fchmod.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // A short write counts as failure; nothing retries it.
  const bool written =
      ::fchmod(fd, mode) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  // On any failure the temporary file is unlinked, so no stray dot-file is left.
  if (!written || std::rename(temporary.c_str(), Join(folder, fileName).c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

template <class Operation>
bool Guarded(Operation operation) {
  try {
    return operation();
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string ProgramPath() {
  std::error_code error;
  // The result is empty when /proc/self/exe cannot be read.
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

std::string DesktopExecValue(const std::string& target) {
  // Inside the quotes, `"`, backquote, `$` and backslash take a backslash; a
  // literal "%" is written "%%". The value's own escaping comes on top.
  std::string quoted = "\"";
  // For the target /x/$y, the quoted value is "/x/\$y"; EscapeValue then doubles that backslash,
  // giving "/x/\\$y".
  for (const char c : target) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  return EscapeValue(quoted + '"');
}

DesktopShortcut::DesktopShortcut(std::string name, file::Filesystem& filesystem, std::string folder,
                                 std::string displayName, std::string_view iconPng)
    : SimpleShortcut(std::move(name)),
      filesystem(filesystem),
      folder(std::move(folder)),
      displayName(std::move(displayName)),
      iconPng(iconPng) {}

bool DesktopShortcut::Create(const std::string& target) {
  return Guarded([&] {
    if (!IsPlainName(name) || !filesystem.EnsureDirectory(folder)) return false;
    const std::string entry = name + ".desktop";
    // An existing entry is removed first; when that removal fails, nothing is written.
    if (filesystem.Exists(Join(folder, entry)) && !filesystem.Remove(folder, entry, false, false)) return false;
    std::string text =
        "[Desktop Entry]\nType=Application\nName=" + EscapeValue(displayName.empty() ? name : displayName) +
        "\nExec=" + DesktopExecValue(target) + "\n";
    if (!iconPng.empty()) {
      // The icon is written first, so the Icon line is only added once its file exists.
      if (!WriteReplacing(folder, name + ".png", iconPng, 0644)) return false;
      text += "Icon=" + EscapeValue(Join(folder, name + ".png")) + "\n";
    }
    // Desktops start only launchers marked executable.
    return WriteReplacing(folder, entry, text, 0755);
  });
}

bool DesktopShortcut::CopyTo(const std::string& destinationFolder, const std::string& newName) {
  return Guarded([&] {
    if (!IsPlainName(name) || !IsPlainName(newName)) return false;
    // A .desktop entry is preferred; otherwise the .url name is copied.
    const char* extension = filesystem.Exists(Join(folder, name + ".desktop")) ? ".desktop" : ".url";
    // The answer is true whenever Copy returns without throwing.
    filesystem.Copy(Join(folder, name + extension), Join(destinationFolder, newName + extension), false);
    return true;
  });
}

bool DesktopShortcut::RemoveFrom(const std::string& from, const std::string& shortcutName) {
  return Guarded([&] {
    if (!IsPlainName(shortcutName)) return false;
    const std::string entry = shortcutName + ".desktop";
    // Removes the .url entry when no .desktop entry of that name exists.
    return filesystem.Remove(from, filesystem.Exists(Join(from, entry)) ? entry : shortcutName + ".url", false, false);
  });
}

}  // namespace ombrix::shortcut::posix
