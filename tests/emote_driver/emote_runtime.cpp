// The runtime library the E-mote driver library stands on. The engine only checks that it is
// present and loads, so the tests' stand-in holds one marker.
extern "C" __attribute__((visibility("default"))) int QVEmoteRuntime_Present() { return 1; }
