// The data checks of a repair, run ahead (see ZARepairAhead.h).
#include "archiver/operations/repair/ZARepairAhead.h"

#include <algorithm>

#include "archiver/operations/read/ZAReadBatch.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/item/ZAItemInfo.h"
#include "archiver/internal/io/ZAArchiveReader.h"

namespace {

// Checks in flight per worker.  A check holds no file open, and a deep queue keeps
// the workers busy while the loop copies records: on an archive of 10,431 small
// items the repair took a sixth less time with 256 a worker than with the 48 of an
// extraction, and every item on the workers, none on the planning thread, which
// has the records to copy (measured: checking items of up to 2 KiB there, as a
// test does, took as long as the shallow queue).
constexpr size_t ChecksPerWorker = 256;
// And at most, whatever thread count the caller set: the jobs and plans waiting
// are the repair's memory beside its buffers.
constexpr size_t MaxChecksInFlight = 4096;
// Plans waiting for the loop, jobs or not, per check in flight: enough to keep every
// worker busy through a run of items that need no check.
constexpr size_t PlansPerCheck = 2;

size_t ChecksInFlight(int Threads) {
  return std::min(MaxChecksInFlight, ChecksPerWorker * static_cast<size_t>(std::max(1, Threads)));
}

}  // namespace

std::unique_ptr<TZARepairAhead> TZARepairAhead::Start(const TZARepairSource& Source, std::vector<int> Order) {
  const int threads = Source.WorkerThreads;
  if (threads < 2 || Source.Archive.Settings.SpanningMode != TZASpanningMode::smNone) return nullptr;
  // Another stream than a file is read in turns: workers would only queue at it.
  auto* reader = dynamic_cast<TZAArchiveReader*>(Source.Archive.ReadingStream());
  if (reader == nullptr || !reader->ReadsInParallel()) return nullptr;
  return std::make_unique<TZARepairAhead>(Source, *reader, threads, std::move(Order));
}

TZARepairAhead::TZARepairAhead(const TZARepairSource& Source, TZAArchiveReader& Archive, int Threads,
                               std::vector<int> Order)
    : FSource(Source),
      FPlanReader(std::make_unique<TZAArchiveReader>(Archive.Base())),
      FEngine(Archive, Threads, ChecksInFlight(Threads)),
      FMaxWaitingPlans(PlansPerCheck * ChecksInFlight(Threads)),
      FOrder(std::move(Order)) {}

TZARepairAhead::~TZARepairAhead() { FEngine.Stop(); }

std::optional<TZARepairPlan> TZARepairAhead::Reach(int Step) {
  // Items the loop passed by (inside a record it copied) need no outcome.
  while (!FPlanned.empty() && FPlanned.front().Step < Step) {
    if (FPlanned.front().HasJob) FEngine.Take();
    FPlanned.pop_front();
  }
  PlanFrom(Step);
  if (FPlanned.empty() || FPlanned.front().Step != Step) return std::nullopt;
  TPlanned planned = std::move(FPlanned.front());
  FPlanned.pop_front();
  if (planned.HasJob) planned.Plan.Passed = FEngine.Take().Passed;
  return planned.Plan;
}

int TZARepairAhead::Steps() const {
  return FOrder.empty() ? FSource.Archive.Dir.CDir.Count() : static_cast<int>(FOrder.size());
}

void TZARepairAhead::PlanFrom(int Step) {
  FCursor = std::max(FCursor, Step);
  // Items are planned in runs, once half of those planned are taken, and the workers
  // woken once for each run: planned one at a time, each small item would cost a
  // worker's waking and a hand-over of its own.
  const int count = Steps();
  // Once every item is planned, the loop's turns wake nobody.
  if (FCursor >= count || FPlanned.size() * 2 > FMaxWaitingPlans || !FEngine.HalfEmpty()) return;
  while (FCursor < count && FPlanned.size() < FMaxWaitingPlans && FEngine.HasRoom()) PlanItem(FCursor++);
  FEngine.Wake();
}

void TZARepairAhead::PlanItem(int Step) {
  const int itemNo = ItemAt(Step);
  const TDirItem& item = *FSource.Archive.Dir.CDir.GetItemPtr(itemNo);
  const int64_t offset = EffectiveLocalHeaderOffset(item);
  if (offset > FCopyStart && offset < FCopyEnd) return;
  TPlanned planned;
  planned.Step = Step;
  try {
    planned.Plan = TZARepairPlanner(FSource).PlanRepairItem(*FPlanReader, itemNo);
    if (planned.Plan.Road == TZARepairRoad::Check) {
      TZAReadJob job;
      // Data cut short of their record (at the directory) are checked on the
      // one-thread road, which fails them there.
      if (TZAReadBatch::MakeJob(FSource.Archive, FSource.Password, *FPlanReader, item, job) &&
          job.StoredSize == EffectiveCompressedSize(item)) {
        job.MustFill = true;
        FEngine.SubmitQuietly(std::move(job));
        planned.HasJob = true;
      }
    }
  } catch (const std::exception&) {
    // Whatever went wrong goes wrong again on the one-thread road, dealt with there.
    return;
  }
  // Only a record whose data are checked to fill it can hold other items' headers
  // as its own bytes (an archive stored in an item); the items in a record copied
  // unchecked are taken on their own.
  if (planned.Plan.RecordEnd && planned.Plan.Road == TZARepairRoad::Check) {
    FCopyStart = offset;
    FCopyEnd = *planned.Plan.RecordEnd;
  }
  FPlanned.push_back(std::move(planned));
}
