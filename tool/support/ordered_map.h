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
#include <chrono>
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

  // Lets the producer publish its items `batch` at a time rather than one
  // by one (before Start): for a producer whose items come quickly (a walk),
  // so that it takes the lock once a batch. An item is never held back
  // while the calling thread has nothing to do, nor while the producer
  // waits for room in the window or has finished.
  void PublishInBatches(std::size_t batch) { Batch = std::clamp<std::uint64_t>(batch, 1, WakeBacklog); }
  OrderedMap(const OrderedMap&) = delete;
  OrderedMap& operator=(const OrderedMap&) = delete;

  // Starts the producer on a thread of its own; items wait in the window
  // until Run maps them.
  void Start(Producer produce) {
    ProducerThread = std::jthread([this, produce = std::move(produce)] {
      try {
        produce([this](Item&& item) { return Push(std::move(item)); });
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

  // The most items a worker takes at once, from a long backlog: enough to
  // keep the lock cold. From a shorter one a thread takes its share, so
  // that the threads share the work of a short run.
  static constexpr std::uint64_t MaxTaken = 64;
  // The backlog that wakes a worker.
  static constexpr std::uint64_t WakeTaken = 32;
  // How long the calling thread looks for new work or its next result
  // before it sleeps: a walk gives its next entry within microseconds, and
  // a thread woken for each would cost the walk a system call an entry.
  static constexpr int SpinRounds = 4000;
  using Clock = std::chrono::steady_clock;
  // How soon after a take the threads that took are counted on to come
  // back for more: the time of a few small files.
  static constexpr Clock::duration TakersBack = std::chrono::microseconds(50);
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
  // before the producer has written an item of it and stored WrittenShared.
  Slot& SlotForNext() {
    const auto place = static_cast<std::size_t>(Written % Window);
    std::unique_ptr<Slot[]>& chunk = Chunks[place / ChunkSlots];
    if (!chunk) chunk = std::make_unique<Slot[]>(std::min(ChunkSlots, Window - place / ChunkSlots * ChunkSlots));
    return chunk[place % ChunkSlots];
  }
  std::uint64_t Untaken() const { return Produced - Taken; }

  // What Wake does once the lock is let go.
  struct Wakes {
    unsigned Start = 0;  // a worker to start, as WakeWorkerForBacklog numbered it
    bool Worker = false;
    bool Consumer = false;
  };

  // The calling thread maps what comes while it keeps up; workers are woken,
  // one after another, only for a backlog that it cannot map alone, and
  // each is started when the first backlog finds no idle one: a map with
  // little to do starts no thread. Once the producer has finished, any item
  // left is such a backlog: the last items may be a few slow ones (a large
  // file each), which one thread would map one after another. Under the
  // lock; the worker to wake, or the number of one to start, goes into
  // `wakes` for Wake once the caller has let the lock go, so that no thread
  // waits on the lock while a thread is being made or woken.
  void WakeWorkerForBacklog(Wakes& wakes) {
    if (Untaken() < (ProducerDone ? 1 : WakeBacklog) || WorkerWakePending) return;
    if (Idle > 0) {
      WorkerWakePending = true;
      wakes.Worker = true;
      return;
    }
    if (!Running || WorkersClosed || Started + 1 >= Threads) return;
    // The new worker takes the backlog as a woken one would.
    WorkerWakePending = true;
    ++Starting;
    wakes.Start = ++Started;
  }

  // Wakes the threads that `wakes` names, without the lock: each was marked
  // pending under the lock, after the change it waits for, so that it
  // cannot miss it, and it finds the lock free when it wakes.
  void Wake(const Wakes& wakes) {
    if (wakes.Consumer) ResultReady.notify_one();
    if (wakes.Worker) WorkAvailable.notify_one();
    StartWorker(wakes.Start);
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

  void WakeConsumer(Wakes& wakes) {
    if (ConsumerWaiting && !ConsumerWakePending) {
      ConsumerWakePending = true;
      wakes.Consumer = true;
    }
  }

  // Under the lock, on the producer: the items written and not yet
  // published become produced; who is to be woken for them.
  Wakes PublishWritten() {
    Wakes wakes;
    PublishedSeen = Written;
    DeliveredSeen = Delivered;
    if (Written == Produced) return wakes;
    Produced = Written;
    Changes.fetch_add(1, std::memory_order_release);
    WakeConsumer(wakes);
    // Threads that took items a moment ago come back for more within
    // microseconds and wake a worker for what they leave, as every taker
    // does: the producer need not, and a fast one (a walk) is not held up
    // making wake-ups. A take long ago means they are busy with slow items.
    if (ConsumerWaiting || Clock::now() - LastTake >= TakersBack) WakeWorkerForBacklog(wakes);
    return wakes;
  }

  // Under the lock, on the calling thread: publishes what the producer has
  // written and not yet published, when this thread has nothing else to
  // do; whether there was any.
  bool PublishWrittenHere(Wakes& wakes) {
    const std::uint64_t written = WrittenShared.load();
    if (written <= Produced) return false;
    Produced = written;
    Changes.fetch_add(1, std::memory_order_release);
    WakeWorkerForBacklog(wakes);
    return true;
  }

  // The item goes into its slot outside the lock: the slot is free once
  // the producer has seen that the window has room for it, Delivered only
  // growing, and only the producer writes Written. Items written are
  // published (made Produced) a batch at a time by the producer, and
  // before that by the calling thread whenever it runs out of work; the
  // producer publishes at once while the calling thread sleeps, and before
  // it waits for room, so that no item waits while all else sleeps, though
  // the producer blocks (in the system, or on a pipe) for a while.
  bool Push(Item&& item) {
    if (Written - DeliveredSeen >= Window) {
      Wakes wakes;
      {
        const std::lock_guard hold(Lock);
        if (Abandoned) return false;
        wakes = PublishWritten();
      }
      Wake(wakes);
      std::unique_lock hold(Lock);
      ++ProducerWaiting;
      SpaceAvailable.wait(hold, [this] { return Abandoned || Written - Delivered < Window; });
      --ProducerWaiting;
      if (Abandoned) return false;
      DeliveredSeen = Delivered;
    }
    SlotForNext().Input.emplace(std::move(item));
    ++Written;
    // Sequentially consistent, as the calling thread's ConsumerAsleep and
    // its read of WrittenShared: either it sees the item before it sleeps
    // or the producer sees it asleep and publishes.
    WrittenShared.store(Written);
    if (Written - PublishedSeen < Batch && !ConsumerAsleep.load()) return true;
    Wakes wakes;
    {
      const std::lock_guard hold(Lock);
      if (Abandoned) return false;
      wakes = PublishWritten();
    }
    Wake(wakes);
    return true;
  }

  void FinishProducing() {
    Wakes wakes;
    {
      const std::lock_guard hold(Lock);
      // What the producer wrote before it failed or stopped is handed on.
      if (!Abandoned) Produced = Written;
      ProducerDone = true;
      Changes.fetch_add(1, std::memory_order_release);
      WorkAvailable.notify_all();
      ResultReady.notify_all();
      // The threads at work may all be busy with slow items, and none may
      // come to take what is left for a long while.
      if (!Abandoned) WakeWorkerForBacklog(wakes);
    }
    try {
      Wake(wakes);
    } catch (...) {
      // No thread could be made: the threads at work map what is left.
    }
  }

  // Takes up to MaxTaken items to map, under the lock; the first and the
  // count, or a count of 0 when none is there.
  std::pair<std::uint64_t, std::uint64_t> Take() {
    const std::uint64_t waiting = Untaken();
    // A share of the backlog that grows with it: a long one is taken in
    // long runs, a short one (a few slow files) spread over the threads;
    // at the end, the rest shared out.
    const std::uint64_t share = std::max<std::uint64_t>(1, waiting / (ProducerDone ? 2 * Threads : (Threads + 1) / 2));
    const std::uint64_t count = std::min({waiting, share, MaxTaken});
    const std::uint64_t first = Taken;
    Taken += count;
    LastTake = Clock::now();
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
    Wakes wakes;
    {
      const std::lock_guard hold(Lock);
      for (std::uint64_t index = first; index < first + count; ++index) SlotOf(index).Ready = true;
      Changes.fetch_add(1, std::memory_order_release);
      if (first <= Delivered && Delivered < first + count) WakeConsumer(wakes);
    }
    Wake(wakes);
  }

  void Work(unsigned thread) {
    for (;;) {
      std::pair<std::uint64_t, std::uint64_t> taken;
      Wakes wakes;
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
        WakeWorkerForBacklog(wakes);
      }
      Wake(wakes);
      MapTaken(taken.first, taken.second, thread);
    }
  }

  // Whether anything changed from `seen`, or the producer wrote past
  // `written`, within a short while.
  bool SpinFor(std::uint64_t seen, std::uint64_t written) const {
    for (int round = 0; round < SpinRounds; ++round) {
      if (Changes.load(std::memory_order_acquire) != seen) return true;
      if (WrittenShared.load(std::memory_order_relaxed) != written) return true;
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
    if (ProducerWaiting > 0 &&
        Window - (WrittenShared.load(std::memory_order_relaxed) - Delivered) >= std::max<std::size_t>(1, Window / 4)) {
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
      Wakes wakes;
      std::uint64_t seen = 0, written = 0, first = 0, end = 0;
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
          // The calling thread maps too while its next result is not
          // ready: what is published, else what the producer has written.
          if (Taken < Produced || PublishWrittenHere(wakes)) {
            taken = Take();
            WakeWorkerForBacklog(wakes);
          } else {
            seen = Changes.load(std::memory_order_relaxed);
            written = Produced;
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
      Wake(wakes);
      if (taken.second > 0) {
        MapTaken(taken.first, taken.second, 0);
        continue;
      }
      progress(state);
      if (SpinFor(seen, written)) continue;
      std::unique_lock hold(Lock);
      ConsumerWaiting = true;
      ConsumerAsleep.store(true);
      Wakes woken;
      ResultReady.wait(hold, [this, &woken] {
        ConsumerWakePending = false;  // as for the workers
        return Abandoned || (Delivered < Produced && SlotOf(Delivered).Ready) || Taken < Produced ||
               PublishWrittenHere(woken) || (Delivered == Produced && ProducerDone);
      });
      ConsumerAsleep.store(false, std::memory_order_relaxed);
      ConsumerWaiting = false;
      if (Abandoned) return;
      hold.unlock();
      Wake(woken);
    }
  }

  const unsigned Threads;
  const std::size_t Window;
  // The window's slots, in chunks made as the producer first reaches them.
  std::vector<std::unique_ptr<Slot[]>> Chunks =
      std::vector<std::unique_ptr<Slot[]>>((Window + ChunkSlots - 1) / ChunkSlots);
  const std::uint64_t WakeBacklog = std::min<std::uint64_t>(WakeTaken, Window);
  // Items the producer publishes at once; one unless PublishInBatches.
  std::uint64_t Batch = 1;
  const Mapper* Map = nullptr;

  std::mutex Lock;
  std::condition_variable WorkAvailable, SpaceAvailable, ResultReady, StartsDone;
  std::uint64_t Produced = 0, Taken = 0, Delivered = 0;
  Clock::time_point LastTake;  // of the last items taken
  // The producer's own: its last sight of Delivered, the items it has put
  // in their slots, and of them the ones it last published (Produced, the
  // ones published, may be more).
  std::uint64_t DeliveredSeen = 0, Written = 0, PublishedSeen = 0;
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
  // Written, for the calling thread to publish, on a line of its own: the
  // producer stores it for every item.
  alignas(64) std::atomic<std::uint64_t> WrittenShared{0};
  // Set while the calling thread sleeps: the producer then publishes each
  // item at once.
  alignas(64) std::atomic<bool> ConsumerAsleep{false};
  std::exception_ptr ProducerFailure;
  // The workers started so far, under Lock; the last members, so that they
  // end (Abandon has told them) before the state they use.
  std::vector<std::jthread> Workers;
  std::jthread ProducerThread;
};

}  // namespace quillon::tool

#endif  // QUILLON_TOOL_SUPPORT_ORDERED_MAP_H_
