#pragma once
// Headless ImGui for tests: a context of its own with a built font atlas, frames driven by hand,
// every reported widget recorded, and clicks on widgets found by label (ImGui 1.86 reads the
// mouse from `io.MousePos` and `io.MouseDown` at each frame).
#include <imgui.h>

#include <string>
#include <string_view>
#include <vector>

#include "vl_enh_ui/observer.hpp"

namespace vl_enh_ui::testing {

struct Seen {
  std::string label;
  ImVec2 min, max;
  bool disabled = false;
  std::string state, text;
};

class Recorder : public WidgetObserver {
 public:
  void widget(const WidgetInfo& info) override {
    seen.push_back(Seen{std::string(info.label), info.min, info.max, info.disabled, std::string(info.state),
                        std::string(info.text)});
  }
  std::vector<Seen> seen;
};

class Headless {
 public:
  explicit Headless(ImVec2 display = ImVec2(900, 4000)) {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::StyleColorsDark();
    set_observer(&recorder_);
  }
  ~Headless() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_ == context_ ? nullptr : previous_);
  }
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  ImGuiIO& io() { return ImGui::GetIO(); }

  // One frame with `body` inside a window covering the display.
  template <class F>
  void frame(F&& body) {
    recorder_.seen.clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io().DisplaySize);
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    body();
    ImGui::End();
    ImGui::Render();
  }
  // One frame with `body` as the whole root content (no window of our own).
  template <class F>
  void root_frame(F&& body) {
    recorder_.seen.clear();
    ImGui::NewFrame();
    body();
    ImGui::Render();
  }

  const Seen* find(std::string_view label) const {
    for (const Seen& s : recorder_.seen)
      if (s.label == label) return &s;
    return nullptr;
  }
  const std::vector<Seen>& seen() const { return recorder_.seen; }

  // Presses and releases the left button at `fraction` across the widget `label` (found in a
  // fresh frame); false when no such widget was drawn.
  template <class F>
  bool click(std::string_view label, F&& body, float fraction = 0.5f, bool root = false) {
    auto run = [&] { root ? root_frame(body) : frame(body); };
    run();
    const Seen* s = find(label);
    if (!s) return false;
    click_at(ImVec2(s->min.x + (s->max.x - s->min.x) * fraction, (s->min.y + s->max.y) / 2), body, root);
    return true;
  }

  // Presses and releases the left button at `at`, one frame each, then moves the pointer away.
  template <class F>
  void click_at(ImVec2 at, F&& body, bool root = false) {
    auto run = [&] { root ? root_frame(body) : frame(body); };
    io().MousePos = at;
    run();
    io().MouseDown[0] = true;
    run();
    io().MouseDown[0] = false;
    run();
    io().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    run();
  }

 private:
  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
  Recorder recorder_;
};

}  // namespace vl_enh_ui::testing
