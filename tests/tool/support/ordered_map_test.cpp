// The ordered map hands results on in the producer's order whatever the
// threads do, keeps no more than its window on the way, hands the first
// result on while the producer still runs, and stops everything on the
// first failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tool/support/ordered_map.h"

namespace quillon::test {
namespace {

using tool::MapProgress;
using tool::OrderedMap;

TEST(OrderedMap, ResultsComeInOrderWithinTheWindow) {
  const struct {
    unsigned Threads;
    std::size_t Window;
    std::uint64_t Items;
    std::size_t Batch;  // items the producer publishes at once
  } cases[] = {{1, 1, 100, 1},       {1, 64, 1000, 1},      {2, 3, 1000, 1},   {4, 16, 5000, 1},
               {15, 4096, 20000, 1}, {8, 2, 3000, 1},       {1, 64, 1000, 32}, {2, 3, 1000, 32},
               {4, 16, 5000, 32},    {15, 4096, 20000, 32}, {8, 2, 3000, 32}};
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::Message() << test.Threads << " threads, window " << test.Window << ", batch " << test.Batch);
    OrderedMap<std::uint64_t, std::uint64_t> map(test.Threads, test.Window);
    map.PublishInBatches(test.Batch);
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<bool> overran{false};
    map.Start([&](const auto& feed) {
      for (std::uint64_t i = 0; i < test.Items; ++i) {
        // Never more than the window waiting, and a window's run of
        // results being handed on.
        if (i - delivered.load() > 2 * test.Window) overran = true;
        if (!feed(i)) return;
      }
    });
    std::vector<std::uint64_t> seen;
    MapProgress last;
    map.Run(
        [](const std::uint64_t& item, unsigned) {
          // Uneven work, so that later items often finish first.
          if (item % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(item % 50));
          return item * 3;
        },
        [&](std::uint64_t& item, std::uint64_t& result) {
          EXPECT_EQ(result, item * 3);
          seen.push_back(item);
          ++delivered;
        },
        [&](const MapProgress& progress) { last = progress; });
    ASSERT_EQ(seen.size(), test.Items);
    for (std::uint64_t i = 0; i < test.Items; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(overran);
    EXPECT_TRUE(last.AllProduced);
    EXPECT_EQ(last.Done, test.Items);
    EXPECT_EQ(last.Produced, test.Items);
  }
}

// The producer waits, after its first item, until that item's result has
// been handed on: a map that waited for the producer to finish, or for a
// whole batch, would never hand it on, and the test fails after its wait
// instead of hanging.
TEST(OrderedMap, TheFirstResultIsHandedOnWhileTheProducerRuns) {
  for (const auto& [threads, batch] : {std::pair{1u, 1u}, std::pair{4u, 1u}, std::pair{1u, 32u}, std::pair{4u, 32u}}) {
    SCOPED_TRACE(testing::Message() << threads << " threads, batch " << batch);
    OrderedMap<int, int> map(threads, 64);
    map.PublishInBatches(batch);
    std::mutex lock;
    std::condition_variable handed;
    bool firstHanded = false;
    bool waitedInVain = false;
    map.Start([&](const auto& feed) {
      feed(1);
      {
        std::unique_lock hold(lock);
        waitedInVain = !handed.wait_for(hold, std::chrono::seconds(20), [&] { return firstHanded; });
      }
      feed(2);
    });
    std::vector<int> seen;
    map.Run([](const int& item, unsigned) { return item; },
            [&](int& item, int&) {
              seen.push_back(item);
              const std::lock_guard hold(lock);
              firstHanded = true;
              handed.notify_all();
            },
            [](const MapProgress&) {});
    EXPECT_FALSE(waitedInVain);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  }
}

// Short runs on many threads, where the producer ends while threads are
// still waking: every wake-up that finds nothing to do must leave the next
// one free to come (a map that lost one hung here, and ctest's limit fails
// it). The producer starts late, as a walk does, so that the calling thread
// is asleep when the first items come.
TEST(OrderedMap, ShortMapsOnManyThreadsEnd) {
  for (int round = 0; round < 1500; ++round) {
    const int items = round % 7 == 6 ? 40 : round % 6;
    OrderedMap<int, int> map(15, round % 3 == 0 ? 1 : 4096);
    if (round % 4 < 2) map.PublishInBatches(32);
    map.Start([&](const auto& feed) {
      if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(1500));
      for (int i = 0; i < items; ++i) feed(i);
    });
    int handed = 0;
    map.Run([](const int& item, unsigned) { return item; }, [&](int& item, int&) { EXPECT_EQ(item, handed++); },
            [](const MapProgress&) {});
    ASSERT_EQ(handed, items) << "round " << round;
  }
}

