// Built by the compiler of the other processor width and placed beside the
// programs as the ANT library: they must refuse it and say why. Nothing in it
// ever runs.
extern "C" __declspec(dllexport) int ANT_Init(unsigned char, unsigned short) { return 0; }
