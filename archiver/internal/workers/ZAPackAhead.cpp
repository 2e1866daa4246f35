// The pack-ahead workers (see ZAPackAhead.h).
#include "archiver/internal/workers/ZAPackAhead.h"

#include <algorithm>
#include <new>

#include "archiver/internal/codec/ZACompressor.h"
#include "platform/FileSystem.h"

namespace {

// Bounds on what is made ahead.  Per thread, so that every worker has work while
// the caller writes: chunks of large items made and not yet taken (a deflated
// chunk is at most a little more than its plain size), and large items planned
// (each holding its source open, so the count also bounds the open files).
constexpr int64_t ChunksPerThread = 16;
constexpr int64_t BytesPerThread = 3 * 512 * 1024;
constexpr size_t ItemsPerThread = 16;
constexpr size_t MaxPlannedItems = 256;
// The files the process may hold open are shared: at most a quarter of them held by
// the engine, half of that by the workers and half by the large items planned, the
// rest left to the program around the archiver.  (A source that cannot be opened
// all the same, by a worker, is opened again by the caller when it comes to it.)
constexpr int64_t OpenFileShare = 8;

size_t OpenFilesForEach() {
  return static_cast<size_t>(std::max<int64_t>(1, platform::OpenFileLimit() / OpenFileShare));
}

// A batch of small items closes at this many items or this many bytes (as the
// search found them), whichever comes first: enough work that its hand-over is
// lost in it, little enough that the caller soon has the first items.
constexpr size_t ItemsPerBatch = 64;
constexpr int64_t BatchBytes = 1024 * 1024;
// Batches out per thread: one being made, one made and being written.
constexpr int64_t BatchesPerThread = 2;
// What one batch may make in memory: a source that has grown past this since the
// search (a log being written) is left to the caller, who reads it chunk by chunk.
constexpr int64_t MaxBatchBytes = 2 * BatchBytes;

enum class TSlotState : uint8_t { Waiting, Running, Done, Taken };

// Runs Work, keeping what it throws in Error: a failure of the item, raised on the
// caller's thread when it comes to it.  Memory running short is no failure of the
// item and passes on: the worker gives its task back to the caller.
template <class TWork>
bool KeepFailure(std::exception_ptr& Error, TWork Work) {
  try {
    Work();
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    Error = std::current_exception();
    return false;
  }
}

}  // namespace

struct TZAPackedFeed::TItem {
  struct TSlot {
    TSlotState State = TSlotState::Waiting;
    TZAPackedChunk Chunk;
    std::exception_ptr Error;
    bool Redo = false;  // its worker ran short of memory: the caller makes it
  };

  TZAPackRecipe Recipe;
  int64_t Sequence = 0;
  std::unique_ptr<TStream> Source;
  std::exception_ptr OpenFailure;
  // One read at a time from the source: a read is a seek and a read.
  std::mutex SourceMutex;
  std::vector<TSlot> Slots;
  int64_t NextToHand = 0;
  bool Dropped = false;
  bool NeedsCipher = false;
  TSlotState CipherState = TSlotState::Waiting;
  TZAPreparedCipher Cipher;
  std::exception_ptr CipherError;
  bool CipherRedo = false;  // its worker ran short of memory: the caller prepares it

  // A small item, made whole in its batch.
  bool Small = false;
  std::string SourceName;
  std::string SourceBase;
  std::shared_ptr<TZAPackAhead::TBatch> Batch;
  bool Made = false;  // its worker is done with it and has closed its source (under FMutex)
  bool Deferred = false;  // found too large: Source is open for the caller to read
  bool OpenLater = false;  // its worker could not open it: the caller tries again
  bool Unchanged = false;
  int64_t NowSize = 0;
  std::exception_ptr CheckError;  // what the check of its end (SourceUnchanged) threw
};

struct TZAPackAhead::TBatch {
  // Raw: the items live in FItems until the caller lets them go, which it does
  // only once they are made.
  std::vector<TItem*> Items;
  int64_t Sequence = 0;  // of its first item
  int64_t Bytes = 0;     // as the search found them
  size_t Left = 0;       // items the caller has not let go (the caller's count)
};

