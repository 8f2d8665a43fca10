// A stand-in for the desktop portal's FileChooser, for the launcher's tests: it owns
// org.freedesktop.portal.Desktop on the session bus, records every OpenFile/SaveFile call and
// answers each from a script.
//
// Environment:
//   VL_FAKE_PORTAL_LOG     file that gets one line per call, tab-separated: the method, the parent
//                          window, the title, then each option as key=value in the order sent
//                          (filters as "name:glob,glob|name:glob", current_folder without its NUL)
//   VL_FAKE_PORTAL_SCRIPT  one answer per call, in order: "cancel", "choose URI", or
//                          "choose-elsewhere URI" (answers on a request path other than the
//                          predicted one, as portals before version 0.9 did); calls past the
//                          end are cancelled
//   VL_FAKE_PORTAL_READY   file created once the name is owned
//   VL_FAKE_PORTAL_VERSION the interface's "version" property (default 4)
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Answers file-chooser calls over D-Bus from a prepared script and logs what each call asked for.
// main fills one Portal from the environment and registers its address with the vtable, so every
// handler works on that same object. The bus loop runs on a single thread and hands both methods
// to on_call, which reads the message front to back, logs it, replies with a request path and then
// emits the Response signal on that path. Each log line is written before its reply, so a caller
// that has its answer can already read the line.
struct Portal {
  std::vector<std::string> script;
  // Index of the next unused script line, shared by OpenFile and SaveFile; it stops at the
  // script's size.
  size_t next = 0;
  std::string log;
  uint32_t version = 4;
  // Numbers the made-up request paths; it is raised before use, so the first one ends in "other1"
  // and no two are the same.
  unsigned elsewhere = 0;
};

