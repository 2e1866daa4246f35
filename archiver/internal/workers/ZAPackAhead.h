// TZAPackAhead: the data work of a commit's new items, done ahead on worker
// threads while the caller's thread writes the archive.
//
// The caller plans the items in directory order and takes them back in the same
// order, one TZAPackedFeed per item; everything but the data work - events,
// encryption of the stored bytes, writes, checks, failures - stays with the
// caller, which sees the same chunks one thread would have made.  Items come in
// two kinds:
//
//  - A large item is opened by the planner on the caller's thread.  Workers read
//    it chunk by chunk at the chunk's offset (with the 32 KiB before it, its
//    dictionary), run the CRC-32 and deflate each with PackChunk, ask for one
//    byte past the last chunk as the caller's road does, and for an encrypted
//    item set up its cipher (the AES key derivation, the traditional cipher's CRC
//    pass).
//  - A small item is made whole by one worker: gathered with the small items
//    planned after it into a batch (tens of files, about a megabyte), it is opened
//    by the worker that took the batch and read, checked, enciphered and deflated
//    chunk by chunk through the caller's own road (TZAReadingFeed), and its source
//    is closed before the worker moves on.  One its worker could not open is
//    opened again by the caller when it takes it, and read there.  Handing work
//    out costs a lock and a wake-up; a batch pays that once for many files.  Each
//    item goes back under the lock, which is short and seldom contended, and the
//    caller is woken only when it waits for that item.  One found larger when
//    opened than a batch may hold is left open and read by the caller itself, as
//    on one thread.
//
// Workers start as work is handed out, never more than the tasks waiting for them
// nor than Threads, nor than a share of the files the process may hold open (each
// worker holds one source open at a time, the planned large items one each).  A
// worker the system cannot start is done without; Started tells whether any did.
//
// Memory is bounded whatever the sizes and counts: chunks of large items are handed
// out in plan order and only while the chunks made and not yet taken stay under a
// fixed number and size; batches go out in plan order too, a fixed number at a
// time; the number of planned items (and so of open sources) is fixed.  Destroying
// the object (a cancel, an abort, an exception) stops the workers after the chunk
// or the small item each is on and waits for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archiver/internal/codec/ZAChunkFeed.h"
#include "archiver/internal/support/ZAWorkerThreads.h"
#include "platform/Streams.h"

class TZAPackAhead;

// One planned item as the caller takes it back.
class TZAPackedFeed : public TZAChunkFeed {
 public:
  ~TZAPackedFeed() override;
  TZAPackedFeed(const TZAPackedFeed&) = delete;
  TZAPackedFeed& operator=(const TZAPackedFeed&) = delete;

  // Why the source could not be opened (null when it was).
  std::exception_ptr OpenFailure() const;
  const TZAPackRecipe& Recipe() const override;
  TZAPreparedCipher PrepareCipher() override;
  TZAPackedChunk& Next() override;
  bool SourceUnchanged(int64_t& NowSize) override;

 private:
  friend class TZAPackAhead;
  struct TItem;
  TZAPackedFeed(TZAPackAhead& Owner, std::shared_ptr<TItem> Item);

  TZAPackAhead& FOwner;
  std::shared_ptr<TItem> FItem;
  int64_t FNext = 0;
  TZAPackedChunk FChunk;
  // A small item found too large for a batch: read here, on the caller's thread.
  std::unique_ptr<TZAReadingFeed> FOwnRead;
};

class TZAPackAhead {
 public:
  // One item's data work as the caller plans it.
  struct TRequest {
    // A large item: opened on the caller's thread (or why it could not be).
    std::unique_ptr<TStream> Source;
    std::exception_ptr OpenFailure;
    // A small item: the name a worker opens through the opener, and the folder
    // below which it was found (empty: the name as it stands).
    std::string SourceName;
    std::string SourceBase;
    bool Small = false;
    // For a small item its Size is the size the search found, until it is opened.
    TZAPackRecipe Recipe;
  };
  // The next item's request in directory order, or nothing when there are no more.
  // Called on the caller's thread only (inside the constructor and Take).
  using TPlanner = std::function<std::optional<TRequest>()>;
  // Opens a small item's source; called on worker threads, several at once.
  // Throws EStreamError when it cannot.
  using TOpener = std::function<std::unique_ptr<TStream>(const std::string& Base, const std::string& Name)>;

  // Up to Threads workers (2 or more), the first started here (through Starter
  // when given).
  TZAPackAhead(int Threads, TPlanner Planner, TOpener Opener, TZAWorkerThreads::TStarter Starter = nullptr);
  ~TZAPackAhead();
  TZAPackAhead(const TZAPackAhead&) = delete;
  TZAPackAhead& operator=(const TZAPackAhead&) = delete;

  // Whether a worker is running: without one the caller packs on its own thread
  // and lets the engine go before its first Take.
  bool Started() const { return FWorkers.Count() > 0; }