struct TZAPackAhead::TTask {
  std::shared_ptr<TItem> Item;
  int64_t Chunk = -1;  // -1: the item's cipher
  std::shared_ptr<TBatch> Batch;  // or a batch of small items
};

// ------------------------------------------------------------------ TZAPackedFeed

TZAPackedFeed::TZAPackedFeed(TZAPackAhead& Owner, std::shared_ptr<TItem> Item)
    : FOwner(Owner), FItem(std::move(Item)) {
  if (FItem->Deferred) FOwnRead = std::make_unique<TZAReadingFeed>(*FItem->Source, FItem->Recipe, &Owner.FCallerTools);
}

TZAPackedFeed::~TZAPackedFeed() {
  FOwnRead.reset();
  FOwner.Drop(*FItem);
}

std::exception_ptr TZAPackedFeed::OpenFailure() const { return FItem->OpenFailure; }

const TZAPackRecipe& TZAPackedFeed::Recipe() const { return FItem->Recipe; }

TZAPreparedCipher TZAPackedFeed::PrepareCipher() {
  if (FOwnRead) return FOwnRead->PrepareCipher();
  std::unique_lock<std::mutex> lock(FOwner.FMutex, std::defer_lock);
  // A small item is made whole before it is taken, and no worker touches it after.
  if (!FItem->Small) {
    lock.lock();
    FOwner.WaitFor(lock, *FItem, [&] { return FItem->CipherState == TSlotState::Done; });
  }
  FItem->CipherState = TSlotState::Taken;
  if (FItem->CipherRedo) return FOwner.MakeCipher(*FItem);
  if (FItem->CipherError) std::rethrow_exception(FItem->CipherError);
  return std::move(FItem->Cipher);
}

TZAPackedChunk& TZAPackedFeed::Next() {
  if (FOwnRead) return FOwnRead->Next();
  std::exception_ptr error;
  bool redo = false;
  {
    std::unique_lock<std::mutex> lock(FOwner.FMutex, std::defer_lock);
    TItem::TSlot& slot = FItem->Slots.at(static_cast<size_t>(FNext));
    if (!FItem->Small) {
      lock.lock();
      FOwner.WaitFor(lock, *FItem, [&] { return slot.State == TSlotState::Done; });
    }
    FChunk = std::move(slot.Chunk);
    slot.Chunk = TZAPackedChunk{};
    slot.State = TSlotState::Taken;
    error = slot.Error;
    redo = slot.Redo;
    // A small item's room is its batch's, free again when the batch is let go.
    if (!FItem->Small) FOwner.FreeRoom(FItem->Recipe.ChunkLength(FNext));
  }
  if (!FItem->Small) FOwner.FWork.notify_all();
  const int64_t index = FNext++;
  if (redo) FOwner.MakeChunk(*FItem, index, FOwner.FCallerTools, FChunk);
  if (error) std::rethrow_exception(error);
  return FChunk;
}

bool TZAPackedFeed::SourceUnchanged(int64_t& NowSize) {
  if (FOwnRead) return FOwnRead->SourceUnchanged(NowSize);
  if (FItem->Small) {
    if (FItem->CheckError) std::rethrow_exception(FItem->CheckError);
    NowSize = FItem->NowSize;
    return FItem->Unchanged;
  }
  std::lock_guard<std::mutex> lock(FItem->SourceMutex);
  return SourceStillHolds(*FItem->Source, FItem->Recipe.Size, NowSize);
}

// ------------------------------------------------------------------ TZAPackAhead

