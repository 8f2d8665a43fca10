list(APPEND VL_NATIVE_SOURCES config.cpp diag.cpp)
list(APPEND VL_NATIVE_LIBS vl_core_enh)
vl_add_tests(vl_native_config_tests SOURCES tests/config_test.cpp tests/diag_test.cpp LIBS vl_native)
