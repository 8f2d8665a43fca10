/*
 * Carries an ImGui options window from SDL events to meshes drawn with GL. on_window_event() opens
 * and closes the window and queues input in feed_. run() hands queued events to ImGui, lets the
 * widgets edit the caller's OverlayOptions and stores the meshes in primitives_, which paint()
 * draws after uploading pending_. Until attach() succeeds, run() and paint() do nothing, yet open_
 * and tab_ can already be set and outlive each attachment. The overlay has its own ImGui context,
 * made current only for the length of a call.
 */
#include "vl_native/overlay.hpp"

#include <backends/imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "vl_base/file.hpp"
#include "vl_enh_ui/groups.hpp"
#include "vl_enh_ui/widgets.hpp"
#include "vl_ppu/wide.hpp"

namespace vl_native::overlay {

namespace {

// Makes `ctx` current for one call and puts the caller's back afterwards.
class ContextScope {
 public:
  // The initialiser saves the current context before the body replaces it. With none current it
  // saves null, and the destructor puts null back.
  explicit ContextScope(ImGuiContext* ctx) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ImGuiContext* previous_;
};

// CreateContext can make the new context current by itself, so the caller's is read first and put
// back at the end.
ImGuiContext* new_context() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::SetCurrentContext(ctx);
  ImGui::StyleColorsDark();
  // A null name keeps ImGui from reading or writing an imgui.ini file.
  ImGui::GetIO().IniFilename = nullptr;
  // Lets ImGui emit draw commands with a vertex offset, so a mesh with 16-bit indices can pass
  // 65,536 vertices. Code reading the draw data must add that offset.
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  ImGui::SetCurrentContext(previous);
  return ctx;
}

constexpr auto& kWide = kWidescreenEntries;

// Inclusive first/last pairs ended by a zero; a single character is its own pair. ImGui keeps the
// pointer until the atlas is built, so the array must have static lifetime.
constexpr ImWchar kGlyphs[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0xFFFD, 0xFFFD, 0};
constexpr uint64_t kFontCap = 16u << 20;

// The first four bytes of a TrueType or OpenType file (ImGui asserts on anything else).
bool font_magic(std::span<const uint8_t> b) {
  // Rejects short input before it is indexed. The bytes are joined big-endian: 4F 54 54 4F gives
  // 0x4F54544F. Font collections, which begin with "ttcf", are refused.
  if (b.size() < 12) return false;
  uint32_t tag = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return tag == 0x00010000 || tag == 0x74727565 || tag == 0x4F54544F;  // 1.0, "true", "OTTO"
}

}  // namespace

// Both results leave a built atlas, so a caller may ignore the return value, as attach() does.
bool load_font(ImFontAtlas& atlas, const char* path) {
  atlas.Clear();
  auto bytes = vl_base::file::read_file(path, kFontCap);
  if (bytes && font_magic(*bytes)) {
    // The atlas owns the copy and frees it with ImGui's allocator.
    void* data = IM_ALLOC(bytes->size());
    std::memcpy(data, bytes->data(), bytes->size());
    ImFontConfig config;
    // ImFontConfig starts zeroed and the last byte is never written, so the name stays terminated.
    fmt::format_to_n(config.Name, sizeof config.Name - 1, "DejaVuSans.ttf, {}px", kFontSize);
    if (atlas.AddFontFromMemoryTTF(data, int(bytes->size()), kFontSize, &config, kGlyphs) && atlas.Build())
      return true;
    // Removes what the failed attempt left, so that the built-in font becomes the atlas's first,
    // the one ImGui uses by default.
    atlas.Clear();
  }
  atlas.AddFontDefault();
  atlas.Build();
  return false;
}

// A 1280x720 screen gives width 560, maximum height 672 and position (60, 24), as (720 - 672) / 2
// is below 60. At 150x100 the minimum sizes 200 and 120 are cut to the screen and the position is
// (0, 0).
WindowFit window_fit(ImVec2 screen) {
  float width = std::min(window_width(screen.x), screen.x);
  float max_height = std::min(window_max_height(screen.y), screen.y);
  return {ImVec2(std::min(60.0f, (screen.x - width) / 2), std::min(60.0f, (screen.y - max_height) / 2)), width,
          max_height};
}

