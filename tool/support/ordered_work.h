// Work on a list of items on several threads with the results taken in the
// list's order, as each is ready and every one before it has been taken,
// so that what is made of them does not depend on the number of threads
// and the first rows come while the rest are still being worked on.
#ifndef QUILLON_TOOL_SUPPORT_ORDERED_WORK_H_
#define QUILLON_TOOL_SUPPORT_ORDERED_WORK_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillon::tool {

// Runs `work(state, index)` for every index below `count` on up to `threads`
// threads, each with a `state` of its own from `makeState()`, and
// `take(index, result)` on the calling thread in the order of the indices.
// At most `window` results wait to be taken at once, so that the memory
// held does not grow with the list. `work` must not throw.
template <class MakeState, class Work, class Take>
void WorkInOrder(std::size_t count, unsigned threads, std::size_t window, MakeState makeState, Work work, Take take) {
  using State = decltype(makeState());
  using Result = decltype(work(std::declval<State&>(), std::size_t{0}));
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), count));
  if (workers <= 1) {
    State state = makeState();
    for (std::size_t index = 0; index < count; ++index) {
      Result result = work(state, index);
      take(index, result);
    }
    return;
  }
  window = std::max<std::size_t>(window, workers);
  std::vector<std::optional<Result>> slots(window);
  std::mutex lock;
  // Only the calling thread waits for a result. Workers that find the
  // window full sleep until half of it is free again, so that a window kept
  // full by a slow taker costs a wake-up every half window, not every result.
  std::condition_variable ready, room;
  std::size_t next = 0;   // the next index a worker takes up
  std::size_t taken = 0;  // the indices below it have been taken
  unsigned waitingForRoom = 0;
  auto worker = [&] {
    State state = makeState();
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> hold(lock);
        ++waitingForRoom;
        room.wait(hold, [&] { return next >= count || next < taken + window; });
        --waitingForRoom;
        if (next >= count) return;
        index = next++;
      }
      Result result = work(state, index);
      bool awaited = false;
      {
        const std::lock_guard<std::mutex> hold(lock);
        slots[index % window] = std::move(result);
        awaited = index == taken;
      }
      if (awaited) ready.notify_one();
    }
  };
  std::vector<std::jthread> pool;  // joined on every way out
  for (unsigned i = 0; i < workers; ++i) pool.emplace_back(worker);
  for (std::size_t index = 0; index < count; ++index) {
    std::optional<Result> result;
    bool wake = false;
    {
      std::unique_lock<std::mutex> hold(lock);
      ready.wait(hold, [&] { return slots[index % window].has_value(); });
      result = std::move(slots[index % window]);
      slots[index % window].reset();
      taken = index + 1;
      wake = waitingForRoom != 0 && next - taken <= window / 2;
    }
    if (wake) room.notify_all();
    take(index, *result);
  }
}

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_ORDERED_WORK_H_
