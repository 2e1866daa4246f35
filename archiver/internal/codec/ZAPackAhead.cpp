// The pack-ahead workers (see ZAPackAhead.h).
#include "archiver/internal/codec/ZAPackAhead.h"

#include <algorithm>

#include "archiver/internal/codec/ZACompressor.h"

namespace {

// Bounds on what is made ahead.  Per thread, so that every worker has work while
// the caller writes: chunks made and not yet taken (a deflated chunk is at most a
// little more than its plain size), and items planned (each holding its source
// open, so the count also bounds the open files).
constexpr int64_t ChunksPerThread = 16;
// With the chunk bound above, a thread's share lets 16 chunks be out at once, but counted in
// bytes: at 4 threads FMaxBytes is 6 MiB, so with 1 MiB chunks only 6 are out however many the
// chunk bound allows.
constexpr int64_t BytesPerThread = 3 * 512 * 1024;
constexpr size_t ItemsPerThread = 16;
// Caps the planned items whatever the thread count: 16 threads give 256, and 32 threads still give
// 256.
constexpr size_t MaxPlannedItems = 256;

// A slot goes Waiting, then Running once FindTask hands it to a worker, Done when the worker
// stores its result, and Taken once the caller or Drop has its result; the item's cipher uses the
// same states.
enum class TSlotState : uint8_t { Waiting, Running, Done, Taken };

}  // namespace

struct TZAPackedFeed::TItem {
  struct TSlot {
    TSlotState State = TSlotState::Waiting;
    TZAPackedChunk Chunk;
    std::exception_ptr Error;
  };

  TZAPackRecipe Recipe;
  // Read by the cipher task and by every chunk task of the item, each holding SourceMutex around
  // its seek and read.
  std::unique_ptr<TStream> Source;
  std::exception_ptr OpenFailure;
  // One read at a time from the source: a read is a seek and a read.
  std::mutex SourceMutex;
  // One per chunk, sized only when the source opened, so an item that failed to open never gets a
  // chunk task.
  std::vector<TSlot> Slots;
  // Index of the next slot to hand to a worker; FindTask hands slots out strictly in order.
  int64_t NextToHand = 0;
  // Set when the caller's feed goes away; FindTask skips the item and RunTask throws away any
  // chunk still being made.
  bool Dropped = false;
  bool NeedsCipher = false;
  TSlotState CipherState = TSlotState::Waiting;
  TZAPreparedCipher Cipher;
  std::exception_ptr CipherError;
};

struct TZAPackAhead::TTask {
  std::shared_ptr<TItem> Item;
  // The shared pointer keeps the item alive for a running task after Drop has erased it from
  // FItems.
  int64_t Chunk = -1;  // -1: the item's cipher
};

// ------------------------------------------------------------------ TZAPackedFeed

TZAPackedFeed::TZAPackedFeed(TZAPackAhead& Owner, std::shared_ptr<TItem> Item)
    : FOwner(Owner), FItem(std::move(Item)) {}

// Releases the item's room and removes it from the planned list, so later items can be planned and
// packed.
TZAPackedFeed::~TZAPackedFeed() { FOwner.Drop(*FItem); }

std::exception_ptr TZAPackedFeed::OpenFailure() const { return FItem->OpenFailure; }

const TZAPackRecipe& TZAPackedFeed::Recipe() const { return FItem->Recipe; }

TZAPreparedCipher TZAPackedFeed::PrepareCipher() {
  std::unique_lock<std::mutex> lock(FOwner.FMutex);
  // Waits on the one FDone condition shared by every slot, so each wake-up checks its own item's
  // state again.
  FOwner.FDone.wait(lock, [&] { return FItem->CipherState == TSlotState::Done; });
  FItem->CipherState = TSlotState::Taken;
  if (FItem->CipherError) std::rethrow_exception(FItem->CipherError);
  return std::move(FItem->Cipher);
}

TZAPackedChunk& TZAPackedFeed::Next() {
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(FOwner.FMutex);
    // FNext counts up from 0, and at() throws when more chunks are asked for than the recipe has.
    TItem::TSlot& slot = FItem->Slots.at(static_cast<size_t>(FNext));
    FOwner.FDone.wait(lock, [&] { return slot.State == TSlotState::Done; });
    FChunk = std::move(slot.Chunk);
    slot.Chunk = TZAPackedChunk{};
    slot.State = TSlotState::Taken;
    error = slot.Error;
    // Room is freed only when the caller takes a chunk, so the bounds count chunks made but not
    // yet taken, not just those being made.
    FOwner.FreeRoom(FItem->Recipe.ChunkLength(FNext));
  }
  // Wakes workers that FindTask held back on the bounds.
  FOwner.FWork.notify_all();
  ++FNext;
  // The error is raised after the lock is released and FNext has moved on, so the next call asks
  // for the next chunk.
  if (error) std::rethrow_exception(error);
  return FChunk;
}

