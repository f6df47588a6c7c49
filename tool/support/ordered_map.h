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
#include <atomic>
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
  // Maps one item; called on several threads at once, each with its number
  // (0 to Threads() - 1), so that a mapper can keep a state for each thread.
  using Mapper = std::function<Result(const Item& item, unsigned thread)>;
  // Takes each item and its result, on the calling thread, in order.
  using Consumer = std::function<void(Item& item, Result& result)>;
  // Called on the calling thread after each run of results handed on and
  // before it waits.
  using ProgressVisitor = std::function<void(const MapProgress& progress)>;

  // `threads` map items, the calling thread among them; `window` items at
  // most are produced and not yet handed on.
  OrderedMap(unsigned threads, std::size_t window)
      : Threads(std::max(1u, threads)), Slots(std::max<std::size_t>(window, 1)) {}
  ~OrderedMap() {
    Abandon();
    JoinWorkers();
  }
  unsigned ThreadCount() const { return Threads; }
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
      FinishProducing();
    });
  }

  // Maps every item the producer gives and hands the results on; returns
  // once the producer has finished and every result is handed on. An
  // exception of the producer, a mapper or the consumer stops the map and
  // is thrown here.
  void Run(const Mapper& map, const Consumer& consume, const ProgressVisitor& progress) {
    {
      const std::lock_guard hold(Lock);
      Map = &map;
      Running = true;
    }
    try {
      Deliver(consume, progress);
    } catch (...) {
      Abandon();
      JoinWorkers();
      throw;
    }
    JoinWorkers();
    if (ProducerThread.joinable()) ProducerThread.join();
    if (ProducerFailure) std::rethrow_exception(ProducerFailure);
  }

  // Stops the producer and the workers after the items in hand; what was
  // not handed on is dropped.
  void Abandon() {
    {
      const std::lock_guard hold(Lock);
      Abandoned = true;
      Changes.fetch_add(1, std::memory_order_release);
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
  // How long the calling thread looks for new work or its next result
  // before it sleeps: a walk gives its next entry within microseconds, and
  // a thread woken for each would cost the walk a system call an entry.
  static constexpr int SpinRounds = 4000;

  Slot& SlotOf(std::uint64_t index) { return Slots[static_cast<std::size_t>(index % Slots.size())]; }
  std::uint64_t Untaken() const { return Produced - Taken; }

  // The calling thread maps what comes while it keeps up; workers are woken,
  // one after another, only for a backlog that it cannot map alone, and
  // each is started when the first backlog finds no idle one: a map with
  // little to do starts no thread. Under the lock.
  void WakeWorkerForBacklog() {
    if (Untaken() < WakeBacklog || WorkerWakePending) return;
    if (Idle > 0) {
      WorkerWakePending = true;
      WorkAvailable.notify_one();
    } else if (Running && !WorkersClosed && Workers.size() + 1 < Threads) {
      // The new worker takes the backlog as a woken one would.
      WorkerWakePending = true;
      const auto thread = static_cast<unsigned>(Workers.size() + 1);
      Workers.emplace_back([this, thread] { Work(thread); });
    }
  }

  // Joins the workers started, once none can be started any more.
  void JoinWorkers() {
    std::vector<std::jthread> started;
    {
      const std::lock_guard hold(Lock);
      WorkersClosed = true;
      started.swap(Workers);
    }
    for (std::jthread& worker : started) worker.join();
  }

  void WakeConsumer() {
    if (ConsumerWaiting && !ConsumerWakePending) {
      ConsumerWakePending = true;
      ResultReady.notify_one();
    }
  }

  bool Push(Item item) {
    std::unique_lock hold(Lock);
    if (Produced - Delivered >= Slots.size()) {
      ++ProducerWaiting;
      SpaceAvailable.wait(hold, [this] { return Abandoned || Produced - Delivered < Slots.size(); });
      --ProducerWaiting;
    }
    if (Abandoned) return false;
    SlotOf(Produced).Input = std::move(item);
    ++Produced;
    Changes.fetch_add(1, std::memory_order_release);
    WakeConsumer();
    WakeWorkerForBacklog();
    return true;
  }

  void FinishProducing() {
    const std::lock_guard hold(Lock);
    ProducerDone = true;
    Changes.fetch_add(1, std::memory_order_release);
    WorkAvailable.notify_all();
    ResultReady.notify_all();
  }

  // Takes up to MaxTaken items to map, under the lock; the first and the
  // count, or a count of 0 when none is there.
  std::pair<std::uint64_t, std::uint64_t> Take() {
    const std::uint64_t waiting = Untaken();
    // While the producer runs, whole runs; at the end, the rest shared out.
    const std::uint64_t share = ProducerDone ? std::max<std::uint64_t>(1, waiting / (2 * Threads)) : MaxTaken;
    const std::uint64_t count = std::min({waiting, share, MaxTaken});
    const std::uint64_t first = Taken;
    Taken += count;
    return {first, count};
  }

  // Maps the items taken, outside the lock, and stores their results.
  void MapTaken(std::uint64_t first, std::uint64_t count, unsigned thread) {
    for (std::uint64_t index = first; index < first + count; ++index) {
      Slot& slot = SlotOf(index);
      try {
        slot.Output.emplace((*Map)(*slot.Input, thread));
      } catch (...) {
        slot.Failure = std::current_exception();
      }
    }
    const std::lock_guard hold(Lock);
    for (std::uint64_t index = first; index < first + count; ++index) Ready[index % Slots.size()] = true;
    Changes.fetch_add(1, std::memory_order_release);
    if (first <= Delivered && Delivered < first + count) WakeConsumer();
  }

  void Work(unsigned thread) {
    for (;;) {
      std::pair<std::uint64_t, std::uint64_t> taken;
      {
        std::unique_lock hold(Lock);
        ++Idle;
        // A worker takes only a backlog, or the rest once all is produced.
        WorkAvailable.wait(hold, [this] {
          // A wake-up that finds nothing to do must not hold back the next.
          WorkerWakePending = false;
          return Abandoned || Untaken() >= WakeBacklog || ProducerDone;
        });
        --Idle;
        if (Abandoned || (Taken == Produced && ProducerDone)) return;
        taken = Take();
        WakeWorkerForBacklog();
      }
      MapTaken(taken.first, taken.second, thread);
    }
  }

  // Whether anything changed from `seen` within a short while.
  bool SpinFor(std::uint64_t seen) const {
    for (int round = 0; round < SpinRounds; ++round) {
      if (Changes.load(std::memory_order_acquire) != seen) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#else
      std::this_thread::yield();
#endif
    }
    return false;
  }

  void Deliver(const Consumer& consume, const ProgressVisitor& progress) {
    std::vector<std::pair<Item, Result>> handed;
    for (;;) {
      MapProgress state;
      std::pair<std::uint64_t, std::uint64_t> taken{0, 0};
      std::uint64_t seen = 0;
      {
        std::unique_lock hold(Lock);
        // Every result that is ready, in order, leaves the window at once.
        while (Delivered < Produced && Ready[Delivered % Slots.size()]) {
          Slot& slot = SlotOf(Delivered);
          Ready[Delivered % Slots.size()] = false;
          if (slot.Failure) std::rethrow_exception(std::exchange(slot.Failure, nullptr));
          handed.emplace_back(std::move(*slot.Input), std::move(*slot.Output));
          slot.Input.reset();
          slot.Output.reset();
          ++Delivered;
        }
        // The producer goes on once a quarter of the window is free, not for
        // every slot.
        if (ProducerWaiting > 0 &&
            Slots.size() - (Produced - Delivered) >= std::max<std::size_t>(1, Slots.size() / 4)) {
          SpaceAvailable.notify_one();
        }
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
            WakeWorkerForBacklog();
          } else {
            seen = Changes.load(std::memory_order_relaxed);
          }
        }
      }
      if (taken.second > 0) {
        MapTaken(taken.first, taken.second, 0);
        continue;
      }
      if (handed.empty()) {
        progress(state);
        if (SpinFor(seen)) continue;
        std::unique_lock hold(Lock);
        ConsumerWaiting = true;
        ResultReady.wait(hold, [this] {
          ConsumerWakePending = false;  // as for the workers
          return Abandoned || (Delivered < Produced && Ready[Delivered % Slots.size()]) || Taken < Produced ||
                 (Delivered == Produced && ProducerDone);
        });
        ConsumerWaiting = false;
        if (Abandoned) return;
        continue;
      }
      for (auto& [item, result] : handed) consume(item, result);
      handed.clear();
      progress(state);
    }
  }

  const unsigned Threads;
  std::vector<Slot> Slots;
  const std::uint64_t WakeBacklog = std::min<std::uint64_t>(2 * MaxTaken, Slots.size());
  std::vector<bool> Ready = std::vector<bool>(Slots.size(), false);  // under Lock
  const Mapper* Map = nullptr;

  std::mutex Lock;
  std::condition_variable WorkAvailable, SpaceAvailable, ResultReady;
  std::uint64_t Produced = 0, Taken = 0, Delivered = 0;
  unsigned Idle = 0;  // workers waiting for items
  unsigned ProducerWaiting = 0;
  bool ConsumerWaiting = false;
  bool ConsumerWakePending = false, WorkerWakePending = false;
  bool ProducerDone = false;
  bool Abandoned = false;
  bool Running = false;        // workers start only once Run has given the mapper
  bool WorkersClosed = false;  // set once Run joins them, after which none starts
  // Counts every change of the state above, for the calling thread to see
  // without the lock while it looks for work before sleeping.
  std::atomic<std::uint64_t> Changes{0};
  std::exception_ptr ProducerFailure;
  // The workers started so far, under Lock; the last members, so that they
  // end (Abandon has told them) before the state they use.
  std::vector<std::jthread> Workers;
  std::jthread ProducerThread;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_ORDERED_MAP_H_