uint8_t preset_columns(const WidescreenEntry& e) { return vl_ppu::wide::preset_tiles(e.preset).value_or(0); }

// 400 points give 376, and 1000 give 560. Below 200 the result is wider than the screen;
// window_fit() cuts it down.
float window_width(float w) { return std::min(560.0f, std::max(200.0f, w - 24)); }
float window_max_height(float h) { return std::max(h - 48, 120.0f); }

// The array starts zeroed and at most 23 characters are written, which keeps the terminator. The
// longest fallback, "255 tiles per side", takes 18.
std::array<char, 24> widescreen_text(uint8_t columns) {
  std::array<char, 24> out{};
  for (const WidescreenEntry& e : kWide)
    if (preset_columns(e) == columns) {
      fmt::format_to_n(out.data(), out.size() - 1, "{}", e.label);
      return out;
    }
  fmt::format_to_n(out.data(), out.size() - 1, "{} tiles per side", columns);
  return out;
}

Overlay::Overlay() : context_(new_context()) {}

// The adapter keeps its state in the context, so it is shut down first. painter_ is released after
// this body, so without an earlier detach() the GL context must still be current here.
Overlay::~Overlay() {
  if (adapter_) {
    ContextScope scope(context_);
    ImGui_ImplSDL2_Shutdown();
  }
  ImGui::DestroyContext(context_);
}

void Overlay::replace_context() {
  if (adapter_) {
    ContextScope scope(context_);
    ImGui_ImplSDL2_Shutdown();
    adapter_ = false;
  }
  ImGuiContext* fresh = new_context();
  // new_context() has put the old context back if it was current; clearing it leaves no current
  // pointer to a destroyed context.
  if (ImGui::GetCurrentContext() == context_) ImGui::SetCurrentContext(nullptr);
  ImGui::DestroyContext(context_);
  context_ = fresh;
}

std::expected<void, std::string> Overlay::attach(SDL_Window* window, const gl::Functions& gl, bool srgb_target) {
  detach();
  replace_context();
  // The painter stays local until every step that can fail is over, so attached() is true only
  // after a complete attach.
  auto painter = overlay_paint::Painter::create(gl, srgb_target);
  if (!painter) return std::unexpected(painter.error());
  ContextScope scope(context_);
  if (!ImGui_ImplSDL2_InitForOpenGL(window, nullptr)) return std::unexpected(std::string("overlay: SDL input adapter failed"));
  adapter_ = true;
  // ImGui 1.86 has no texture updates: the font atlas is made once, here, as one whole image.
  ImGuiIO& io = ImGui::GetIO();
  load_font(*io.Fonts);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  // ImGui stamps this identifier into its draw commands; it must equal that of the image queued
  // below for the painter to match them.
  io.Fonts->SetTexID(ImTextureID(kFontTexture));
  overlay_paint::TextureImage atlas{kFontTexture, uint32_t(w), uint32_t(h), {}, true};
  // The pixels belong to the atlas, so they are copied, four bytes each. Widening w first keeps
  // the product out of int.
  atlas.rgba.assign(pixels, pixels + size_t(w) * h * 4);
  pending_.push_back(std::move(atlas));
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &ww, &wh);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  // A drawable 2560 pixels wide in a window of 1280 points gives 2. This value serves until the
  // first run() takes ImGui's own scale.
  pixels_per_point_ = ww > 0 && dw > 0 ? float(dw) / float(ww) : 1.0f;
  painter_ = std::move(*painter);
  feed_.sync(window);
  // An overlay left open across attachments has a fresh context here, which has not yet been told
  // of the focus.
  if (open_) io.AddFocusEvent(true);
  return {};
}

void Overlay::detach() {
  if (adapter_) {
    ContextScope scope(context_);
    ImGui_ImplSDL2_Shutdown();
    adapter_ = false;
  }
  feed_.drop();
  painter_.reset();
  primitives_.clear();
  pending_.clear();
}

