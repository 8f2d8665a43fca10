# The windowless mode: its command line, the job and its dumps.
list(APPEND VL_NATIVE_SOURCES headless.cpp headless_run.cpp)
list(APPEND VL_NATIVE_LIBS vl_core vl_verify vl_render)
vl_add_tests(vl_native_headless_tests
  SOURCES tests/headless_args_test.cpp tests/headless_run_test.cpp
  LIBS vl_native vl_testkit)
