// Work shared among threads that start together and are all waited for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(0) to work(count - 1) at once, work(0) on the calling thread, and returns when all are done;
// an error of any of them is raised here after. What gets no thread of its own runs on the caller's.
template <class Work>
void RunTogether(size_t count, const Work& work) {
  std::vector<std::exception_ptr> errors(count);
  auto guarded = [&](size_t i) {
    try {
      work(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  size_t started = 1;
  try {
    threads.reserve(count);
    for (; started < count; ++started) threads.emplace_back(guarded, started);
  } catch (const std::exception&) {
  }
  for (size_t i = started; i < count; ++i) guarded(i);
  guarded(0);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// A thread for every `share` of the work, no more than the processors and never more than eight.
inline unsigned ThreadsFor(size_t work, size_t share) {
  const unsigned processors = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  return static_cast<unsigned>(std::min<size_t>(processors, work / share + 1));
}