bool TZAPackedFeed::SourceUnchanged(int64_t& NowSize) {
  std::lock_guard<std::mutex> lock(FItem->SourceMutex);
  return SourceStillHolds(*FItem->Source, FItem->Recipe.Size, NowSize);
}

// ------------------------------------------------------------------ TZAPackAhead

TZAPackAhead::TZAPackAhead(int Threads, TPlanner Planner)
    : FPlanner(std::move(Planner)),
      FMaxItems(std::min(MaxPlannedItems, ItemsPerThread * static_cast<size_t>(Threads))),
      FMaxChunks(ChunksPerThread * Threads),
      FMaxBytes(BytesPerThread * Threads) {
  FWorkers.reserve(static_cast<size_t>(Threads));
  for (int i = 0; i < Threads; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
}

TZAPackAhead::~TZAPackAhead() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWork.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
}

std::unique_ptr<TZAPackedFeed> TZAPackAhead::Take() {
  PlanAhead();
  std::lock_guard<std::mutex> lock(FMutex);
  // FTaken is the index of the first untaken item; null means the planner has nothing more.
  if (FTaken >= FItems.size()) return nullptr;
  return std::unique_ptr<TZAPackedFeed>(new TZAPackedFeed(*this, FItems[FTaken++]));
}

void TZAPackAhead::PlanAhead() {
  // Runs the planner on the caller's thread and outside the lock, so workers go on packing while a
  // source is opened.
  while (!FPlannerDone) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      if (FItems.size() >= FMaxItems) return;
    }
    std::optional<TRequest> request = FPlanner();
    if (!request) {
      FPlannerDone = true;
      return;
    }
    auto item = std::make_shared<TItem>();
    item->Recipe = request->Recipe;
    item->Source = std::move(request->Source);
    item->OpenFailure = request->OpenFailure;
    if (!item->OpenFailure) {
      item->Slots.resize(static_cast<size_t>(item->Recipe.ChunkCount()));
      item->NeedsCipher = item->Recipe.Cipher.Encrypted;
    }
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FItems.push_back(std::move(item));
    }
    FWork.notify_one();
  }
}

std::optional<TZAPackAhead::TTask> TZAPackAhead::FindTask() {
  for (const std::shared_ptr<TItem>& item : FItems) {
    if (item->Dropped) continue;
    if (item->NeedsCipher && item->CipherState == TSlotState::Waiting) {
      item->CipherState = TSlotState::Running;
      return TTask{item, -1};
    }
    if (item->NextToHand >= static_cast<int64_t>(item->Slots.size())) continue;
    // Chunks go out in plan order: the one the caller will wait for first is never
    // held back behind later ones, so the bound cannot starve it.
    const int64_t length = item->Recipe.ChunkLength(item->NextToHand);
    // A chunk may always go out when none are out, so one longer than FMaxBytes still runs;
    // otherwise, returning rather than trying later items keeps the room for this one: with
    // FMaxBytes 1.5 MiB and 1 MiB chunks, the second waits until the first is taken.
    if (FChunksOut > 0 && (FChunksOut >= FMaxChunks || FBytesOut + length > FMaxBytes)) return std::nullopt;
    ++FChunksOut;
    FBytesOut += length;
    item->Slots[static_cast<size_t>(item->NextToHand)].State = TSlotState::Running;
    return TTask{item, item->NextToHand++};
  }
  return std::nullopt;
}

void TZAPackAhead::FreeRoom(int64_t Bytes) {
  --FChunksOut;
  FBytesOut -= Bytes;
}

