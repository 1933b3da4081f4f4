// Leak checking in sanitizer builds: the canvas tests drive the GPU, and the Khronos
// validation layer's synchronisation checks keep submitted command buffers' state in a
// reference cycle of their own. Nothing allocated by Zorva is suppressed.
extern "C" const char* __lsan_default_suppressions() { return "leak:libVkLayer_khronos_validation.so\n"; }
