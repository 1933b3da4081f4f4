// Leak checking in sanitizer builds. The synchronisation checks of the Khronos
// validation layer (1.3.239) keep the state of every submitted command buffer in a
// reference cycle of their own; nothing allocated by Zorva is suppressed. The fixture
// keeps the layer loaded so that the report can name it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libVkLayer_khronos_validation.so\n"; }