// Emptying primitives_ keeps paint() from showing the old picture if the overlay is reopened
// before the next run().
void Overlay::close() {
  feed_.drop();
  open_ = false;
  primitives_.clear();
}

void Overlay::set_open(bool open) {
  if (!open) {
    close();
    return;
  }
  open_ = true;
  // While detached there is no adapter to serve; attach() sends the focus event later if the
  // overlay is still open.
  if (adapter_) {
    ContextScope scope(context_);
    ImGui::GetIO().AddFocusEvent(true);
  }
}

EventAnswer answer_for(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTEDITING: case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION: case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN: case SDL_FINGERUP: case SDL_FINGERMOTION:
    case SDL_MULTIGESTURE: case SDL_DOLLARGESTURE: case SDL_DOLLARRECORD:
      return EventAnswer::Swallowed;
    case SDL_WINDOWEVENT:
      // Other window events, such as resize and focus, pass on to the shell even though
      // on_window_event() has given them to the feed.
      return e.window.event == SDL_WINDOWEVENT_ENTER || e.window.event == SDL_WINDOWEVENT_LEAVE
                 ? EventAnswer::Swallowed
                 : EventAnswer::Pass;
    default:
      return EventAnswer::Pass;
  }
}

EventAnswer Overlay::on_window_event(const SDL_Event& e) {
  // A press, not a repeat, of a known physical key.
  bool candidate = e.type == SDL_KEYDOWN && e.key.repeat == 0 && e.key.keysym.scancode != SDL_SCANCODE_UNKNOWN;
  // Scancodes name key positions on a US layout, not letters. Repeats leave the key unknown, so
  // holding O toggles the overlay once.
  SDL_Scancode key = candidate ? e.key.keysym.scancode : SDL_SCANCODE_UNKNOWN;
  ContextScope scope(context_);
  if (open_) {
    // O types into a focused text field; Escape always closes.
    bool wants_keyboard = ImGui::GetIO().WantTextInput;
    if ((key == SDL_SCANCODE_O && !wants_keyboard) || key == SDL_SCANCODE_ESCAPE) {
      // The closing press is not fed to ImGui. Its key-up arrives with the overlay closed and is
      // answered Pass.
      close();
      return EventAnswer::Closed;
    }
  } else {
    if (key == SDL_SCANCODE_O) {
      open_ = true;
      feed_.note(e);
      if (adapter_) ImGui::GetIO().AddFocusEvent(true);
      return EventAnswer::Opened;
    }
    feed_.note(e);
    return EventAnswer::Pass;
  }
  // Without an adapter run() takes nothing from the feed, so the event is only noted. An open
  // overlay swallows input even while detached.
  if (adapter_) feed_.push(e);
  else feed_.note(e);
  return answer_for(e);
}

bool Overlay::run(OverlayOptions& options, std::string_view status) {
  // False covers both a pass that left the overlay open and no pass at all.
  if (!open_ || !adapter_) return false;
  ContextScope scope(context_);
  feed_.take([](const SDL_Event& e) { ImGui_ImplSDL2_ProcessEvent(&e); });
  ImGui_ImplSDL2_NewFrame();  // also applies the cursor shape to the window
  // The pointer of the events, not of the X server's global state, which pointer moves through
  // the test extension leave behind.
  feed_.apply(ImGui::GetIO());
  ImGui::NewFrame();
  bool closed = overlay_ui(options, tab_, status, false);
  ImGui::Render();
  const ImDrawData* data = ImGui::GetDrawData();
  pixels_per_point_ = data->FramebufferScale.x > 0 ? data->FramebufferScale.x : 1.0f;
  // ImGui's draw data is valid only until its next NewFrame, so the meshes are taken now for
  // paint().
  primitives_.assign(*data);
  // Must follow the assignment above: close() empties primitives_, so the pass that closed the
  // window is not painted.
  if (closed) close();
  return closed;
}