// Only taken items have feeds and sit before FTaken, so erasing one and decrementing FTaken keeps
// it pointing at the first untaken item.
void TZAPackAhead::Drop(TItem& Item) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    Item.Dropped = true;
    for (size_t i = 0; i < Item.Slots.size(); ++i) {
      TItem::TSlot& slot = Item.Slots[i];
      // Running slots free their room in RunTask once it sees Dropped; Waiting ones were never
      // counted; Taken ones were freed already.
      if (slot.State != TSlotState::Done) continue;
      slot.State = TSlotState::Taken;
      slot.Chunk = TZAPackedChunk{};
      FreeRoom(Item.Recipe.ChunkLength(static_cast<int64_t>(i)));
    }
    const auto found = std::find_if(FItems.begin(), FItems.end(),
                                    [&](const std::shared_ptr<TItem>& p) { return p.get() == &Item; });
    if (found != FItems.end()) {
      FItems.erase(found);
      --FTaken;
    }
  }
  FWork.notify_all();
}

void TZAPackAhead::WorkerLoop() {
  // Each worker keeps its deflater (for the level it last used) and read buffer.
  std::unique_ptr<TZAChunkDeflater> deflater;
  std::vector<uint8_t> buffer;
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    std::optional<TTask> task;
    // FindTask runs under the lock inside the predicate and marks what it returns as Running; once
    // FStop is set no task is started.
    FWork.wait(lock, [&] { return FStop || (task = FindTask()).has_value(); });
    if (FStop) return;
    lock.unlock();
    RunTask(*task, deflater, buffer);
    lock.lock();
    // One condition serves all slots and ciphers, so every waiting caller is woken to check its
    // own.
    FDone.notify_all();
  }
}

void TZAPackAhead::RunTask(TTask& Task, std::unique_ptr<TZAChunkDeflater>& Deflater, std::vector<uint8_t>& Buffer) {
  TItem& item = *Task.Item;
  const TZAPackRecipe& recipe = item.Recipe;
  // A failure here belongs to the item, and the caller raises it when it comes to
  // the item, on its own thread; so every exception is kept, none is dropped.
  if (Task.Chunk < 0) {
    TZAPreparedCipher cipher;
    std::exception_ptr error;
    try {
      // Reading ahead of the first stored byte goes through a buffer no larger than one chunk, and
      // at least one byte for an empty source.
      std::vector<uint8_t> scratch(static_cast<size_t>(std::max<int64_t>(1, std::min<int64_t>(recipe.Size, recipe.ChunkSize))));
      std::lock_guard<std::mutex> source(item.SourceMutex);
      cipher = PrepareCipherFrom(*item.Source, recipe, scratch);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(FMutex);
    item.Cipher = std::move(cipher);
    item.CipherError = error;
    item.CipherState = TSlotState::Done;
    return;
  }

  const int64_t offset = recipe.ChunkOffset(Task.Chunk);
  const int64_t length = recipe.ChunkLength(Task.Chunk);
  // The bytes before the chunk are read along with it and passed to PackChunk as dict.
  const size_t dict = DictionaryBefore(offset);
  TZAPackedChunk chunk;
  std::exception_ptr error;
  try {
    const int64_t want = static_cast<int64_t>(dict) + length;
    if (Buffer.size() < static_cast<size_t>(want)) Buffer.resize(static_cast<size_t>(want));
    int64_t got = 0;
    {
      std::lock_guard<std::mutex> source(item.SourceMutex);
      item.Source->SetPosition(offset - static_cast<int64_t>(dict));
      got = ReadFully(*item.Source, Buffer.data(), want);
    }
    if (got < want) {
      // A source that shrank gives a chunk that is not packed, with PlainCount counting only what
      // came of the chunk itself: with dict 32768 and got 32868, PlainCount is 100; got below dict
      // gives 0.
      chunk.PlainCount = std::max<int64_t>(0, got - static_cast<int64_t>(dict));
    } else {
      // The deflater is only remade when the level changes, so a worker reuses it across items.
      if (recipe.Deflated && (!Deflater || Deflater->Level() != recipe.Level))
        Deflater = std::make_unique<TZAChunkDeflater>(recipe.Level);
      const bool last = Task.Chunk + 1 == recipe.ChunkCount();
      PackChunk(recipe, Deflater.get(), Buffer.data() + dict, static_cast<size_t>(length), dict, last, chunk);
    }
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(FMutex);
  TItem::TSlot& slot = item.Slots[static_cast<size_t>(Task.Chunk)];
  // The feed is gone, so the result is dropped, its room given back and held-back workers woken.
  if (item.Dropped) {
    slot.State = TSlotState::Taken;
    FreeRoom(length);
    FWork.notify_all();
    return;
  }
  slot.Chunk = std::move(chunk);
  slot.Error = error;
  slot.State = TSlotState::Done;
}
