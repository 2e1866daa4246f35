// The read-ahead workers (see ZAReadAhead.h).
#include "archiver/internal/codec/ZAReadAhead.h"

#include <algorithm>
#include <memory>

#include <zlib.h>

#include "archiver/internal/codec/ZAInflater.h"
#include "archiver/internal/crypto/ZAAesTransform.h"
#include "archiver/internal/crypto/ZAClassicCipher.h"
#include "archiver/internal/io/ZAArchiveReader.h"
#include "archiver/internal/format/ZARecords.h"
#include "platform/Streams.h"

namespace {

constexpr uint64_t kChunkSize = InflateReadStep;
// A task: consecutive jobs up to this many stored bytes or this many jobs.
constexpr uint64_t kBatchBytes = 0x100000;
constexpr size_t kBatchJobs = 64;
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

// What a reader of items keeps from one item to the next: a chunk of input and an
// inflater, each 1 MiB, which allocated and cleared for every item cost a third of
// a repair's checking time.
struct TZAReadBuffers {
  std::unique_ptr<uint8_t[]> Input;
  size_t InputSize = 0;
  std::unique_ptr<TZAInflater> Inflater;

  uint8_t* InputFor(uint64_t Stored) {
    const auto need = static_cast<size_t>(std::clamp<uint64_t>(Stored, 1, kChunkSize));
    if (InputSize < need) {
      // Not cleared: every byte is read into before it is used.
      Input = std::make_unique_for_overwrite<uint8_t[]>(need);
      InputSize = need;
    }
    return Input.get();
  }
  TZAInflater& InflaterFor(uint64_t Limit) {
    if (!Inflater || !Inflater->FitsItem(Limit, kChunkSize)) {
      Inflater = std::make_unique<TZAInflater>(Limit, kChunkSize);
    } else {
      Inflater->Restart(Limit);
    }
    return *Inflater;
  }
};

// One item's reading, in the steps of the one-thread road.
class TItemReader {
 public:
  TItemReader(TZAArchiveReader& Archive, const TZAReadJob& Job, const std::atomic<bool>* Stop,
              TZAReadBuffers& Buffers)
      : FArchive(Archive), FJob(Job), FStop(Stop), FBuffers(Buffers) {}

  TZAReadResult Run() {
    TZAReadResult result;
    result.Passed = Read(result.Steps);
    return result;
  }

 private:
  bool Stopped() const { return FStop != nullptr && FStop->load(std::memory_order_relaxed); }

  bool Read(std::vector<uint64_t>& Steps) {
    if (FJob.Method != MethodStored && FJob.Method != MethodDeflated) return false;
    int64_t offset = FJob.DataOffset;
    uint64_t stored = FJob.StoredSize;
    if (!OpenCipher(offset, stored)) return false;
    TZAInflater* inflater = nullptr;
    try {
      if (FJob.Method == MethodDeflated) inflater = &FBuffers.InflaterFor(FJob.Size);
    } catch (const std::exception&) {
      return false;
    }
    uint8_t* const input = FBuffers.InputFor(stored);
    uint64_t read = 0;
    while (read < stored) {
      if (Stopped()) return false;
      const uint64_t count = std::min(kChunkSize, stored - read);
      if (FArchive.ReadAt(offset + static_cast<int64_t>(read), input, static_cast<int64_t>(count)) !=
          static_cast<int64_t>(count))
        return false;
      Decrypt(input, count);
      if (!inflater) {
        if (FWritten + count > FJob.Size) return false;
        Steps.push_back(read + count);
        if (!Deliver(input, count)) return false;
      } else {
        const TZAInflater::TStatus status = inflater->Feed(
            input, static_cast<size_t>(count),
            [&](uint64_t totalOut) {
              Steps.push_back(totalOut);
              return true;
            },
            [&](const uint8_t* data, size_t n) { return Deliver(data, n); }, read + count >= stored);
        if (status != TZAInflater::TStatus::NeedInput && status != TZAInflater::TStatus::StreamEnd) return false;
      }
      read += count;
    }
    return Verdict(offset + static_cast<int64_t>(stored));
  }

