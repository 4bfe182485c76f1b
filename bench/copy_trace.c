/* Where a program's large copies spend their time, by how far apart source
 * and destination sit modulo 4 KiB (a destination 1-31 bytes past the source
 * is the slow case bench/copy_bench.cpp shows). Preloaded into any client;
 * the tally goes to stderr at exit:
 *
 *   gcc -O2 -shared -fPIC -o /tmp/copy_trace.so bench/copy_trace.c -ldl
 *   LD_PRELOAD=/tmp/copy_trace.so build-bench/bench/tavlo_dcc_client --port N --size BYTES
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
static void* (*real_memcpy)(void*, const void*, size_t);
static void* (*real_memmove)(void*, const void*, size_t);
static unsigned long calls[2], bytes[2]; static double ns[2];
static unsigned long hist[4096 / 16 + 1];
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e9 + t.tv_nsec; }
static void* track(void* d, const void* s, size_t n, void* (*f)(void*, const void*, size_t)) {
  if (n < 8192) return f(d, s, n);
  int slow = (((char*)d - (char*)s) & 4095) > 0 && (((char*)d - (char*)s) & 4095) < 32;
  hist[(((char*)d - (char*)s) & 4095) / 16]++;
  double t = now(); void* r = f(d, s, n); ns[slow] += now() - t; calls[slow]++; bytes[slow] += n; return r;
}
void* memcpy(void* d, const void* s, size_t n) { if (!real_memcpy) real_memcpy = dlsym(RTLD_NEXT, "memcpy"); return track(d, s, n, real_memcpy); }
void* memmove(void* d, const void* s, size_t n) { if (!real_memmove) real_memmove = dlsym(RTLD_NEXT, "memmove"); return track(d, s, n, real_memmove); }
__attribute__((destructor)) static void report(void) {
  for (int k = 0; k < 2; ++k)
    fprintf(stderr, "copies >= 8 KiB with (dst-src) mod 4096 %s: %lu calls, %lu MiB, %.1f ms\n", k ? "in 1..31" : "elsewhere", calls[k], bytes[k] >> 20, ns[k] / 1e6);
  for (int i = 0; i < 4096 / 16; ++i) if (hist[i] > 20) fprintf(stderr, "  mod 4096 = %4d..%4d: %lu\n", i * 16, i * 16 + 15, hist[i]);
}