TZAPackAhead::TZAPackAhead(int Threads, TPlanner Planner, TOpener Opener, TZAWorkerThreads::TStarter Starter)
    : FPlanner(std::move(Planner)),
      FOpener(std::move(Opener)),
      FMaxWorkers(std::min(static_cast<size_t>(Threads), OpenFilesForEach())),
      FMaxItems(std::min({MaxPlannedItems, ItemsPerThread * static_cast<size_t>(Threads), OpenFilesForEach()})),
      FMaxSmallItems(ItemsPerBatch * static_cast<size_t>(BatchesPerThread * Threads + 1)),
      FMaxChunks(ChunksPerThread * Threads),
      FMaxBytes(BytesPerThread * Threads),
      FMaxBatches(BatchesPerThread * Threads),
      FWorkers(std::move(Starter)) {
  StartWorker();
}

TZAPackAhead::~TZAPackAhead() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWork.notify_all();
  FWorkers.JoinAll();
}

bool TZAPackAhead::StartWorker() {
  if (FWorkers.Count() >= FMaxWorkers) return false;
  // Idle from its start, until it takes a task: counted before it can take one.
  {
    std::lock_guard<std::mutex> lock(FMutex);
    if (FMemoryShort) return false;
    ++FIdle;
    ++FRunning;
  }
  if (FWorkers.Start([this] { WorkerLoop(); })) return true;
  std::lock_guard<std::mutex> lock(FMutex);
  --FIdle;
  --FRunning;
  return false;
}

void TZAPackAhead::Grow() {
  int64_t wanted = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    // Every task waiting a worker of its own: a chunk, a cipher, a batch.
    int64_t waiting = static_cast<int64_t>(FBatches.size());
    for (const std::shared_ptr<TItem>& item : FLarge) {
      waiting += static_cast<int64_t>(item->Slots.size()) - item->NextToHand;
      if (item->NeedsCipher && item->CipherState == TSlotState::Waiting) ++waiting;
    }
    wanted = waiting - FIdle;
  }
  for (; wanted > 0 && StartWorker(); --wanted) {
  }
}

std::unique_ptr<TZAPackedFeed> TZAPackAhead::Take() {
  PlanAhead();
  if (FTaken >= FItems.size()) return nullptr;
  const std::shared_ptr<TItem> item = FItems[FTaken++];
  if (item->Small) {
    // The caller has caught up with the batch still being gathered: it goes now.
    if (item->Batch == FOpenBatch) CloseOpenBatch();
    std::unique_lock<std::mutex> lock(FMutex);
    WaitFor(lock, *item, [&] { return item->Made; });
    lock.unlock();
    if (item->OpenLater) OpenHere(*item);
  }
  return std::unique_ptr<TZAPackedFeed>(new TZAPackedFeed(*this, item));
}

void TZAPackAhead::OpenHere(TItem& Item) {
  try {
    Item.Source = FOpener(Item.SourceBase, Item.SourceName);
  } catch (const EStreamError&) {
    Item.OpenFailure = std::current_exception();
    return;
  }
  Item.Recipe.Size = EffectiveSourceSize(*Item.Source);
  Item.Deferred = true;
}

void TZAPackAhead::PlanAhead() {
  while (!FPlannerDone && FLargePlanned < FMaxItems && FSmallPlanned < FMaxSmallItems) {
    std::optional<TRequest> request = FPlanner();
    if (!request) {
      FPlannerDone = true;
      if (FOpenBatch) CloseOpenBatch();
      return;
    }
    auto item = std::make_shared<TItem>();
    item->Recipe = std::move(request->Recipe);
    item->Source = std::move(request->Source);
    item->OpenFailure = request->OpenFailure;
    item->Small = request->Small;
    item->SourceName = std::move(request->SourceName);
    item->SourceBase = std::move(request->SourceBase);
    item->Sequence = FSequence++;
    FItems.push_back(item);
    if (item->Small) {
      ++FSmallPlanned;
      AddToOpenBatch(item);
      continue;
    }
    ++FLargePlanned;
    if (!item->OpenFailure) {
      item->Slots.resize(static_cast<size_t>(item->Recipe.ChunkCount()));
      item->NeedsCipher = item->Recipe.Cipher.Encrypted;
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FLarge.push_back(std::move(item));
    }
    Grow();
    FWork.notify_all();
  }
}

