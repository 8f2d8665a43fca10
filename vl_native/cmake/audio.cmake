# Audio output (ALSA), the shared sample queue, the music and effects mixer and the frame's sound step.
find_package(ALSA REQUIRED)
list(APPEND VL_NATIVE_SOURCES audio.cpp audio_alsa.cpp display_enh.cpp app.cpp)
list(APPEND VL_NATIVE_LIBS vl_core vl_apu ALSA::ALSA Threads::Threads)
vl_add_tests(vl_native_audio_tests
  SOURCES tests/audio_test.cpp tests/audio_alsa_test.cpp tests/audio_fx_test.cpp tests/fake_audio.cpp
  LIBS vl_native)
