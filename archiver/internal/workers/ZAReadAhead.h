// TZAReadAhead: items' data read, decrypted, inflated and checked on worker
// threads, the results taken back in the order the items were handed in.
//
// A job is one item's record as it lies in the archive, located and checked by the
// caller beforehand (the local header read, the sizes fitted to the archive): where
// its stored bytes begin, how many there are, the method, the declared size and
// CRC-32, the password to open it with, and where its plain bytes go (a stream, or
// nowhere for a test).  A worker reads the bytes with positioned reads of the
// archive in chunks of 1 MiB, decrypts and inflates them (never past the declared
// size: a bomb stops at its first byte too many), runs the CRC-32 or the AES code,
// and writes the output; the job passes when everything agrees, exactly when the
// one-thread road (TZABaseArchiver::DecompressItem) would pass the item.  A
// password that does not open the item fails the job: nobody is asked here.
//
// Small jobs are run several to a task (consecutive ones up to 1 MiB of data or 64
// of them), so handing work over never costs more than the work.  Workers start as
// jobs wait for them, never more than the jobs waiting nor than Threads; one the
// system cannot start is done without, and when none could start, Take reads the
// job on the caller's thread.  Whatever a job throws (memory running out included)
// fails that job, as a failure of its data would: the caller's one-thread road
// reads it again and meets the cause itself.  Memory is bounded
// whatever the sizes and counts: a fixed number of jobs is in flight (HasRoom), and
// each worker holds one chunk of input and one of output; results carry no data.
//
// Use, on one thread (the caller's):
//   TZAReadAhead ahead(reader, threads);
//   while there are items: { while (ahead.HasRoom() && more) ahead.Submit(job);
//                            TZAReadResult r = ahead.Take(); ... r.Passed ... }
// Take returns the oldest job not yet taken, waiting for it.  To check a set of
// items and learn which pass (a repair does), submit one job per item with Out left
// null and read Passed from the results in the same order.  Destroying the engine,
// or Stop, ends the workers after the chunk each is on; the streams of jobs not yet
// taken may have been written to, and belong to the caller, who must keep them
// alive until the job is taken or the engine is stopped.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "archiver/internal/support/ZAWorkerThreads.h"

class TStream;
class TZAArchiveReader;
struct TZAReadBuffers;

// How the item's stored bytes are encrypted, and the password to open them with.
struct TZAReadCipher {
  enum class TKind : uint8_t { None, Classic, Aes };
  TKind Kind = TKind::None;
  std::string Password;
  int AesKeyBits = 0;          // 128, 192 or 256
  bool AesCarriesCrc = false;  // AE-1: the CRC-32 is checked beside the code
  // The traditional header's check byte comes from these fields of the local header.
  uint32_t LocalCrc = 0;
  uint16_t LocalTime = 0;
  uint16_t LocalFlags = 0;
};

// What becomes of a job's output once its item passed, done by the worker before
// it hands the result back: an extraction finishes and closes its file there, off
// the caller's thread.
class TZAReadOutput {
 public:
  virtual void Passed() noexcept = 0;

 protected:
  ~TZAReadOutput() = default;
};

struct TZAReadJob {
  int64_t DataOffset = 0;     // the first stored byte (an encryption header's, if any)
  uint64_t StoredSize = 0;    // stored bytes from there, encryption header and code included
  uint16_t Method = 0;        // 0 stored, 8 deflated; any other fails the job
  uint64_t Size = 0;          // the declared size: the output's hard limit and its length
  uint32_t Crc = 0;
  TZAReadCipher Cipher;
  TStream* Out = nullptr;     // not owned; nullptr: the bytes are only checked
  TZAReadOutput* Done = nullptr;  // not owned; told by the engine's worker
  // The stored bytes must be the data to the last (TZAItemSum::Unused): a repair
  // copies the whole record, and a stream that ends early leaves bytes in it that
  // may hold other items.
  bool MustFill = false;
};

struct TZAReadResult {
  bool Passed = false;
  // The points one thread reports progress at while reading the item: each is the
  // output made so far (deflated) or the stored bytes read (stored), in order.
  std::vector<uint64_t> Steps;
};

// The one-item work of a worker, on the calling thread: the same checks, the same
// result.  Stop, when it turns true, ends the item (failed) after the chunk it is on.
TZAReadResult ReadItemData(TZAArchiveReader& Archive, const TZAReadJob& Job,
                           const std::atomic<bool>* Stop = nullptr);

// The same on the caller's thread, with Buffers kept from one item to the next and
// the data read through the reader's own buffer (moving its position): a small item
// just located lies in the block its local header was read from.
TZAReadResult ReadItemDataHere(TZAArchiveReader& Archive, const TZAReadJob& Job, TZAReadBuffers& Buffers);

class TZAReadAhead {
 public:
  // Up to Threads workers (1 or more) reading Archive, which must outlive the
  // engine; they start as jobs are handed in (through Starter when given).  At most
  // MaxInFlight jobs (1 or more) are submitted and not taken at a time; without it,
  // the bound for jobs that each hold a file open (an extraction's).
  TZAReadAhead(TZAArchiveReader& Archive, int Threads, size_t MaxInFlight,
               TZAWorkerThreads::TStarter Starter = nullptr);
  TZAReadAhead(TZAArchiveReader& Archive, int Threads);
  ~TZAReadAhead();
  TZAReadAhead(const TZAReadAhead&) = delete;
  TZAReadAhead& operator=(const TZAReadAhead&) = delete;

  // Whether another job may be submitted now without passing the bound in flight.
  bool HasRoom() const;
  // Jobs submitted and not yet taken.
  size_t Pending() const;
  void Submit(TZAReadJob Job);
  // Submit without waking a worker, then Wake once for the run: handed in as a run,
  // small jobs are taken by the workers in runs too, not each by a worker woken for it.
  void SubmitQuietly(TZAReadJob Job);
  void Wake();
  // Whether half the jobs that may be in flight or more have been taken: the time to
  // hand in another run.
  bool HalfEmpty() const;
  // The result of the oldest job not yet taken (there must be one).
  TZAReadResult Take();
  // Ends the workers at once (after the chunk each is on); no job runs after.
  void Stop();

 private:
  struct TSlot;
  // A worker's run: consecutive jobs up to 1 MiB of data or this many of them.
  using TRun = std::array<TSlot*, 64>;
  // Starts workers for the jobs waiting that no idle worker will take.
  void Grow();
  void WorkerLoop();
  // The next run of waiting jobs for one worker, into Run; how many.  FMutex held.
  size_t NextRun(TRun& Run);
  // Reads Slot's job and tells its output; throws nothing.
  void RunJob(TSlot& Slot, TZAReadBuffers& Buffers);

  TZAArchiveReader& FArchive;
  const int FThreads;
  const size_t FMaxInFlight;
  mutable std::mutex FMutex;
  std::condition_variable FWork;
  std::condition_variable FDone;
  std::deque<TSlot> FSlots;  // submitted and not taken, oldest first
  size_t FNextToRun = 0;     // index in FSlots of the first job no worker took
  size_t FIdle = 0;          // workers started and not running a job
  std::atomic<bool> FStop{false};
  // Last: its threads end before the rest of the engine goes.
  TZAWorkerThreads FWorkers;
};
