// The tool's one way of doing work on many threads: items come from a
// producer (a walk, a list) on a thread of its own, are mapped on several
// threads, and their results are handed on in the producer's order, on the
// calling thread, as soon as each and all before it are done. At most a
// window of items waits to be mapped or handed on, and at most a window's
// run of results is being handed on, so that memory is bounded by the
// window rather than by the input; the first result is handed on while the
// producer still runs.
#ifndef QUILLON_TOOL_SUPPORT_ORDERED_MAP_H_
#define QUILLON_TOOL_SUPPORT_ORDERED_MAP_H_

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::tool {

// How far a map has come: items handed on, items produced so far, and
// whether the producer has finished (so that Produced is the total).
struct MapProgress {
  std::uint64_t Done = 0;
  std::uint64_t Produced = 0;
  bool AllProduced = false;
};

template <typename Item, typename Result>
class OrderedMap {
 public:
  // Hands one item to the map; blocks while the window is full. False when
  // the map no longer wants items: the producer should stop.
  using Feed = std::function<bool(Item item)>;
  using Producer = std::function<void(const Feed& feed)>;
  // Maps one item; called on several threads at once.
  using Mapper = std::function<Result(const Item& item)>;
  // Takes each item and its result, on the calling thread, in order.
  using Consumer = std::function<void(Item& item, Result& result)>;
  // Called on the calling thread after each run of results handed on and
  // before it waits.
  using ProgressVisitor = std::function<void(const MapProgress& progress)>;

  // `threads` map items, the calling thread among them; `window` items at
  // most are produced and not yet handed on.
  OrderedMap(unsigned threads, std::size_t window)
      : Threads(std::max(1u, threads)), Slots(std::max<std::size_t>(window, 1)) {}
  ~OrderedMap() { Abandon(); }
  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;

  // Starts the producer on a thread of its own; items wait in the window
  // until Run maps them.
  void Start(Producer produce) {
    ProducerThread = std::jthread([this, produce = std::move(produce)] {
      try {
        produce([this](Item item) { return Push(std::move(item)); });
      } catch (...) {
        const std::lock_guard hold(Lock);
        ProducerFailure = std::current_exception();
      }
      const std::lock_guard hold(Lock);
      ProducerDone = true;
      WorkAvailable.notify_all();
      ResultReady.notify_all();
    });
  }

  // Maps every item the producer gives and hands the results on; returns
  // once the producer has finished and every result is handed on. An
  // exception of the producer, a mapper or the consumer stops the map and
  // is thrown here.
  void Run(const Mapper& map, const Consumer& consume, const ProgressVisitor& progress) {
    Map = &map;
    std::vector<std::jthread> workers;
    workers.reserve(Threads - 1);
    for (unsigned i = 1; i < Threads; ++i) workers.emplace_back([this] { Work(); });
    try {
      Deliver(consume, progress);
    } catch (...) {
      Abandon();
      throw;
    }
    for (std::jthread& worker : workers) worker.join();
    if (ProducerThread.joinable()) ProducerThread.join();
    if (ProducerFailure) std::rethrow_exception(ProducerFailure);
  }

  // Stops the producer and the workers after the items in hand; what was
  // not handed on is dropped.
  void Abandon() {
    {
      const std::lock_guard hold(Lock);
      Abandoned = true;
      WorkAvailable.notify_all();
      SpaceAvailable.notify_all();
      ResultReady.notify_all();
    }
    if (ProducerThread.joinable()) ProducerThread.join();
  }

 private:
  struct Slot {
    std::optional<Item> Input;
    std::optional<Result> Output;
    std::exception_ptr Failure;
  };

  // The most items a worker takes at once: enough to keep the lock cold,
  // few enough that the threads share the work of a short run.
  static constexpr std::uint64_t MaxTaken = 16;

  Slot& SlotOf(std::uint64_t index) { return Slots[static_cast<std::size_t>(index % Slots.size())]; }

  bool Push(Item item) {
    std::unique_lock hold(Lock);
    ++ProducerWaiting;
    SpaceAvailable.wait(hold, [this] { return Abandoned || Produced - Delivered < Slots.size(); });
    --ProducerWaiting;
    if (Abandoned) return false;
    SlotOf(Produced).Input = std::move(item);
    ++Produced;
    if (Idle > 0) WorkAvailable.notify_one();
    if (ConsumerWaiting) ResultReady.notify_one();
    return true;
  }

  // Takes up to MaxTaken items to map, under the lock; the first and the
  // count, or a count of 0 when none is there.
  std::pair<std::uint64_t, std::uint64_t> Take() {
    const std::uint64_t waiting = Produced - Taken;
    const std::uint64_t share = std::max<std::uint64_t>(1, waiting / (2 * Threads));
    const std::uint64_t count = std::min({waiting, share, MaxTaken});
    const std::uint64_t first = Taken;
    Taken += count;
    return {first, count};
  }

  // Maps the items taken, outside the lock, and stores their results.
  void MapTaken(std::uint64_t first, std::uint64_t count) {
    for (std::uint64_t index = first; index < first + count; ++index) {
      Slot& slot = SlotOf(index);
      try {
        slot.Output.emplace((*Map)(*slot.Input));
      } catch (...) {
        slot.Failure = std::current_exception();
      }
    }
    const std::lock_guard hold(Lock);
    for (std::uint64_t index = first; index < first + count; ++index) Ready[index % Slots.size()] = true;
    if (ConsumerWaiting) ResultReady.notify_one();
  }

  void Work() {
    for (;;) {
      std::pair<std::uint64_t, std::uint64_t> taken;
      {
        std::unique_lock hold(Lock);
        ++Idle;
        WorkAvailable.wait(hold, [this] { return Abandoned || Taken < Produced || ProducerDone; });
        --Idle;
        if (Abandoned || (Taken == Produced && ProducerDone)) return;
        taken = Take();
      }
      MapTaken(taken.first, taken.second);
    }
  }

  void Deliver(const Consumer& consume, const ProgressVisitor& progress) {
    std::vector<std::pair<Item, Result>> handed;
    for (;;) {
      MapProgress state;
      std::pair<std::uint64_t, std::uint64_t> taken{0, 0};
      {
        std::unique_lock hold(Lock);
        // Every result that is ready, in order, leaves the window at once.
        while (Delivered < Produced && Ready[Delivered % Slots.size()]) {
          Slot& slot = SlotOf(Delivered);
          if (slot.Failure) {
            std::exception_ptr failure = std::move(slot.Failure);
            slot = Slot();
            Ready[Delivered % Slots.size()] = false;
            std::rethrow_exception(failure);
          }
          handed.emplace_back(std::move(*slot.Input), std::move(*slot.Output));
          slot.Input.reset();
          slot.Output.reset();
          Ready[Delivered % Slots.size()] = false;
          ++Delivered;
        }
        if (!handed.empty() && ProducerWaiting > 0) SpaceAvailable.notify_one();
        state = {Delivered, Produced, ProducerDone};
        if (handed.empty()) {
          if (Delivered == Produced && ProducerDone) {
            hold.unlock();
            progress(state);
            return;
          }
          if (Taken < Produced) {
            // The calling thread maps too while its next result is not ready.
            taken = Take();
          } else {
            hold.unlock();
            progress(state);
            hold.lock();
            ConsumerWaiting = true;
            ResultReady.wait(hold, [this] {
              return Abandoned || (Delivered < Produced && Ready[Delivered % Slots.size()]) || Taken < Produced ||
                     (Delivered == Produced && ProducerDone);
            });
            ConsumerWaiting = false;
            continue;
          }
        }
      }
      if (taken.second > 0) {
        MapTaken(taken.first, taken.second);
        continue;
      }
      for (auto& [item, result] : handed) consume(item, result);
      handed.clear();
      progress(state);
    }
  }

  const unsigned Threads;
  std::vector<Slot> Slots;
  std::vector<bool> Ready = std::vector<bool>(Slots.size(), false);  // under Lock
  const Mapper* Map = nullptr;

  std::mutex Lock;
  std::condition_variable WorkAvailable, SpaceAvailable, ResultReady;
  std::uint64_t Produced = 0, Taken = 0, Delivered = 0;
  unsigned Idle = 0;  // workers waiting for items
  unsigned ProducerWaiting = 0;
  bool ConsumerWaiting = false;
  bool ProducerDone = false;
  bool Abandoned = false;
  std::exception_ptr ProducerFailure;
  std::jthread ProducerThread;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_ORDERED_MAP_H_