void TZAPackAhead::AddToOpenBatch(const std::shared_ptr<TItem>& Item) {
  if (!FOpenBatch) {
    FOpenBatch = std::make_shared<TBatch>();
    FOpenBatch->Sequence = Item->Sequence;
  }
  FOpenBatch->Items.push_back(Item.get());
  FOpenBatch->Bytes += Item->Recipe.Size;
  ++FOpenBatch->Left;
  Item->Batch = FOpenBatch;
  if (FOpenBatch->Items.size() >= ItemsPerBatch || FOpenBatch->Bytes >= BatchBytes) CloseOpenBatch();
}

void TZAPackAhead::CloseOpenBatch() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FBatches.push_back(std::move(FOpenBatch));
  }
  FOpenBatch.reset();
  Grow();
  FWork.notify_one();
}

std::optional<TZAPackAhead::TTask> TZAPackAhead::FindChunkTask(int64_t& Sequence) {
  for (const std::shared_ptr<TItem>& item : FLarge) {
    if (item->Dropped) continue;
    if (item->NeedsCipher && item->CipherState == TSlotState::Waiting) {
      Sequence = item->Sequence;
      return TTask{item, -1, nullptr};
    }
    if (item->NextToHand >= static_cast<int64_t>(item->Slots.size())) continue;
    // Chunks go out in plan order: the one the caller will wait for first is never
    // held back behind later ones, so the bound cannot starve it.
    const int64_t length = item->Recipe.ChunkLength(item->NextToHand);
    if (FChunksOut > 0 && (FChunksOut >= FMaxChunks || FBytesOut + length > FMaxBytes)) return std::nullopt;
    Sequence = item->Sequence;
    return TTask{item, item->NextToHand, nullptr};
  }
  return std::nullopt;
}

std::optional<TZAPackAhead::TTask> TZAPackAhead::FindTask() {
  int64_t chunkSequence = 0;
  std::optional<TTask> task = FindChunkTask(chunkSequence);
  // Batches go out in plan order as well; between a batch and a large item's work,
  // the one planned first.
  const bool batchReady = !FBatches.empty() && FBatchesOut < FMaxBatches;
  if (batchReady && (!task || FBatches.front()->Sequence < chunkSequence)) {
    std::shared_ptr<TBatch> batch = std::move(FBatches.front());
    FBatches.pop_front();
    ++FBatchesOut;
    return TTask{nullptr, -1, std::move(batch)};
  }
  if (!task) return std::nullopt;
  TItem& item = *task->Item;
  if (task->Chunk < 0) {
    item.CipherState = TSlotState::Running;
  } else {
    ++FChunksOut;
    FBytesOut += item.Recipe.ChunkLength(task->Chunk);
    item.Slots[static_cast<size_t>(item.NextToHand)].State = TSlotState::Running;
    ++item.NextToHand;
  }
  return task;
}

void TZAPackAhead::FreeRoom(int64_t Bytes) {
  --FChunksOut;
  FBytesOut -= Bytes;
}

void TZAPackAhead::Drop(TItem& Item) {
  const auto found =
      std::find_if(FItems.begin(), FItems.end(), [&](const std::shared_ptr<TItem>& p) { return p.get() == &Item; });
  if (found != FItems.end()) {
    FItems.erase(found);
    --FTaken;
  }
  if (Item.Small) {
    // Made, so no worker touches it any more.
    --FSmallPlanned;
    Item.Slots.clear();
    const bool batchLetGo = --Item.Batch->Left == 0;
    Item.Batch.reset();
    if (!batchLetGo) return;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      --FBatchesOut;
    }
    FWork.notify_one();
    return;
  }
  --FLargePlanned;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    Item.Dropped = true;
    for (size_t i = 0; i < Item.Slots.size(); ++i) {
      TItem::TSlot& slot = Item.Slots[i];
      if (slot.State != TSlotState::Done) continue;
      slot.State = TSlotState::Taken;
      slot.Chunk = TZAPackedChunk{};
      FreeRoom(Item.Recipe.ChunkLength(static_cast<int64_t>(i)));
    }
    std::erase_if(FLarge, [&](const std::shared_ptr<TItem>& p) { return p.get() == &Item; });
  }
  FWork.notify_all();
}

