// TZAPackAhead: the data work of a commit's new items, done ahead on worker
// threads while the caller's thread writes the archive.
//
// The caller plans the items in directory order (a planner it hands in opens each
// source and fixes its recipe, on the caller's thread, so the file system sees the
// same opens in the same order as on one thread) and takes them back in the same
// order, one TZAPackedFeed per item.  The workers read each source at the chunk's
// offset (with the 32 KiB before it, its dictionary), run the CRC-32 and deflate
// it with PackChunk, and for an encrypted item set up its cipher (the AES key
// derivation, the traditional cipher's CRC pass); everything else - events,
// encryption of the stored bytes, writes, checks, failures - stays with the
// caller, which sees the same chunks one thread would have made.
//
// Memory is bounded whatever the sizes and counts: chunks are handed out in plan
// order and only while the chunks made and not yet taken stay under a fixed
// number and size; the number of planned items (and so of open sources) is fixed
// too.  Destroying the object (a cancel, an abort, an exception) stops the
// workers after the chunk each is on and waits for them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "archiver/internal/codec/ZAChunkFeed.h"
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
};

class TZAPackAhead {
 public:
  // One item's data work as the caller plans it.
  struct TRequest {
    std::unique_ptr<TStream> Source;  // opened on the caller's thread
    std::exception_ptr OpenFailure;   // or why it could not be
    TZAPackRecipe Recipe;
  };
  // The next item's request in directory order, or nothing when there are no more.
  // Called on the caller's thread only (inside the constructor and Take).
  using TPlanner = std::function<std::optional<TRequest>()>;

  // Starts Threads workers (2 or more).
  TZAPackAhead(int Threads, TPlanner Planner);
  ~TZAPackAhead();
  TZAPackAhead(const TZAPackAhead&) = delete;
  TZAPackAhead& operator=(const TZAPackAhead&) = delete;

  // The next planned item, in plan order; nullptr when the planner has no more.
  // The caller keeps it while it writes the item and lets it go before the next.
  std::unique_ptr<TZAPackedFeed> Take();

 private:
  friend class TZAPackedFeed;
  using TItem = TZAPackedFeed::TItem;
  struct TTask;

  void PlanAhead();
  void WorkerLoop();
  // A task to run now, or nothing; FMutex held.
  std::optional<TTask> FindTask();
  void RunTask(TTask& Task, std::unique_ptr<TZAChunkDeflater>& Deflater, std::vector<uint8_t>& Buffer);
  // The caller took (or dropped) chunk Index of Item: its room is free again.  FMutex held.
  void FreeRoom(int64_t Bytes);
  void Drop(TItem& Item);

  TPlanner FPlanner;
  bool FPlannerDone = false;
  const size_t FMaxItems;
  const int64_t FMaxChunks;
  const int64_t FMaxBytes;

  std::mutex FMutex;
  std::condition_variable FWork;   // workers wait here for a task
  std::condition_variable FDone;   // the caller waits here for a result
  std::deque<std::shared_ptr<TItem>> FItems;  // planned and not yet let go, in order
  size_t FTaken = 0;                          // of FItems, how many the caller took
  int64_t FChunksOut = 0;                     // handed out and not yet taken back
  int64_t FBytesOut = 0;
  bool FStop = false;
  std::vector<std::thread> FWorkers;
};
