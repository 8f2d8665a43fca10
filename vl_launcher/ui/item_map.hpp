#pragma once
// The test-only item map: every widget the launcher reports in a frame (label, rectangle, state,
// text), written after the frame to the file named by VL_LAUNCHER_ITEM_MAP so that desktop tests
// can find widgets to click and read what they show.
//
// File: first line "frame N size W H pointer X Y releases R idle|busy": the frame's number, the
// window's size and the pointer as ImGui saw them in it (window points), the mouse-button releases
// ImGui has taken up to it, and whether the launcher waits for input after it ("idle") or draws
// another frame first ("busy"), or "hidden" with no widgets: the window is minimised and nothing
// is drawn (the size and pointer are the last frame's); then one line per widget, fields separated
// by tabs:
//   label  min_x  min_y  max_x  max_y  enabled|disabled  state  text  need  clip_min_x  clip_max_x
// with "\\", "\t" and "\n" escaped in the texts. Coordinates are window points; `need` is the width
// the item's one-line text needs inside it (0: none, or it wraps); the clip columns are the left and
// right edges of the part of the window it can be seen in.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vl_enh_ui/observer.hpp"

namespace vl_launcher::ui {

inline constexpr std::string_view kItemMapEnv = "VL_LAUNCHER_ITEM_MAP";

class ItemMap : public vl_enh_ui::WidgetObserver {
 public:
  explicit ItemMap(std::filesystem::path file) : file_(std::move(file)) {}
  void widget(const vl_enh_ui::WidgetInfo& info) override;
  // Writes the frame's widgets (whole, through a rename) and starts the next frame; `idle`: the
  // launcher waits for input before it draws again.
  void flush(bool idle);
  // Says that the window is minimised and no frame is drawn.
  void hidden();

 private:
  void write(std::string_view state);

  std::filesystem::path file_;
  std::string lines_;
  uint64_t frame_ = 0;
  uint64_t releases_ = 0;
};

// "\\", "\t", "\n" escaped.
std::string escape_field(std::string_view text);

}  // namespace vl_launcher::ui