void TZAPackAhead::WorkerLoop() {
  TZAPackTools tools;
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    std::optional<TTask> task;
    FWork.wait(lock, [&] { return FStop || (task = FindTask()).has_value(); });
    if (FStop) return;
    --FIdle;
    lock.unlock();
    const bool ranShort = !RunTask(*task, tools);
    lock.lock();
    if (ranShort) {
      // As when a worker cannot start: no more of them, and this one ends while
      // another goes on.  The last stays, so that work handed out is always taken.
      FMemoryShort = true;
      if (FRunning > 1) {
        --FRunning;
        return;
      }
    }
    ++FIdle;
  }
}

bool TZAPackAhead::RunTask(TTask& Task, TZAPackTools& Tools) {
  if (Task.Batch) return RunBatch(*Task.Batch, Tools);
  if (Task.Chunk < 0) return RunCipher(*Task.Item);
  return RunChunk(*Task.Item, Task.Chunk, Tools);
}

// A failure here belongs to the item, and the caller raises it when it comes to
// the item, on its own thread; so every exception is kept, none is dropped.
// Memory running short is the worker's, not the item's: its task goes back to the
// caller, who does it on its own thread, and the worker reports it (false).

TZAPreparedCipher TZAPackAhead::MakeCipher(TItem& Item) {
  const TZAPackRecipe& recipe = Item.Recipe;
  std::vector<uint8_t> scratch(static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(recipe.Size, recipe.ChunkSize))));
  std::lock_guard<std::mutex> source(Item.SourceMutex);
  return PrepareCipherFrom(*Item.Source, recipe, scratch);
}

bool TZAPackAhead::RunCipher(TItem& Item) {
  TZAPreparedCipher cipher;
  std::exception_ptr error;
  bool redo = false;
  try {
    KeepFailure(error, [&] { cipher = MakeCipher(Item); });
  } catch (const std::bad_alloc&) {
    redo = true;
  }
  Publish(Item, [&] {
    Item.Cipher = std::move(cipher);
    Item.CipherError = error;
    Item.CipherRedo = redo;
    Item.CipherState = TSlotState::Done;
  });
  return !redo;
}

void TZAPackAhead::MakeChunk(TItem& Item, int64_t Index, TZAPackTools& Tools, TZAPackedChunk& Chunk) {
  const TZAPackRecipe& recipe = Item.Recipe;
  const int64_t offset = recipe.ChunkOffset(Index);
  const int64_t length = recipe.ChunkLength(Index);
  const size_t dict = DictionaryBefore(offset);
  const int64_t want = static_cast<int64_t>(dict) + length;
  const bool last = Index + 1 == recipe.ChunkCount();
  uint8_t* buffer = Tools.Room(want);
  int64_t got = 0;
  {
    std::lock_guard<std::mutex> source(Item.SourceMutex);
    Item.Source->SetPosition(offset - static_cast<int64_t>(dict));
    got = ReadFully(*Item.Source, buffer, want);
    // The byte past the last chunk is asked for here, as on the caller's road,
    // so that a failure to read it is this chunk's.  Whether the source still
    // ends there the caller looks at again after its last write: the chunks
    // were read before its events, and a change meanwhile must not slip by.
    if (got == want && last) static_cast<void>(SourceEndsHere(*Item.Source));
  }
  if (got < want) {
    Chunk = TZAPackedChunk{};
    Chunk.PlainCount = std::max<int64_t>(0, got - static_cast<int64_t>(dict));
  } else {
    PackChunk(recipe, Tools.DeflaterFor(recipe), buffer + dict, static_cast<size_t>(length), dict, last, Chunk);
  }
}