  // Checks the password against the encryption header and leaves Offset and Stored
  // on the encrypted data alone.
  bool OpenCipher(int64_t& Offset, uint64_t& Stored) {
    const TZAReadCipher& cipher = FJob.Cipher;
    if (cipher.Kind == TZAReadCipher::TKind::None) return true;
    if (cipher.Kind == TZAReadCipher::TKind::Classic) {
      if (cipher.Password.empty() || Stored < static_cast<uint64_t>(ClassicHeaderSize)) return false;
      TZAClassicHeader header{};
      if (FArchive.ReadAt(Offset, header.data(), ClassicHeaderSize) != ClassicHeaderSize) return false;
      const TZAClassicHeader plain = ClassicDecryptHeader(cipher.Password, FClassicKeys, header);
      if (plain[ClassicHeaderSize - 1] != ClassicCheckByte(cipher.LocalCrc, cipher.LocalTime, cipher.LocalFlags))
        return false;
      Offset += ClassicHeaderSize;
      Stored -= ClassicHeaderSize;
      return true;
    }
    static const TDirItem kAnyItem{};
    FAes = TAESCryptoTransform::CreateAESEncryption(cipher.AesKeyBits, AesVendorVersion2, FJob.Method);
    FAes->Initialize(TCryptoTransformMode::Decryption, kAnyItem);
    FAes->GenerateKey(cipher.Password);
    const auto head = static_cast<uint64_t>(FAes->GetFileStorageStartBlockSize());
    const auto tail = static_cast<uint64_t>(FAes->GetFileStorageEndBlockSize());
    if (Stored < head + tail) return false;
    TReadAtStream at(FArchive, Offset);
    FAes->LoadFileStorageStartBlock(at, 0);
    if (!FAes->CheckPassword(cipher.Password, kAnyItem)) return false;
    Offset += static_cast<int64_t>(head);
    Stored -= head + tail;
    return true;
  }

  void Decrypt(uint8_t* Data, uint64_t Count) {
    if (FAes) FAes->DecryptBuffer(Data, 0, static_cast<int32_t>(Count), Data, 0);
    if (FJob.Cipher.Kind == TZAReadCipher::TKind::Classic) ClassicDecryptBuffer(Data, static_cast<int64_t>(Count), FClassicKeys);
  }

  bool Deliver(const uint8_t* Data, size_t Count) {
    FCrc = static_cast<uint32_t>(crc32(FCrc, Data, static_cast<uInt>(Count)));
    FWritten += Count;
    if (FJob.Out == nullptr) return true;
    return FJob.Out->Write(Data, static_cast<int64_t>(Count)) == static_cast<int64_t>(Count);
  }

  bool Verdict(int64_t DataEnd) {
    if (FWritten != FJob.Size) return false;
    if (FAes) {
      TReadAtStream at(FArchive, DataEnd);
      FAes->LoadFileStorageEndBlock(at, 0);
      if (FAes->IsDirItemCorrupted(TDirItem{}, FCrc)) return false;
      return !FJob.Cipher.AesCarriesCrc || FCrc == FJob.Crc;
    }
    return !FJob.CheckCrc || FCrc == FJob.Crc;
  }

  TZAArchiveReader& FArchive;
  const TZAReadJob& FJob;
  const std::atomic<bool>* FStop;
  TZAReadBuffers& FBuffers;
  TZAClassicKeys FClassicKeys;
  std::unique_ptr<TAESCryptoTransform> FAes;
  uint32_t FCrc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  uint64_t FWritten = 0;
};

TZAReadResult ReadWithBuffers(TZAArchiveReader& Archive, const TZAReadJob& Job, const std::atomic<bool>* Stop,
                              TZAReadBuffers& Buffers) {
  try {
    return TItemReader(Archive, Job, Stop, Buffers).Run();
  } catch (const std::exception&) {
    // A stream or cipher failure of one item is that item's failure; the inflater
    // may be left in any state, and is made anew for the next item.
    Buffers.Inflater.reset();
    return TZAReadResult{};
  }
}

}  // namespace

