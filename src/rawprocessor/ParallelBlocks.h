// The engine's one way of spreading a loop over the OpenMP team: every thread takes one
// contiguous block of [0, n), the first n mod T threads one element more than the others.
// Each thread writes only its own block, so no lock is needed and the result cannot depend on
// the number of threads.
#pragma once

#include <omp.h>

#include <cstdint>

// The block [begin, end) of thread number `thread` out of `threads`.
struct Block {
  uint32_t begin;
  uint32_t end;
};

inline Block BlockOf(uint32_t n, uint32_t thread, uint32_t threads) {
  const uint32_t q = n / threads;
  const uint32_t r = n % threads;
  const uint32_t begin = thread < r ? thread * (q + 1) : thread * q + r;
  return {begin, begin + q + (thread < r ? 1u : 0u)};
}

// Calls body(thread, threads, block) once on every thread of one parallel region; the calling
// thread waits for the region to end. body may use `#pragma omp barrier`.
template <typename Body>
void ParallelBlocks(uint32_t n, Body body) {
#pragma omp parallel
  {
    const uint32_t threads = static_cast<uint32_t>(omp_get_num_threads());
    const uint32_t thread = static_cast<uint32_t>(omp_get_thread_num());
    body(thread, threads, BlockOf(n, thread, threads));
  }
}

// Sets out[i] = value(i) for every i in [0, n), on the whole team. Each thread works on its
// own copies of out and value: byte stores may alias anything shared, and would otherwise
// force the loop to reload them on every element instead of vectorising.
template <typename T, typename Value>
void ParallelFill(T* out, uint32_t n, Value value) {
  ParallelBlocks(n, [out, value](uint32_t, uint32_t, Block block) {
    T* const to = out;
    const Value local = value;
    for (uint32_t i = block.begin; i < block.end; ++i) to[i] = local(i);
  });
}
