// WorkInOrder: every result taken once, in the order of the indices,
// whatever the threads and however long each piece of work takes, and no
// work started beyond the window of results not yet taken.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "tool/support/ordered_work.h"

namespace quillon::tool {
namespace {

// Work whose length varies from index to index, so that results come
// ready out of order.
std::size_t SlowSquare(std::size_t index) {
  volatile std::size_t spin = 0;
  for (std::size_t i = 0; i < (index * 7919) % 5000; ++i) spin = spin + i;
  return index * index;
}

TEST(WorkInOrder, TakesEveryResultOnceInOrderWithinTheWindow) {
  struct Case {
    std::size_t Count;
    unsigned Threads;
    std::size_t Window;
  };
  const Case cases[] = {{0, 4, 8}, {1, 4, 8}, {3000, 1, 8}, {3000, 2, 1}, {3000, 8, 4}, {3000, 8, 16}, {5, 16, 1024}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.Count) + " items, " + std::to_string(c.Threads) + " threads, window " +
                             std::to_string(c.Window);
    std::atomic<std::size_t> taken{0};
    std::atomic<std::size_t> beyondWindow{0};
    std::atomic<unsigned> states{0};
    std::vector<std::size_t> order;
    WorkInOrder(
        c.Count, c.Threads, c.Window,
        [&] {
          ++states;
          return std::size_t{0};
        },
        [&](std::size_t& done, std::size_t index) {
          // The window is never below the number of threads; beside it, one
          // result may be on its way to the taker.
          const std::size_t window = std::max<std::size_t>(c.Window, std::min<std::size_t>(c.Threads, c.Count));
          if (index >= taken.load() + window + 1) ++beyondWindow;
          ++done;
          return std::pair<std::size_t, std::size_t>(index, SlowSquare(index));
        },
        [&](std::size_t index, const std::pair<std::size_t, std::size_t>& result) {
          EXPECT_EQ(result.first, index) << what;
          EXPECT_EQ(result.second, index * index) << what;
          order.push_back(index);
          taken = index + 1;
        });
    ASSERT_EQ(order.size(), c.Count) << what;
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << what;
    EXPECT_EQ(beyondWindow.load(), 0u) << what;
    EXPECT_LE(states.load(), std::max(1u, c.Threads)) << what << ": a state a worker";
  }
}

}  // namespace
}  // namespace quillon::tool
