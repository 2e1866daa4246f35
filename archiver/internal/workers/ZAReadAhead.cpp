// The read-ahead workers (see ZAReadAhead.h).
#include "archiver/internal/workers/ZAReadAhead.h"

#include <algorithm>
#include <memory>

#include "archiver/internal/codec/ZAItemData.h"
#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "archiver/internal/format/ZARecords.h"
#include "platform/Streams.h"

namespace {

// A task: consecutive jobs up to this many stored bytes or TRun's size of them.
constexpr uint64_t kBatchBytes = 0x100000;
// Jobs in flight per worker, and at most: each extraction job holds its file open.
constexpr size_t kJobsPerThread = 48;
constexpr size_t kMaxJobsInFlight = 384;

// A read-only stream over the archive at a moving offset, through positioned reads:
// the cipher code reads its start and end blocks from a stream.
class TReadAtStream : public TStream {
 public:
  TReadAtStream(TZAArchiveReader& Archive, int64_t Position) : FArchive(Archive), FPosition(Position) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = FArchive.ReadAt(FPosition, Buffer, Count);
    FPosition += std::max<int64_t>(n, 0);
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("The archive is read here"); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    const int64_t base = Origin == TSeekOrigin::soCurrent ? FPosition : Origin == TSeekOrigin::soEnd ? Size() : 0;
    if (Offset < 0 && base < -Offset) throw EStreamError("Invalid stream seek");
    FPosition = base + Offset;
    return FPosition;
  }
  int64_t Size() const override { return FArchive.Size(); }
  void SetSize(int64_t) override { throw EStreamError("The archive is read here"); }

 private:
  TZAArchiveReader& FArchive;
  int64_t FPosition;
};

// One item's reading, in the steps of the one-thread road: positioned reads of the
// archive from the item's data on, the progress points kept for the caller.
class TItemReader : public TZAItemDataRoad {
 public:
  TItemReader(TZAArchiveReader& Archive, const TZAReadJob& Job, const std::atomic<bool>* Stop,
              TZAReadBuffers& Buffers, std::vector<uint64_t>& Steps, bool Buffered)
      : FArchive(Archive), FJob(Job), FStop(Stop), FBuffers(Buffers), FSteps(Steps), FBuffered(Buffered) {}

  bool Read() {
    int64_t offset = FJob.DataOffset;
    uint64_t stored = FJob.StoredSize;
    if (!OpenCipher(offset, stored)) return false;
    FOffset = offset;
    TZAItemSum sum;
    if (ReadItemChunks(*this, FJob.Method, stored, FJob.Size, FDecipher, FBuffers, sum) != TZAItemDataEnd::Whole)
      return false;
    static const TDirItem kAnyItem{};
    TReadAtStream end(FArchive, offset + static_cast<int64_t>(stored));
    return ItemDataChecksOut(sum, FJob.Size, FDecipher, end, kAnyItem, FJob.Crc, FJob.Cipher.AesCarriesCrc,
                             FJob.MustFill);
  }

  bool ReadChunk(uint8_t* Buffer, uint64_t Count) override {
    if (FStop != nullptr && FStop->load(std::memory_order_relaxed)) return false;
    const auto count = static_cast<int64_t>(Count);
    if (FBuffered) FArchive.SetPosition(FOffset);
    const bool whole = (FBuffered ? FArchive.Read(Buffer, count) : FArchive.ReadAt(FOffset, Buffer, count)) == count;
    FOffset += count;
    return whole;
  }
  bool Step(uint64_t Point) override {
    FSteps.push_back(Point);
    return true;
  }
  bool Write(const uint8_t* Data, size_t Count) override {
    return FJob.Out == nullptr || FJob.Out->Write(Data, static_cast<int64_t>(Count)) == static_cast<int64_t>(Count);
  }

