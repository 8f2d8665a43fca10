# The display front (composition through the HD presenter, widescreen margins, the recorded
# template pack) and the display effects and overlays around it.
list(APPEND VL_NATIVE_SOURCES app/display.cpp app/display_args.cpp display_enh/fx.cpp display_enh/overlays.cpp)
list(APPEND VL_NATIVE_LIBS vl_core vl_core_enh vl_render)
vl_add_tests(vl_native_display_tests
  SOURCES tests/overlays_test.cpp tests/display_fx_test.cpp tests/display_test.cpp
  LIBS vl_native vl_testkit vl_render)
# The picture filters run over every output pixel: let the compiler vectorise their loops of any
# length (element-wise arithmetic only, so the results stay exactly as written).
set_source_files_properties(display_enh/fx.cpp PROPERTIES COMPILE_OPTIONS "-fvect-cost-model=dynamic")
# Presenting allocates nothing: a binary of its own, as it replaces operator new.
vl_add_tests(vl_native_display_alloc_tests SOURCES tests/display_alloc_test.cpp LIBS vl_native vl_testkit)