// A few slow items (a large file each) are mapped at once on as many
// threads, whether the producer has finished before the map runs or while
// the calling thread is busy with the first of them: each item waits until
// all of them are being mapped, so that a map that left the rest to one
// thread fails after the wait instead of hanging.
TEST(OrderedMap, AFewSlowItemsAreMappedOnAsManyThreads) {
  constexpr int Items = 4;
  for (const bool producerFirst : {true, false}) {
    SCOPED_TRACE(producerFirst ? "the producer finishes before the map runs" : "the producer finishes after");
    OrderedMap<int, int> map(8, 64);
    std::mutex lock;
    std::condition_variable changed;
    int mapping = 0;
    bool producerDone = false;
    int waitedInVain = 0;
    map.Start([&](const auto& feed) {
      for (int i = 0; i < Items; ++i) feed(i);
      const std::lock_guard hold(lock);
      producerDone = true;
      changed.notify_all();
    });
    if (producerFirst) {
      std::unique_lock hold(lock);
      changed.wait(hold, [&] { return producerDone; });
    }
    std::vector<int> seen;
    map.Run(
        [&](const int& item, unsigned) {
          std::unique_lock hold(lock);
          ++mapping;
          changed.notify_all();
          if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return mapping >= Items; })) ++waitedInVain;
          return item;
        },
        [&](int& item, int&) { seen.push_back(item); }, [](const MapProgress&) {});
    EXPECT_EQ(waitedInVain, 0);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
  }
}

TEST(OrderedMap, AFailureStopsTheMapAndIsThrown) {
  enum class Where { Producer, Mapper, Consumer };
  for (Where where : {Where::Producer, Where::Mapper, Where::Consumer}) {
    SCOPED_TRACE(static_cast<int>(where));
    OrderedMap<int, int> map(4, 32);
    std::atomic<int> produced{0};
    bool stopped = false;
    map.Start([&](const auto& feed) {
      for (int i = 0; i < 1000000; ++i) {
        if (where == Where::Producer && i == 500) throw std::runtime_error("walk failed");
        if (!feed(i)) {
          stopped = true;
          return;
        }
        ++produced;
      }
    });
    int handed = 0;
    try {
      map.Run(
          [&](const int& item, unsigned) {
            if (where == Where::Mapper && item == 300) throw std::runtime_error("map failed");
            return item;
          },
          [&](int& item, int&) {
            if (where == Where::Consumer && item == 200) throw std::runtime_error("output failed");
            ++handed;
          },
          [](const MapProgress&) {});
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), where == Where::Producer ? "walk failed"
                                   : where == Where::Mapper ? "map failed"
                                                            : "output failed");
    }
    // Nothing after the failure is handed on, and the producer was stopped
    // within a window of it.
    EXPECT_LE(handed, where == Where::Consumer ? 200 : where == Where::Mapper ? 300 : 500);
    if (where != Where::Producer) {
      EXPECT_TRUE(stopped);
      EXPECT_LT(produced.load(), 1000);
    }
  }
}

TEST(OrderedMap, AMapAbandonedBeforeItRunsStopsItsProducer) {
  std::atomic<bool> stopped{false};
  {
    OrderedMap<int, int> map(2, 4);
    map.Start([&](const auto& feed) {
      for (int i = 0;; ++i) {
        if (!feed(i)) break;
      }
      stopped = true;
    });
    map.Abandon();
    EXPECT_TRUE(stopped);
  }
}

}  // namespace
}  // namespace quillon::test