 private:
  // Checks the password against the encryption header and leaves Offset and Stored
  // on the encrypted data alone.
  bool OpenCipher(int64_t& Offset, uint64_t& Stored) {
    const TZAReadCipher& cipher = FJob.Cipher;
    if (cipher.Kind == TZAReadCipher::TKind::None) return true;
    if (cipher.Kind == TZAReadCipher::TKind::Classic) {
      if (cipher.Password.empty() || Stored < static_cast<uint64_t>(ClassicHeaderSize)) return false;
      TZAClassicHeader header{};
      if (FArchive.ReadAt(Offset, header.data(), ClassicHeaderSize) != ClassicHeaderSize) return false;
      const TZAClassicHeader plain = ClassicDecryptHeader(cipher.Password, FDecipher.ClassicKeys, header);
      if (plain[ClassicHeaderSize - 1] != ClassicCheckByte(cipher.LocalCrc, cipher.LocalTime, cipher.LocalFlags))
        return false;
      FDecipher.Classic = true;
      Offset += ClassicHeaderSize;
      Stored -= ClassicHeaderSize;
      return true;
    }
    static const TDirItem kAnyItem{};
    FDecipher.Aes = TAESCryptoTransform::CreateAESEncryption(cipher.AesKeyBits, AesVendorVersion2, FJob.Method);
    TZACryptoTransform& aes = *FDecipher.Aes;
    aes.Initialize(TCryptoTransformMode::Decryption, kAnyItem);
    aes.GenerateKey(cipher.Password);
    const auto head = static_cast<uint64_t>(aes.GetFileStorageStartBlockSize());
    const auto tail = static_cast<uint64_t>(aes.GetFileStorageEndBlockSize());
    if (Stored < head + tail) return false;
    TReadAtStream at(FArchive, Offset);
    aes.LoadFileStorageStartBlock(at, 0);
    if (!aes.CheckPassword(cipher.Password, kAnyItem)) return false;
    Offset += static_cast<int64_t>(head);
    Stored -= head + tail;
    return true;
  }

  TZAArchiveReader& FArchive;
  const TZAReadJob& FJob;
  const std::atomic<bool>* FStop;
  TZAReadBuffers& FBuffers;
  std::vector<uint64_t>& FSteps;
  const bool FBuffered;  // through the reader's own buffer, on the caller's thread
  TZAItemDecipher FDecipher;
  int64_t FOffset = 0;
};

TZAReadResult ReadWithBuffers(TZAArchiveReader& Archive, const TZAReadJob& Job, const std::atomic<bool>* Stop,
                              TZAReadBuffers& Buffers, bool Buffered = false) {
  try {
    TZAReadResult result;
    result.Passed = TItemReader(Archive, Job, Stop, Buffers, result.Steps, Buffered).Read();
    return result;
  } catch (...) {
    // A stream or cipher failure of one item is that item's failure, and so is
    // memory running out on the way (the one-thread road reads it again and meets
    // the cause itself); the inflater may be left in any state, and is made anew
    // for the next item.
    Buffers.Inflater.reset();
    return TZAReadResult{};
  }
}

}  // namespace

TZAReadResult ReadItemData(TZAArchiveReader& Archive, const TZAReadJob& Job, const std::atomic<bool>* Stop) {
  TZAReadBuffers buffers;
  return ReadWithBuffers(Archive, Job, Stop, buffers);
}

TZAReadResult ReadItemDataHere(TZAArchiveReader& Archive, const TZAReadJob& Job, TZAReadBuffers& Buffers) {
  return ReadWithBuffers(Archive, Job, nullptr, Buffers, true);
}

// ------------------------------------------------------------------ the engine

enum class TSlotState : uint8_t { Waiting, Running, Done };

struct TZAReadAhead::TSlot {
  TZAReadJob Job;
  TZAReadResult Result;
  TSlotState State = TSlotState::Waiting;
};

TZAReadAhead::TZAReadAhead(TZAArchiveReader& Archive, int Threads, size_t MaxInFlight,
                           TZAWorkerThreads::TStarter Starter)
    : FArchive(Archive),
      FThreads(std::max(1, Threads)),
      FMaxInFlight(std::max<size_t>(1, MaxInFlight)),
      FWorkers(std::move(Starter)) {}

TZAReadAhead::TZAReadAhead(TZAArchiveReader& Archive, int Threads)
    : TZAReadAhead(Archive, Threads, std::min(kMaxJobsInFlight, kJobsPerThread * static_cast<size_t>(std::max(1, Threads)))) {}

TZAReadAhead::~TZAReadAhead() { Stop(); }

void TZAReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWork.notify_all();
  FWorkers.JoinAll();
}

bool TZAReadAhead::HasRoom() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSlots.size() < FMaxInFlight;
}

size_t TZAReadAhead::Pending() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSlots.size();
}

