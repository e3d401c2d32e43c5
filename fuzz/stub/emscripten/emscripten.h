// The one macro of emscripten's header that the page's module uses, so that
// its C++ builds natively for the fuzz target of the page's check.
#ifndef OVP_FUZZ_STUB_EMSCRIPTEN_H_
#define OVP_FUZZ_STUB_EMSCRIPTEN_H_
#define EMSCRIPTEN_KEEPALIVE
#endif  // OVP_FUZZ_STUB_EMSCRIPTEN_H_