  // The next planned item, in plan order; nullptr when the planner has no more.
  // The caller keeps it while it writes the item and lets it go before the next.
  std::unique_ptr<TZAPackedFeed> Take();

 private:
  friend class TZAPackedFeed;
  using TItem = TZAPackedFeed::TItem;
  struct TBatch;
  struct TTask;

  void PlanAhead();
  // Starts workers for the tasks waiting that no idle worker will take.
  void Grow();
  bool StartWorker();
  void AddToOpenBatch(const std::shared_ptr<TItem>& Item);
  // The batch being gathered goes to the queue the workers take from.
  void CloseOpenBatch();
  void WorkerLoop();
  // A task to run now, or nothing; FMutex held.
  std::optional<TTask> FindTask();
  std::optional<TTask> FindChunkTask(int64_t& Sequence);
  // A worker's task; false when memory ran short (the task, or what was left of
  // it, is then the caller's).
  bool RunTask(TTask& Task, TZAPackTools& Tools);
  bool RunChunk(TItem& Item, int64_t Index, TZAPackTools& Tools);
  bool RunCipher(TItem& Item);
  bool RunBatch(TBatch& Batch, TZAPackTools& Tools);
  // Reads and makes chunk Index of a large item into Chunk with Tools, on a worker
  // or on the caller's thread; throws what reading, deflating or memory throws.
  void MakeChunk(TItem& Item, int64_t Index, TZAPackTools& Tools, TZAPackedChunk& Chunk);
  // A large item's cipher (the CRC pass of the traditional one); throws as MakeChunk.
  TZAPreparedCipher MakeCipher(TItem& Item);
  // A small item its worker ran short of memory on goes back, as one it could
  // not open: the caller opens and reads it itself.
  static void GiveBackSmallItem(TItem& Item);
  // Opens a small item its worker could not open, on the caller's thread.
  void OpenHere(TItem& Item);
  // Opens, reads and makes one small item through a reading feed that borrows the
  // worker's tools; MadeBytes counts what its batch holds.
  void MakeSmallItem(TItem& Item, int64_t& MadeBytes, TZAPackTools& Tools);
  // The caller waits until Ready (FMutex held through Lock); only a worker that
  // finishes work on Item wakes it.
  template <class TReady>
  void WaitFor(std::unique_lock<std::mutex>& Lock, TItem& Item, TReady Ready) {
    if (Ready()) return;
    FAwaited = &Item;
    FDone.wait(Lock, Ready);
    FAwaited = nullptr;
  }
  // A worker stores its result for Item (under FMutex) and wakes the caller if it
  // waits for that item.
  template <class TStore>
  void Publish(TItem& Item, TStore Store) {
    bool awaited = false;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      Store();
      awaited = FAwaited == &Item;
    }
    if (awaited) FDone.notify_all();
  }
  // The caller took (or dropped) a chunk of Bytes of a large item: its room is
  // free again.  FMutex held.
  void FreeRoom(int64_t Bytes);
  // The caller lets Item go (on its thread).
  void Drop(TItem& Item);

  TPlanner FPlanner;
  TOpener FOpener;
  const size_t FMaxWorkers;
  bool FPlannerDone = false;
  const size_t FMaxItems;
  const size_t FMaxSmallItems;
  const int64_t FMaxChunks;
  const int64_t FMaxBytes;
  const int64_t FMaxBatches;

  // The caller's own: what it planned and has not let go, in plan order.
  std::deque<std::shared_ptr<TItem>> FItems;
  size_t FTaken = 0;         // of FItems, how many the caller took
  size_t FLargePlanned = 0;  // the large ones of FItems
  size_t FSmallPlanned = 0;  // the small ones of FItems
  int64_t FSequence = 0;     // plan order of the next item
  std::shared_ptr<TBatch> FOpenBatch;  // small items gathered, not yet handed out

  // Shared with the workers, under FMutex.
  std::mutex FMutex;
  std::condition_variable FWork;   // workers wait here for a task
  std::condition_variable FDone;   // the caller waits here for a result
  TItem* FAwaited = nullptr;                     // the item it waits for
  std::deque<std::shared_ptr<TItem>> FLarge;     // the large planned items, in order
  std::deque<std::shared_ptr<TBatch>> FBatches;  // closed, waiting for a worker, in order
  int64_t FBatchesOut = 0;                       // handed out and not yet let go
  int64_t FChunksOut = 0;                        // handed out and not yet taken back
  int64_t FBytesOut = 0;
  int64_t FIdle = 0;                             // workers not running a task
  int64_t FRunning = 0;                          // workers started and not ended
  bool FMemoryShort = false;                     // a worker ran short: no more start
  std::atomic<bool> FStop = false;
  // The caller's thread's, for the items it reads itself (the workers have theirs).
  TZAPackTools FCallerTools;
  // Last: its threads end before the rest of the engine goes.
  TZAWorkerThreads FWorkers;
};