void TZAReadAhead::Submit(TZAReadJob Job) {
  SubmitQuietly(std::move(Job));
  Wake();
}

void TZAReadAhead::SubmitQuietly(TZAReadJob Job) {
  std::lock_guard<std::mutex> lock(FMutex);
  FSlots.push_back(TSlot{std::move(Job), {}, TSlotState::Waiting});
}

void TZAReadAhead::Wake() {
  Grow();
  FWork.notify_all();
}

void TZAReadAhead::Grow() {
  size_t wanted = 0;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    const size_t waiting = FSlots.size() - FNextToRun;
    wanted = waiting > FIdle ? waiting - FIdle : 0;
  }
  // The workers start with the first job: a batch whose items are all read on the
  // caller's thread runs as one thread does, with no thread beside it; and a run of
  // three jobs never has more than three.
  for (; wanted > 0 && FWorkers.Count() < static_cast<size_t>(FThreads); --wanted) {
    // Idle from its start, until it takes a run: counted before it can take one.
    {
      std::lock_guard<std::mutex> lock(FMutex);
      ++FIdle;
    }
    if (FWorkers.Start([this] { WorkerLoop(); })) continue;
    std::lock_guard<std::mutex> lock(FMutex);
    --FIdle;
    break;
  }
}

bool TZAReadAhead::HalfEmpty() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSlots.size() * 2 <= FMaxInFlight;
}

TZAReadResult TZAReadAhead::Take() {
  if (FWorkers.Count() == 0) Grow();
  std::unique_lock<std::mutex> lock(FMutex);
  TSlot& front = FSlots.front();
  if (FWorkers.Count() == 0 && front.State == TSlotState::Waiting && !FStop) {
    // No worker could be started: the caller reads its jobs itself, in order.
    front.State = TSlotState::Running;
    ++FNextToRun;
    lock.unlock();
    TZAReadBuffers buffers;
    RunJob(front, buffers);
    lock.lock();
    front.State = TSlotState::Done;
  }
  FDone.wait(lock, [&] { return front.State == TSlotState::Done || (FStop && front.State == TSlotState::Waiting); });
  TZAReadResult result = std::move(front.Result);
  if (front.State != TSlotState::Done) result = TZAReadResult{};
  FSlots.pop_front();
  // No worker waits for a taken job: the jobs waiting to run are as many as before.
  if (FNextToRun > 0) --FNextToRun;
  return result;
}

size_t TZAReadAhead::NextRun(TRun& Run) {
  size_t count = 0;
  const size_t waiting = FSlots.size() - FNextToRun;
  // Enough runs for every worker when few jobs wait; a run of small ones otherwise.
  const size_t share = std::max<size_t>(1, (waiting + static_cast<size_t>(FThreads) - 1) / static_cast<size_t>(FThreads));
  uint64_t bytes = 0;
  while (FNextToRun < FSlots.size() && count < std::min(Run.size(), share) && (count == 0 || bytes < kBatchBytes)) {
    TSlot& slot = FSlots[FNextToRun++];
    slot.State = TSlotState::Running;
    bytes += slot.Job.StoredSize;
    Run[count++] = &slot;
  }
  return count;
}

void TZAReadAhead::RunJob(TSlot& Slot, TZAReadBuffers& Buffers) {
  Slot.Result = ReadWithBuffers(FArchive, Slot.Job, &FStop, Buffers);
  if (Slot.Result.Passed && Slot.Job.Done != nullptr) Slot.Job.Done->Passed();
}

void TZAReadAhead::WorkerLoop() {
  // Nothing here allocates outside a job, whose failures are its own: the loop
  // cannot throw, and every run it takes is handed back done.
  TZAReadBuffers buffers;
  TRun run{};
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FWork.wait(lock, [&] { return FStop || FNextToRun < FSlots.size(); });
    if (FStop) return;
    const size_t count = NextRun(run);
    --FIdle;
    lock.unlock();
    // Slots stay where they are while they run: the caller takes only finished ones,
    // and a deque keeps its elements in place as it grows at the back.
    for (size_t i = 0; i < count; ++i) RunJob(*run[i], buffers);
    lock.lock();
    ++FIdle;
    for (size_t i = 0; i < count; ++i) run[i]->State = TSlotState::Done;
    FDone.notify_all();
  }
}
