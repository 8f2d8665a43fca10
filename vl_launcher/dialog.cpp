/*
 * Shows a file chooser by calling the desktop portal over the user's session bus, and blocks until
 * the answer signal arrives. run() subscribes to that signal, sends the call whose options
 * append_options() builds, then pumps the bus itself, so on_response() runs inside that loop on
 * the same thread. The two share one Pending: the handler fills it and the loop watches its done
 * flag. A chosen URI becomes a path through file_uri_path().
 */
#include "vl_launcher/dialog.hpp"

#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>

namespace vl_launcher::dialog {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";

struct BusCloser {
  void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

struct Pending {
  std::string path;  // the request object whose Response ends the wait
  bool done = false;
  // Starts as 2 so that an answer whose code cannot be read counts as nothing chosen.
  uint32_t response = 2;  // 0 chosen, 1 cancelled, 2 ended otherwise
  std::vector<std::string> uris;
};

std::string bus_error(const char* step, int r) { return fmt::format("{}: {}", step, std::strerror(-r)); }

// The match in run() names no object path, so answers to other requests can arrive here too and
// are passed over.
int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(userdata);
  const char* path = sd_bus_message_get_path(m);
  if (!path || pending->path != path || pending->done) return 0;
  // Set before the body is read: a malformed answer still ends the wait in run().
  pending->done = true;
  if (sd_bus_message_read(m, "u", &pending->response) < 0) return 0;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return 0;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) break;
    if (std::strcmp(key, "uris") == 0 && sd_bus_message_enter_container(m, 'v', "as") > 0) {
      if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
        const char* uri = nullptr;
        while (sd_bus_message_read(m, "s", &uri) > 0) pending->uris.emplace_back(uri);
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    } else {
      // sd-bus refuses to leave a container with unread contents, so an unused value is skipped to
      // reach the next entry.
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  return 0;
}

// r carries the first error: once negative, the later steps are skipped and it is returned. The
// message is then half built, and run() drops it unsent.
int append_options(sd_bus_message* m, const Request& req, const std::string& token) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  auto entry = [&](const char* key, const char* type, auto&&... values) {
    if (r < 0) return;
    r = sd_bus_message_append(m, "{sv}", key, type, values...);
  };
  entry("handle_token", "s", token.c_str());
  entry("modal", "b", 1);
  if (req.kind == Kind::OpenFolder) entry("directory", "b", 1);
  if (req.kind == Kind::SaveFile && !req.file_name.empty()) entry("current_name", "s", req.file_name.c_str());
  // A filter "NES" with the extension "nes" becomes ("NES", [(0, "*.nes")]), where 0 marks a glob
  // pattern rather than a MIME type.
  if (r >= 0 && !req.filters.empty()) {
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "filters");
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(sa(us))");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa(us))");
    for (const Filter& f : req.filters) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa(us)");
      if (r >= 0) r = sd_bus_message_append(m, "s", f.name.c_str());
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(us)");
      for (const std::string& ext : f.extensions) {
        // A bare "*" stays as it is, since "*.*" would miss names without a dot.
        std::string glob = ext == "*" ? "*" : "*." + ext;
        if (r >= 0) r = sd_bus_message_append(m, "(us)", 0u, glob.c_str());
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0 && req.folder) {
    // A byte array with its terminating NUL; OpenFile honours it from portal version 4 on.
    const std::string& folder = req.folder->native();
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", "current_folder");
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', folder.c_str(), folder.size() + 1);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

// Object path elements take no ":" or ".", so ":1.42" with the token "t" gives
// "/org/freedesktop/portal/desktop/request/1_42/t".
std::string request_path(std::string_view unique_name, std::string_view token) {
  std::string sender;
  for (char c : unique_name.substr(unique_name.starts_with(':') ? 1 : 0)) sender += c == '.' ? '_' : c;
  return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
}

std::expected<std::optional<std::string>, std::string> run(const Request& req) {
  sd_bus* raw = nullptr;
  if (int r = sd_bus_open_user(&raw); r < 0) return std::unexpected(bus_error("no session bus", r));
  Bus bus(raw);
  const char* unique = nullptr;
  if (int r = sd_bus_get_unique_name(bus.get(), &unique); r < 0) return std::unexpected(bus_error("session bus", r));
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // The token becomes an element of an object path, so it holds only letters, digits and
  // underscores; process id and time keep requests apart.
  std::string token = fmt::format("vorlen_{}_{}_{}", ::getpid(), now.tv_sec, now.tv_nsec);

  // Listen before asking, on the path the portal will use, so no answer is missed.
  Pending pending;
  pending.path = request_path(unique, token);
  sd_bus_slot* raw_slot = nullptr;
  if (int r = sd_bus_match_signal(bus.get(), &raw_slot, nullptr, nullptr, "org.freedesktop.portal.Request",
                                  "Response", on_response, &pending);
      r < 0)
    return std::unexpected(bus_error("listen for the portal", r));
  // Declared after bus and pending, so it is destroyed first: the handler is gone before the
  // Pending it writes to.
  Slot slot(raw_slot);

  sd_bus_message* raw_call = nullptr;
  // A folder is chosen through OpenFile too; the "directory" option tells the two apart.
  const char* method = req.kind == Kind::SaveFile ? "SaveFile" : "OpenFile";
  if (int r = sd_bus_message_new_method_call(bus.get(), &raw_call, kPortal, kPortalPath, kChooser, method); r < 0)
    return std::unexpected(bus_error("portal call", r));
  Message call(raw_call);
  int r = sd_bus_message_append(call.get(), "ss", req.parent_window.c_str(), req.title.c_str());
  if (r >= 0) r = append_options(call.get(), req, token);
  if (r < 0) return std::unexpected(bus_error("portal call", r));

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* raw_reply = nullptr;
  // The timeout (0: the sd-bus default) covers only the reply that carries the request handle, not
  // the time the player takes to choose.
  r = sd_bus_call(bus.get(), call.get(), 0, &error, &raw_reply);
  if (r < 0) {
    std::string text = fmt::format("no file chooser portal: {}", error.message ? error.message : std::strerror(-r));
    sd_bus_error_free(&error);
    return std::unexpected(text);
  }
  Message reply(raw_reply);
  const char* handle = nullptr;
  // The portal may answer on another path than predicted. Changing it here is in time: a signal
  // already received stays queued until sd_bus_process() below dispatches it.
  if (sd_bus_message_read(reply.get(), "o", &handle) >= 0 && handle && pending.path != handle) pending.path = handle;

  while (!pending.done) {
    r = sd_bus_process(bus.get(), nullptr);
    if (r < 0) return std::unexpected(bus_error("portal", r));
    // Above 0 means work was done and more may be queued, so sleep only once it returns 0.
    if (r > 0) continue;
    r = sd_bus_wait(bus.get(), UINT64_MAX);
    if (r < 0 && r != -EINTR) return std::unexpected(bus_error("portal", r));
  }
  if (pending.response != 0 || pending.uris.empty()) return std::optional<std::string>();
  std::optional<std::string> path = file_uri_path(pending.uris.front());
  if (!path) return std::unexpected(fmt::format("the portal chose no local file: {}", pending.uris.front()));
  return path;
}

}  // namespace vl_launcher::dialog