bool TZAPackAhead::RunChunk(TItem& Item, int64_t Index, TZAPackTools& Tools) {
  const int64_t length = Item.Recipe.ChunkLength(Index);
  TZAPackedChunk chunk;
  std::exception_ptr error;
  bool redo = false;
  try {
    KeepFailure(error, [&] { MakeChunk(Item, Index, Tools, chunk); });
  } catch (const std::bad_alloc&) {
    redo = true;
  }
  bool dropped = false;
  Publish(Item, [&] {
    TItem::TSlot& slot = Item.Slots[static_cast<size_t>(Index)];
    dropped = Item.Dropped;
    if (dropped) {
      slot.State = TSlotState::Taken;
      FreeRoom(length);
      return;
    }
    slot.Chunk = std::move(chunk);
    slot.Error = error;
    slot.Redo = redo;
    slot.State = TSlotState::Done;
  });
  if (dropped) FWork.notify_all();
  return !redo;
}

bool TZAPackAhead::RunBatch(TBatch& Batch, TZAPackTools& Tools) {
  int64_t made = 0;
  bool ranShort = false;
  for (TItem* item : Batch.Items) {
    if (FStop) return !ranShort;
    // Once memory ran short, the rest of the batch is left to the caller too.
    if (!ranShort) {
      try {
        KeepFailure(item->OpenFailure, [&] { MakeSmallItem(*item, made, Tools); });
      } catch (const std::bad_alloc&) {
        ranShort = true;
      }
    }
    if (ranShort) GiveBackSmallItem(*item);
    // What no chunk holds (a source's size query) fails the item as its opening
    // would, raised on the caller's thread: never on this one.
    if (item->OpenFailure) item->Slots.clear();
    for (TItem::TSlot& slot : item->Slots) slot.State = TSlotState::Done;
    if (item->Recipe.Cipher.Encrypted) item->CipherState = TSlotState::Done;
    // From here on the item is the caller's, who reads it without the lock.
    Publish(*item, [&] { item->Made = true; });
  }
  return !ranShort;
}

void TZAPackAhead::GiveBackSmallItem(TItem& Item) {
  Item.Source.reset();
  Item.Slots.clear();
  Item.Deferred = false;
  Item.OpenFailure = nullptr;
  Item.Cipher = TZAPreparedCipher{};
  Item.CipherError = nullptr;
  Item.CheckError = nullptr;
  Item.OpenLater = true;
}

void TZAPackAhead::MakeSmallItem(TItem& Item, int64_t& MadeBytes, TZAPackTools& Tools) {
  std::unique_ptr<TStream> source;
  try {
    source = FOpener(Item.SourceBase, Item.SourceName);
  } catch (...) {
    // Tried again by the caller when it comes to the item, with the items before it
    // closed: every descriptor may be taken just now, by the other workers or by
    // the program around the archiver.
    Item.OpenLater = true;
    return;
  }
  TZAPackRecipe& recipe = Item.Recipe;
  recipe.Size = EffectiveSourceSize(*source);
  if (MadeBytes + recipe.Size > MaxBatchBytes) {
    Item.Source = std::move(source);
    Item.Deferred = true;
    return;
  }
  MadeBytes += recipe.Size;

  // Read and made here as the caller's thread would: a failure or a short read
  // belongs to the chunk it hit, and the caller stops there.
  TZAReadingFeed feed(*source, recipe, &Tools);
  if (recipe.Cipher.Encrypted && !KeepFailure(Item.CipherError, [&] { Item.Cipher = feed.PrepareCipher(); })) return;
  Item.Slots.resize(static_cast<size_t>(recipe.ChunkCount()));
  for (int64_t i = 0; i < recipe.ChunkCount(); ++i) {
    TItem::TSlot& slot = Item.Slots[static_cast<size_t>(i)];
    if (!KeepFailure(slot.Error, [&] { slot.Chunk = std::move(feed.Next()); })) return;
    if (slot.Chunk.PlainCount < recipe.ChunkLength(i)) break;
  }
  KeepFailure(Item.CheckError, [&] { Item.Unchanged = feed.SourceUnchanged(Item.NowSize); });
}
