#pragma once
// Native file dialogs through the XDG desktop portal's FileChooser (D-Bus, sd-bus): open a file,
// choose a folder, save a file. Modal and blocking: the call returns when the dialog closes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl_launcher::dialog {

enum class Kind { OpenFile, OpenFolder, SaveFile };

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // "nes" matches "*.nes"; "*" matches everything
};

struct Request {
  Kind kind = Kind::OpenFile;
  std::string title;
  std::vector<Filter> filters;
  std::optional<std::filesystem::path> folder;  // where it opens; none: the portal's choice
  std::string file_name;                        // proposed name (SaveFile)
  std::string parent_window;                    // "x11:<hex id>" or empty
};

// The chosen path (percent-decoding undone, its bytes as they are); none when cancelled. The
// error tells why no dialog could be shown (no session bus, no portal).
std::expected<std::optional<std::string>, std::string> run(const Request& request);

// "file:///a%20b" -> "/a b" (bytes as decoded); none for a URI that names no local file.
std::optional<std::string> file_uri_path(std::string_view uri);

// The request object path the portal predicts for a sender's unique name and a token.
std::string request_path(std::string_view unique_name, std::string_view token);

}  // namespace vl_launcher::dialog