std::expected<void, std::string> Overlay::paint(const gpu_present::RenderTarget& target) {
  if (!painter_) return {};
  // Uploads happen even while closed, so the font atlas is in place before the first meshes need
  // it.
  for (const auto& image : pending_) painter_->set_texture(image);
  pending_.clear();
  if (!open_ || primitives_.empty()) return {};
  return painter_->draw(target, primitives_, pixels_per_point_);
}

bool overlay_ui(OverlayOptions& options, Tab& tab, std::string_view status, bool force_open) {
  const ImGuiIO& io = ImGui::GetIO();
  float w = io.DisplaySize.x, h = io.DisplaySize.y;
  // Black at alpha 150 behind the window: the picture keeps 105/255 of its light.
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(w, h), IM_COL32(0, 0, 0, 150));

  const WindowFit fit = window_fit(ImVec2(w, h));
  ImGui::SetNextWindowPos(fit.pos, ImGuiCond_Always);
  // Height 0: fitted to the content at every pass, up to the maximum.
  ImGui::SetNextWindowSize(ImVec2(fit.width, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(fit.width, fit.max_height));
  bool keep_open = true;
  // Begin returns false for a collapsed window, and End is still required. A click on the close
  // button clears keep_open.
  bool expanded = ImGui::Begin("Options", &keep_open, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                                                           ImGuiWindowFlags_NoSavedSettings);
  if (auto* o = vl_enh_ui::observer()) {
    ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    o->widget(vl_enh_ui::WidgetInfo{"Options", pos, ImVec2(pos.x + size.x, pos.y + size.y), false});
  }
  if (expanded) {
    vl_enh_ui::hint(status);
    vl_enh_ui::hint("O or LB + RB + Y closes this menu.");
    options_ui(options, tab, force_open);
  }
  ImGui::End();
  return !keep_open;
}

void options_ui(OverlayOptions& options, Tab& tab, bool force_open) {
  // Each nonzero lock makes the gameplay options read-only; the values 1 and 2 only select the
  // hint.
  bool editable = options.gameplay_lock == 0;
  if (options.gameplay_lock == 1)
    vl_enh_ui::hint("Online session: the game keeps running and gameplay options are read-only (both players must "
                    "use the same ones). Display options still apply.");
  else if (options.gameplay_lock == 2)
    vl_enh_ui::hint("A movie is playing: gameplay options are read-only (they would desync it).");

  // The order must match the enumerators of Tab, since the index is cast both ways.
  static constexpr const char* kTabs[] = {"Game", "Gameplay", "Graphics"};
  for (size_t i = 0; i < 3; ++i) {
    ImVec2 size = ImGui::CalcTextSize(kTabs[i]);
    vl_enh_ui::wrap_next(i == 0, size.x);
    if (ImGui::Selectable(kTabs[i], size_t(tab) == i, 0, size)) tab = Tab(i);
    vl_enh_ui::report(kTabs[i]);
  }
  ImGui::Separator();

  vl_enh_ui::GroupFlags flags{force_open, editable, options.rom_randomized, options.unavailable.items};
  auto& enh = options.enhancements;
  auto& disp = options.display_enh;
  // The body scrolls: as high as its content was at the last pass, within what the window's
  // maximum height leaves below the cursor. Each tab has a body of its own, with its own scroll.
  ImGui::PushID(int(tab));
  // Fetched before BeginChild, while the options window is current; inside the child this call
  // would return the child's storage.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID used_key = ImGui::GetID("tab-body-height");
  const float bottom = ImGui::GetWindowPos().y + window_fit(ImGui::GetIO().DisplaySize).max_height;
  const float room = std::floor(bottom - ImGui::GetCursorScreenPos().y - ImGui::GetStyle().WindowPadding.y);
  const float used = storage->GetFloat(used_key, -1.0f);
  // With bottom 696, cursor at 120 and padding 8, room is 568. Content of 300.4 gives 301, content
  // of 900 gives 568 and scrolls. A tab not yet measured (-1) takes the whole room.
  float height = used < 0 ? room : std::min(std::ceil(used), room);
  // BeginChild reads a zero or negative height as relative to the space left, so a tiny screen
  // gets one frame height instead.
  ImGui::BeginChild("tab-body", ImVec2(0, std::max(height, ImGui::GetFrameHeight())), false);
  switch (tab) {
    case Tab::Game:
      game_tab(options, force_open);
      break;
    case Tab::Gameplay:
      vl_enh_ui::intro(enh);
      // The flag is only ever set here, so the caller has to clear it before a pass.
      if (vl_enh_ui::preset_buttons(enh, disp, editable)) options.preset_chosen = true;
      vl_enh_ui::hint("Changes apply at once. Start options (randomizer) take effect on the next new game.");
      for (size_t g = vl_enh_ui::kGroupTextHud; g <= vl_enh_ui::kGroupCheats; ++g)
        vl_enh_ui::group_ui(g, enh, disp, flags);
      break;
    case Tab::Graphics:
      vl_enh_ui::hint("Display only: these never change the game.");
      vl_enh_ui::group_ui(vl_enh_ui::kGroupGraphics, enh, disp, flags);
      vl_enh_ui::group_ui(vl_enh_ui::kGroupDev, enh, disp, flags);
      break;
  }
  const ImGuiWindow* body = ImGui::GetCurrentWindow();
  // Start and end both move with the scroll, so their difference is the content's full height. It
  // must be read before EndChild and takes effect at the next pass.
  storage->SetFloat(used_key, body->DC.CursorMaxPos.y - body->DC.CursorStartPos.y);
  ImGui::EndChild();
  ImGui::PopID();
}

