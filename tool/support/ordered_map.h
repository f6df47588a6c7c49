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
#include <memory>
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
      : Threads(std::max(1u, threads)), Window(std::max<std::size_t>(window, 1)) {}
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
    bool Ready = false;  // mapped, not yet handed on: set under Lock, cleared by the consumer
  };

  // The most items a worker takes at once: enough to keep the lock cold,
  // few enough that the threads share the work of a short run.
  static constexpr std::uint64_t MaxTaken = 16;
  // How long the calling thread looks for new work or its next result
  // before it sleeps: a walk gives its next entry within microseconds, and
  // a thread woken for each would cost the walk a system call an entry.
  static constexpr int SpinRounds = 4000;
  // The window's slots come in chunks of this many, each made when the
  // producer first reaches it: a map of a few items touches no more memory
  // than they need, and a slot never moves once made.
  static constexpr std::size_t ChunkSlots = 64;

  // The slot of an item produced (or, for the producer, being produced).
  Slot& SlotOf(std::uint64_t index) {
    const auto place = static_cast<std::size_t>(index % Window);
    return Chunks[place / ChunkSlots][place % ChunkSlots];
  }
  // The slot for the producer's next item, its chunk made the first time.
  // Only the producer makes chunks, and no other thread looks into a chunk
  // before the producer has published an item of it under the lock.
  Slot& SlotForNext() {
    const auto place = static_cast<std::size_t>(Produced % Window);
    std::unique_ptr<Slot[]>& chunk = Chunks[place / ChunkSlots];
    if (!chunk) chunk = std::make_unique<Slot[]>(std::min(ChunkSlots, Window - place / ChunkSlots * ChunkSlots));
    return chunk[place % ChunkSlots];
  }
  std::uint64_t Untaken() const { return Produced - Taken; }

  // The calling thread maps what comes while it keeps up; workers are woken,
  // one after another, only for a backlog that it cannot map alone, and
  // each is started when the first backlog finds no idle one: a map with
  // little to do starts no thread. Under the lock; the number of a worker
  // for the caller to start (StartWorker) once it has let the lock go, or 0,
  // so that no thread waits on the lock while a thread is being made.
  unsigned WakeWorkerForBacklog() {
    if (Untaken() < WakeBacklog || WorkerWakePending) return 0;
    if (Idle > 0) {
      WorkerWakePending = true;
      WorkAvailable.notify_one();
      return 0;
    }
    if (!Running || WorkersClosed || Started + 1 >= Threads) return 0;
    // The new worker takes the backlog as a woken one would.
    WorkerWakePending = true;
    ++Starting;
    return ++Started;
  }

  // Starts the worker that WakeWorkerForBacklog numbered, without the lock.
  void StartWorker(unsigned thread) {
    if (thread == 0) return;
    std::jthread worker;
    try {
      worker = std::jthread([this, thread] { Work(thread); });
    } catch (...) {
      const std::lock_guard hold(Lock);
      WorkerWakePending = false;
      if (--Starting == 0) StartsDone.notify_all();
      throw;
    }
    const std::lock_guard hold(Lock);
    Workers.push_back(std::move(worker));
    if (--Starting == 0) StartsDone.notify_all();
  }

  // Joins the workers started, once none can be started any more.
  void JoinWorkers() {
    std::vector<std::jthread> started;
    {
      std::unique_lock hold(Lock);
      WorkersClosed = true;
      StartsDone.wait(hold, [this] { return Starting == 0; });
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

  // The item goes into its slot outside the lock: the slot is free once
  // the producer has seen that the window has room for it, Delivered only
  // growing, and only the producer writes Produced.
  bool Push(Item item) {
    if (Produced - DeliveredSeen >= Window) {
      std::unique_lock hold(Lock);
      ++ProducerWaiting;
      SpaceAvailable.wait(hold, [this] { return Abandoned || Produced - Delivered < Window; });
      --ProducerWaiting;
      if (Abandoned) return false;
      DeliveredSeen = Delivered;
    }
    SlotForNext().Input.emplace(std::move(item));
    unsigned start = 0;
    {
      const std::lock_guard hold(Lock);
      if (Abandoned) return false;
      ++Produced;
      DeliveredSeen = Delivered;
      Changes.fetch_add(1, std::memory_order_release);
      WakeConsumer();
      start = WakeWorkerForBacklog();
    }
    StartWorker(start);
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
    for (std::uint64_t index = first; index < first + count; ++index) SlotOf(index).Ready = true;
    Changes.fetch_add(1, std::memory_order_release);
    if (first <= Delivered && Delivered < first + count) WakeConsumer();
  }

  void Work(unsigned thread) {
    for (;;) {
      std::pair<std::uint64_t, std::uint64_t> taken;
      unsigned start = 0;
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
        start = WakeWorkerForBacklog();
      }
      StartWorker(start);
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

  // Under the lock: lets the producer go on once a quarter of the window is
  // free, not for every slot.
  void LetProducerOn() {
    if (ProducerWaiting > 0 && Window - (Produced - Delivered) >= std::max<std::size_t>(1, Window / 4)) {
      SpaceAvailable.notify_one();
    }
  }

  // The results are handed on from their slots, outside the lock: the run
  // from Delivered that is ready belongs to the calling thread alone until
  // it moves Delivered past it, and no more than a quarter of the window
  // is handed on at once, so that the producer refills the window meanwhile.
  void Deliver(const Consumer& consume, const ProgressVisitor& progress) {
    const std::uint64_t runLimit = std::max<std::uint64_t>(1, Window / 4);
    for (;;) {
      MapProgress state;
      std::pair<std::uint64_t, std::uint64_t> taken{0, 0};
      unsigned start = 0;
      std::uint64_t seen = 0, first = 0, end = 0;
      {
        std::unique_lock hold(Lock);
        first = end = Delivered;
        while (end < Produced && end - first < runLimit && SlotOf(end).Ready) ++end;
        LetProducerOn();
        state = {Delivered, Produced, ProducerDone};
        if (end == first) {
          if (Delivered == Produced && ProducerDone) {
            hold.unlock();
            progress(state);
            return;
          }
          if (Taken < Produced) {
            // The calling thread maps too while its next result is not ready.
            taken = Take();
            start = WakeWorkerForBacklog();
          } else {
            seen = Changes.load(std::memory_order_relaxed);
          }
        }
      }
      if (end > first) {
        for (std::uint64_t index = first; index < end; ++index) {
          Slot& slot = SlotOf(index);
          if (slot.Failure) std::rethrow_exception(std::exchange(slot.Failure, nullptr));
          consume(*slot.Input, *slot.Output);
          slot.Input.reset();
          slot.Output.reset();
          slot.Ready = false;
        }
        {
          const std::lock_guard hold(Lock);
          Delivered = end;
          LetProducerOn();
          state = {Delivered, Produced, ProducerDone};
        }
        progress(state);
        continue;
      }
      StartWorker(start);
      if (taken.second > 0) {
        MapTaken(taken.first, taken.second, 0);
        continue;
      }
      progress(state);
      if (SpinFor(seen)) continue;
      std::unique_lock hold(Lock);
      ConsumerWaiting = true;
      ResultReady.wait(hold, [this] {
        ConsumerWakePending = false;  // as for the workers
        return Abandoned || (Delivered < Produced && SlotOf(Delivered).Ready) || Taken < Produced ||
               (Delivered == Produced && ProducerDone);
      });
      ConsumerWaiting = false;
      if (Abandoned) return;
    }
  }

  const unsigned Threads;
  const std::size_t Window;
  // The window's slots, in chunks made as the producer first reaches them.
  std::vector<std::unique_ptr<Slot[]>> Chunks =
      std::vector<std::unique_ptr<Slot[]>>((Window + ChunkSlots - 1) / ChunkSlots);
  const std::uint64_t WakeBacklog = std::min<std::uint64_t>(2 * MaxTaken, Window);
  const Mapper* Map = nullptr;

  std::mutex Lock;
  std::condition_variable WorkAvailable, SpaceAvailable, ResultReady, StartsDone;
  std::uint64_t Produced = 0, Taken = 0, Delivered = 0;
  // The producer's last sight of Delivered, its own.
  std::uint64_t DeliveredSeen = 0;
  unsigned Idle = 0;  // workers waiting for items
  unsigned ProducerWaiting = 0;
  unsigned Started = 0;   // workers numbered so far
  unsigned Starting = 0;  // of them, the ones not yet in Workers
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