TZAReadResult ReadItemData(TZAArchiveReader& Archive, const TZAReadJob& Job, const std::atomic<bool>* Stop) {
  TZAReadBuffers buffers;
  return ReadWithBuffers(Archive, Job, Stop, buffers);
}

// ------------------------------------------------------------------ the engine

enum class TSlotState : uint8_t { Waiting, Running, Done };

struct TZAReadAhead::TSlot {
  TZAReadJob Job;
  TZAReadResult Result;
  TSlotState State = TSlotState::Waiting;
};

TZAReadAhead::TZAReadAhead(TZAArchiveReader& Archive, int Threads)
    : FArchive(Archive),
      FThreads(std::max(1, Threads)),
      FMaxInFlight(std::min(kMaxJobsInFlight, kJobsPerThread * static_cast<size_t>(FThreads))) {
  FWorkers.reserve(static_cast<size_t>(FThreads));
  for (int i = 0; i < FThreads; ++i) FWorkers.emplace_back([this] { WorkerLoop(); });
}

TZAReadAhead::~TZAReadAhead() { Stop(); }

void TZAReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStop = true;
  }
  FWork.notify_all();
  for (std::thread& worker : FWorkers)
    if (worker.joinable()) worker.join();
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
  FWork.notify_one();
}

void TZAReadAhead::SubmitQuietly(TZAReadJob Job) {
  std::lock_guard<std::mutex> lock(FMutex);
  FSlots.push_back(TSlot{std::move(Job), {}, TSlotState::Waiting});
}

void TZAReadAhead::Wake() { FWork.notify_all(); }

bool TZAReadAhead::HalfEmpty() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FSlots.size() * 2 <= FMaxInFlight;
}

TZAReadResult TZAReadAhead::Take() {
  std::unique_lock<std::mutex> lock(FMutex);
  TSlot& front = FSlots.front();
  FDone.wait(lock, [&] { return front.State == TSlotState::Done || (FStop && front.State == TSlotState::Waiting); });
  TZAReadResult result = std::move(front.Result);
  if (front.State != TSlotState::Done) result = TZAReadResult{};
  FSlots.pop_front();
  // No worker waits for a taken job: the jobs waiting to run are as many as before.
  if (FNextToRun > 0) --FNextToRun;
  return result;
}

std::vector<TZAReadAhead::TSlot*> TZAReadAhead::NextBatch() {
  std::vector<TSlot*> batch;
  const size_t waiting = FSlots.size() - FNextToRun;
  // Enough runs for every worker when few jobs wait; a run of small ones otherwise.
  const size_t share = std::max<size_t>(1, (waiting + static_cast<size_t>(FThreads) - 1) / static_cast<size_t>(FThreads));
  uint64_t bytes = 0;
  while (FNextToRun < FSlots.size() && batch.size() < std::min(kBatchJobs, share) &&
         (batch.empty() || bytes < kBatchBytes)) {
    TSlot& slot = FSlots[FNextToRun++];
    slot.State = TSlotState::Running;
    bytes += slot.Job.StoredSize;
    batch.push_back(&slot);
  }
  return batch;
}

void TZAReadAhead::WorkerLoop() {
  TZAReadBuffers buffers;
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FWork.wait(lock, [&] { return FStop || FNextToRun < FSlots.size(); });
    if (FStop) return;
    const std::vector<TSlot*> batch = NextBatch();
    lock.unlock();
    // Slots stay where they are while they run: the caller takes only finished ones,
    // and a deque keeps its elements in place as it grows at the back.
    std::vector<TZAReadResult> results;
    results.reserve(batch.size());
    for (TSlot* slot : batch) results.push_back(ReadWithBuffers(FArchive, slot->Job, &FStop, buffers));
    lock.lock();
    for (size_t i = 0; i < batch.size(); ++i) {
      batch[i]->Result = std::move(results[i]);
      batch[i]->State = TSlotState::Done;
    }
    FDone.notify_all();
  }
}
