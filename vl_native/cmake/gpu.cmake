# GPU presentation: viewport geometry, backend attempts under the crash guard, the OpenGL
# presenter and the viewport pipeline. GL entry points are loaded through SDL at run time.
find_package(SDL2 REQUIRED)
list(APPEND VL_NATIVE_SOURCES viewport.cpp gpu_guard.cpp gl.cpp gpu_present.cpp)
list(APPEND VL_NATIVE_LIBS SDL2::SDL2)
vl_add_tests(vl_native_gpu_tests
  SOURCES tests/viewport_test.cpp tests/gpu_guard_test.cpp tests/gpu_present_test.cpp
  LIBS vl_native vl_testkit)
