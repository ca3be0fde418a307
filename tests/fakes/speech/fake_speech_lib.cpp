// The library the fake speech engine loads at start, as the real engines load theirs: removing it from the
// runtime folder gives the system loader's own failure.
extern "C" int fake_speech_engine_ready() { return 1; }
