# The in-game options overlay: its GL painter, its window over the option widgets.
list(APPEND VL_NATIVE_SOURCES overlay_paint.cpp overlay.cpp overlay_apply.cpp)
list(APPEND VL_NATIVE_LIBS vl_enh_ui)
vl_add_tests(vl_native_overlay_tests
  SOURCES tests/overlay_paint_test.cpp tests/overlay_apply_test.cpp
  LIBS vl_native vl_testkit)