// Text and newline go out in one appending write; an empty path, or a file that can't be opened,
// drops the line.
void append_line(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

// Reads the a{sv} options into "key=value" fields; the handle token is returned.
std::string read_options(sd_bus_message* m, std::string& fields) {
  std::string token;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return token;
  // Reads move a cursor through the message, so each entry must be consumed whole before it is
  // left; the loop ends when entering returns 0 at the end of the array.
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    std::string value;
    const char* contents = nullptr;
    // Gives the signature inside the variant without moving the cursor, so the matching branch can
    // still read the value.
    sd_bus_message_peek_type(m, nullptr, &contents);
    std::string type = contents ? contents : "";
    if (type == "s") {
      const char* s = nullptr;
      sd_bus_message_read(m, "v", "s", &s);
      value = s ? s : "";
      if (std::strcmp(key, "handle_token") == 0) token = value;
    } else if (type == "b") {
      int b = 0;
      sd_bus_message_read(m, "v", "b", &b);
      value = b ? "true" : "false";
    } else if (type == "ay") {
      const void* data = nullptr;
      size_t size = 0;
      sd_bus_message_enter_container(m, 'v', "ay");
      sd_bus_message_read_array(m, 'y', &data, &size);
      sd_bus_message_exit_container(m);
      value.assign(static_cast<const char*>(data), size);
      // The bytes "/roms\0" are logged as "/roms"; an array that lacks the final NUL gets a
      // visible marker, so a test comparing the field notices.
      if (!value.empty() && value.back() == '\0') value.pop_back();
      else value += "<no NUL>";
    } else if (type == "a(sa(us))") {
      sd_bus_message_enter_container(m, 'v', "a(sa(us))");
      sd_bus_message_enter_container(m, 'a', "(sa(us))");
      // A filter "NES ROM" with globs *.nes and *.NES, followed by "All files" with *, becomes
      // "NES ROM:*.nes,*.NES|All files:*".
      while (sd_bus_message_enter_container(m, 'r', "sa(us)") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(m, "s", &name);
        if (!value.empty()) value += "|";
        value += std::string(name) + ":";
        sd_bus_message_enter_container(m, 'a', "(us)");
        uint32_t kind = 0;
        const char* glob = nullptr;
        bool first = true;
        while (sd_bus_message_read(m, "(us)", &kind, &glob) > 0) {
          // Kind 0 is a glob pattern; other kinds are marked "mime:" to keep them apart in the
          // log.
          value += (first ? "" : ",") + std::string(kind == 0 ? "" : "mime:") + glob;
          first = false;
        }
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
      sd_bus_message_exit_container(m);
    } else {
      // Skipping still moves the cursor past the variant, without which the entry could not be
      // closed; an option of type u is logged as "<u>".
      sd_bus_message_skip(m, "v");
      value = "<" + type + ">";
    }
    sd_bus_message_exit_container(m);
    fields += std::string("\t") + key + "=" + value;
  }
  sd_bus_message_exit_container(m);
  return token;
}

int on_call(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* portal = static_cast<Portal*>(userdata);
  const char* parent = nullptr;
  const char* title = nullptr;
  sd_bus_message_read(m, "ss", &parent, &title);
  // Both methods share this handler, so the member name is what tells them apart in the log.
  std::string fields = std::string(sd_bus_message_get_member(m)) + "\t" + parent + "\t" + title;
  std::string token = read_options(m, fields);
  append_line(portal->log, fields);

  std::string answer = portal->next < portal->script.size() ? portal->script[portal->next++] : "cancel";
  bool elsewhere = answer.starts_with("choose-elsewhere ");
  std::string sender;
  // The caller's unique name ":1.42" becomes "1_42": the colon is skipped and dots, which object
  // paths don't allow, are replaced.
  for (char c : std::string(sd_bus_message_get_sender(m) + 1)) sender += c == '.' ? '_' : c;
  std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                     (elsewhere || token.empty() ? "other" + std::to_string(++portal->elsewhere) : token);
  sd_bus* bus = sd_bus_message_get_bus(m);
  // The reply is queued ahead of the signal, so the caller learns the request path before the
  // Response arrives on it.
  int r = sd_bus_reply_method_return(m, "o", path.c_str());
  if (r < 0) return r;

  sd_bus_message* signal = nullptr;
  sd_bus_message_new_signal(bus, &signal, path.c_str(), "org.freedesktop.portal.Request", "Response");
  // The prefix matches both choosing answers, and the URI is what follows the first space; any
  // other script line counts as a cancel.
  if (answer.starts_with("choose")) {
    std::string uri = answer.substr(answer.find(' ') + 1);
    sd_bus_message_append(signal, "u", 0u);
    sd_bus_message_open_container(signal, 'a', "{sv}");
    sd_bus_message_open_container(signal, 'e', "sv");
    sd_bus_message_append(signal, "s", "uris");
    sd_bus_message_open_container(signal, 'v', "as");
    sd_bus_message_append(signal, "as", 1, uri.c_str());
    sd_bus_message_close_container(signal);
    sd_bus_message_close_container(signal);
    sd_bus_message_close_container(signal);
  } else {
    sd_bus_message_append(signal, "u", 1u);
    // The signal carries a dictionary even on a cancel, here one with zero entries.
    sd_bus_message_append(signal, "a{sv}", 0);
  }
  sd_bus_send(bus, signal, nullptr);
  sd_bus_message_unref(signal);
  return 1;
}

int get_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                sd_bus_error*) {
  return sd_bus_message_append(reply, "u", static_cast<Portal*>(userdata)->version);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", on_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", on_call, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("version", "u", get_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

}  // namespace

int main() {
  Portal portal;
  if (const char* p = std::getenv("VL_FAKE_PORTAL_LOG")) portal.log = p;
  if (const char* p = std::getenv("VL_FAKE_PORTAL_VERSION")) portal.version = uint32_t(std::atoi(p));
  if (const char* p = std::getenv("VL_FAKE_PORTAL_SCRIPT")) {
    // Blank lines use up no call, and a script that can't be opened leaves the list empty, so each
    // call is cancelled.
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) portal.script.push_back(line);
  }
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_user(&bus); r < 0) {
    std::fprintf(stderr, "fake portal: no session bus: %s\n", std::strerror(-r));
    return 1;
  }
  sd_bus_slot* slot = nullptr;
  // The object is in place before the name is requested, so a client that sees the name finds the
  // interface behind it. Both steps leave their error in r for the one message below.
  if (int r = sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.portal.FileChooser", kVtable, &portal);
      r < 0 || (r = sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0)) < 0) {
    std::fprintf(stderr, "fake portal: %s\n", std::strerror(-r));
    return 1;
  }
  if (const char* ready = std::getenv("VL_FAKE_PORTAL_READY")) append_line(ready, "ready");
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    // Waits only when nothing was left to process; after progress the loop processes again at
    // once, as more messages may already be queued.
    if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
