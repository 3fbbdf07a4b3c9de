/* A small library for the module loader's tests. */
__attribute__((visibility("default"))) int ZylarTestAnswer(void) { return 42; }
