// The program that owns the precompiled header of the test binaries or of the
// fuzz targets (ostrel_test_pch and ostrel_fuzz_pch in cmake/Ostrel.cmake): it
// is compiled with their options and does nothing.
int main() { return 0; }
