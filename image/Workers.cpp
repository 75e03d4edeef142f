#include "Workers.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

unsigned WorkerThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  // Past a handful the threads wait on page faults and the page cache, not
  // on each other's work.
  return static_cast<unsigned>(std::clamp(cpus, 1, 8));
}

void RunWorkers(unsigned threads, const std::function<void()>& body) {
  std::vector<std::thread> started;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      started.emplace_back(body);
    } catch (...) {  // no thread (its memory, a process limit): fewer threads
      break;
    }
  }
  body();
  for (std::thread& t : started) t.join();
}

bool InOrder(std::size_t count, unsigned threads, std::size_t ahead,
             const std::function<void(std::size_t, std::vector<char>&)>& make,
             const std::function<bool(const std::vector<char>&)>& take) {
  ahead = std::max<std::size_t>(ahead, 1);
  struct Slot {
    std::vector<char> buffer;
    std::size_t block = 0;
    bool ready = false;
  };
  std::vector<Slot> slots(ahead);
  std::mutex m;
  std::condition_variable made;   // the calling thread waits for its next block
  std::condition_variable freed;  // the workers wait for a free slot
  std::size_t next = 0;           // the next block to make
  std::size_t taken = 0;          // blocks taken so far
  bool stop = false;

  const auto work = [&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      // Block i goes to slot i % ahead, free once block i - ahead is taken.
      freed.wait(lock, [&] { return stop || next >= count || next < taken + ahead; });
      if (stop || next >= count) return;
      const std::size_t i = next++;
      Slot& s = slots[i % ahead];
      lock.unlock();
      make(i, s.buffer);
      lock.lock();
      s.block = i;
      s.ready = true;
      if (i == taken) made.notify_one();
    }
  };
  std::vector<std::thread> started;
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    try {
      started.emplace_back(work);
    } catch (...) {  // no thread (its memory, a process limit): fewer threads
      break;
    }
  }

  bool ok = true;
  std::vector<char> own;  // no thread at all: the blocks are made here
  for (std::size_t i = 0; i < count && ok; ++i) {
    if (started.empty()) {
      make(i, own);
      ok = take(own);
      continue;
    }
    Slot& s = slots[i % ahead];
    {
      std::unique_lock<std::mutex> lock(m);
      made.wait(lock, [&] { return s.ready && s.block == i; });
    }
    ok = take(s.buffer);
    std::lock_guard<std::mutex> lock(m);
    s.ready = false;
    taken = i + 1;
    if (ok) freed.notify_one();
  }
  {
    // Workers still waiting for a slot once every block is handed out.
    std::lock_guard<std::mutex> lock(m);
    stop = true;
  }
  freed.notify_all();
  for (std::thread& t : started) t.join();
  return ok;
}
