// Threads for the few loops that are worth sharing out: the rows copied out
// of the decoder, the text image formatted, a redirected text read. Each
// loop hands out its own pieces; these start and end the threads.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// Threads worth starting on this machine: the processors this process may
// run on, at most 8.
unsigned WorkerThreads();

// Runs `body` on `threads` threads at once, the calling thread one of them,
// and returns when all have returned. A thread that cannot be started is
// done without: `body` must take its pieces from a shared counter.
void RunWorkers(unsigned threads, const std::function<void()>& body);

// Blocks 0 .. count - 1, each made by `make` on one of `threads` worker
// threads into a buffer and given to `take` on the calling thread, in order,
// with at most `ahead` blocks made before they are taken. `take` answers
// false to stop: the workers end, and InOrder returns false once they have.
bool InOrder(std::size_t count, unsigned threads, std::size_t ahead,
             const std::function<void(std::size_t, std::vector<char>&)>& make,
             const std::function<bool(const std::vector<char>&)>& take);