void game_tab(OverlayOptions& o, bool force_open) {
  vl_enh_ui::check(o.fullscreen, "Fullscreen", "Borderless fullscreen (also F11, Alt+Enter or Cmd+Ctrl+F).");
  vl_enh_ui::check(o.integer_scaling, "Integer scaling",
                   "Whole-number multiples only: the sharpest pixels, but may leave borders. Off (fit) fills the "
                   "window height.");

  const char* wide_tip =
      "Extra picture at the sides. With wide gameplay on (config key widescreen_gameplay) enemies live out there "
      "too, so this is locked during netplay and movie playback.";
  static constexpr const char* kWideLabels[] = {kWide[0].label, kWide[1].label, kWide[2].label, kWide[3].label};
  // One past the end means no entry matches. The count is then left alone until the player picks
  // an entry, and the box shows the text of widescreen_text().
  size_t index = std::size(kWide);
  for (size_t i = 0; i < std::size(kWide); ++i)
    if (preset_columns(kWide[i]) == o.widescreen_columns) {
      index = i;
      break;
    }
  auto preview = widescreen_text(o.widescreen_columns);
  // Only the combo box waits for the lock: its label keeps the tooltip.
  if (vl_enh_ui::combo("Widescreen", "ovl-widescreen", wide_tip, preview.data(), kWideLabels, index,
                       o.gameplay_lock == 0) &&
      index < std::size(kWide))
    o.widescreen_columns = preset_columns(kWide[index]);

  const char* ff_tip = "Game speed while Tab is held.";
  vl_enh_ui::row_label("Fast-forward", ff_tip);
  // SliderScalar reads the bounds through untyped pointers, so they must have the same 32-bit type
  // as the value.
  const uint32_t low = 1, high = 16;
  // A tiny negative width stretches the slider to the right edge.
  ImGui::SetNextItemWidth(-FLT_MIN);
  ImGui::SliderScalar("##fast-forward", ImGuiDataType_U32, &o.fast_forward_multiplier, &low, &high, "%ux",
                      ImGuiSliderFlags_AlwaysClamp);
  vl_enh_ui::tooltip(ff_tip);
  vl_enh_ui::report("Fast-forward");

  vl_enh_ui::check(o.pause_on_focus_loss, "Pause while the window is in the background",
                   "Ignored during netplay, where a paused peer would stall the other.");
  vl_enh_ui::GroupFlags flags{force_open, o.gameplay_lock == 0, o.rom_randomized};
  vl_enh_ui::group_ui(vl_enh_ui::kGroupAudio, o.enhancements, o.display_enh, flags);
}

}  // namespace vl_native::overlay
