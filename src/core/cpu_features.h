#pragma once
// What the processor offers beyond the x86-64 baseline, asked once for the whole program:
// the hash and RSA engines pick their kernels from it. On other processors everything is false.
//
// Threads: CpuFeatures() may be called from any thread; the answer never changes.

namespace ostrel {

struct TCpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool sha = false;   // the SHA-1 round and schedule instructions
  bool bmi2 = false;  // mulx
  bool adx = false;   // adcx, adox
};

const TCpuFeatures& CpuFeatures();

}  // namespace ostrel
