#pragma once
// A headless context that also records each widget's state and text, and whether it was drawn in
// a popup (a combo box's list), and the field-by-field difference of two group records.
#include <imgui_internal.h>

#include <string>
#include <string_view>
#include <vector>

#include "vl_enh_ui/tests/headless.hpp"
#include "vl_rando/flags.hpp"

namespace vl_launcher::rando_ui::testing {

struct Shown {
  std::string label, state, text;
  bool in_list = false;  // drawn in a popup window
  bool selected() const { return state == "selected"; }
};

class Probe : public vl_enh_ui::WidgetObserver {
 public:
  Probe() : inner_(vl_enh_ui::observer()) { vl_enh_ui::set_observer(this); }
  void widget(const vl_enh_ui::WidgetInfo& info) override {
    inner_->widget(info);
    bool popup = (ImGui::GetCurrentWindowRead()->Flags & ImGuiWindowFlags_Popup) != 0;
    shown.push_back({std::string(info.label), std::string(info.state), std::string(info.text), popup});
  }

  // One frame, recording only what it shows.
  template <class F>
  void frame(F&& body) {
    shown.clear();
    root ? ui.root_frame(body) : ui.frame(body);
  }
  // Clicks the widget `label` once the layout has settled (a grid sizes its columns from the
  // frames before).
  template <class F>
  bool click(std::string_view label, F&& body, float fraction = 0.5f) {
    frame(body);
    frame(body);
    return ui.click(label, body, fraction, root);
  }
  // Points at the widget `label` and draws until a tooltip would show.
  template <class F>
  bool hover(std::string_view label, F&& body) {
    frame(body);
    frame(body);
    const auto* s = ui.find(label);
    if (!s) return false;
    ui.io().MousePos = ImVec2((s->min.x + s->max.x) / 2, (s->min.y + s->max.y) / 2);
    frame(body);
    frame(body);
    return true;
  }

  const Shown* find(std::string_view label) const {
    for (const Shown& s : shown)
      if (s.label == label) return &s;
    return nullptr;
  }
  std::string text_of(std::string_view label) const {
    const Shown* s = find(label);
    return s ? s->text : "<none>";
  }
  // The entries of the open list of combo `label`, in order.
  std::vector<Shown> entries(std::string_view label) const {
    std::vector<Shown> out;
    size_t i = 0;
    while (i < shown.size() && shown[i].label != label) ++i;
    for (++i; i < shown.size() && shown[i].in_list; ++i) out.push_back(shown[i]);
    return out;
  }

  vl_enh_ui::testing::Headless ui{ImVec2(900, 4000)};
  bool root = false;  // the body draws its own windows (the whole launcher)
  std::vector<Shown> shown;

 private:
  vl_enh_ui::WidgetObserver* inner_;
};

// Every field of a group as (name, code) in declaration order.
struct Codes {
  std::vector<std::pair<std::string, uint32_t>> items;
  template <class T>
  void value(std::string_view name, const T& field, const T&) {
    if constexpr (std::is_same_v<T, vl_rando::flags::NesColor>) {
      items.emplace_back(std::string(name), uint32_t(field.kind) << 8 | field.index);
    } else {
      items.emplace_back(std::string(name), vl_rando::flags::FlagValue<T>::code(field));
    }
  }
  void range(std::string_view name, const uint8_t& field, uint8_t, uint8_t, uint8_t) {
    items.emplace_back(std::string(name), field);
  }
};

// The names of the fields whose values differ.
template <class G>
std::vector<std::string> changed_fields(const G& a, const G& b) {
  Codes ca, cb;
  a.visit(ca);
  b.visit(cb);
  std::vector<std::string> out;
  for (size_t i = 0; i < ca.items.size(); ++i)
    if (ca.items[i].second != cb.items[i].second) out.push_back(ca.items[i].first);
  return out;
}

}  // namespace vl_launcher::rando_ui::testing
