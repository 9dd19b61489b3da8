/*
 * Reads the CPUID feature bits into flags on the first CpuFeatures() call and returns that same
 * object from then on.
 */
#include "core/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ostrel {

namespace {

TCpuFeatures Probe() {
  TCpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    f.ssse3 = (ecx & (1u << 9)) != 0;
    f.sse41 = (ecx & (1u << 19)) != 0;
  }
  // Leaf 7 needs its subleaf given; where the processor lacks the leaf the call returns 0 and the
  // flags stay false.
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    f.bmi2 = (ebx & (1u << 8)) != 0;
    f.adx = (ebx & (1u << 19)) != 0;
    f.sha = (ebx & (1u << 29)) != 0;
  }
#endif
  return f;
}

}  // namespace

const TCpuFeatures& CpuFeatures() {
  static const TCpuFeatures features = Probe();
  return features;
}

}  // namespace ostrel
