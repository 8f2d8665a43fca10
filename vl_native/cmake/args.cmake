# The windowed game's command line.
list(APPEND VL_NATIVE_SOURCES args.cpp)
list(APPEND VL_NATIVE_LIBS vl_core_enh vl_net vl_ppu vl_rando)
vl_add_tests(vl_native_args_tests SOURCES tests/args_test.cpp LIBS vl_native)
