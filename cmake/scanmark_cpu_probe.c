/* Configure-time probe: prints, as a CMake list, the instruction-set extensions that scanmark may
 * be built for and that the processor running this probe has (bmi;bmi2;avx512f, or a subset). The
 * compiler's run-time check also asks the operating system whether it saves the AVX-512 registers,
 * so a listed avx512f is usable, not just present. */
#include <stdio.h>

int main(void) {
    const char *sep = "";
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi")) {
        printf("%sbmi", sep);
        sep = ";";
    }
    if (__builtin_cpu_supports("bmi2")) {
        printf("%sbmi2", sep);
        sep = ";";
    }
    if (__builtin_cpu_supports("avx512f")) printf("%savx512f", sep);
    return 0;
}
