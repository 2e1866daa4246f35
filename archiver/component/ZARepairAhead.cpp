// The data checks of a repair, run ahead (see ZARepairAhead.h).
#include "archiver/component/ZARepairAhead.h"

#include <algorithm>

#include "archiver/component/ZAReadBatch.h"
#include "archiver/internal/directory/ZADirManager.h"
#include "archiver/internal/directory/ZAItemInfo.h"
#include "archiver/internal/io/ZAArchiveReader.h"

namespace {

// Plans waiting for the loop, jobs or not: enough to keep every worker busy
// through a run of items that need no check.
constexpr size_t MaxWaitingPlans = 1024;

}  // namespace

std::unique_ptr<TZARepairAhead> TZARepairAhead::Start(TZABaseArchiver& Arc) {
  const int threads = Arc.WorkerThreads();
  if (threads < 2 || Arc.FSpanningMode != TZASpanningMode::smNone) return nullptr;
  // Another stream than a file is read in turns: workers would only queue at it.
  auto* reader = dynamic_cast<TZAArchiveReader*>(Arc.ReadingStream());
  if (reader == nullptr || !reader->ReadsInParallel()) return nullptr;
  return std::make_unique<TZARepairAhead>(Arc, *reader, threads);
}

TZARepairAhead::TZARepairAhead(TZABaseArchiver& Arc, TZAArchiveReader& Archive, int Threads)
    : FArc(Arc), FPlanReader(std::make_unique<TZAArchiveReader>(Archive.Base())), FEngine(Archive, Threads) {}

TZARepairAhead::~TZARepairAhead() { FEngine.Stop(); }

std::optional<TZABaseArchiver::TZARepairPlan> TZARepairAhead::Reach(int ItemNo) {
  // Items the loop passed by (inside a record it copied) need no outcome.
  while (!FPlanned.empty() && FPlanned.front().ItemNo < ItemNo) {
    if (FPlanned.front().HasJob) FEngine.Take();
    FPlanned.pop_front();
  }
  PlanFrom(ItemNo);
  if (FPlanned.empty() || FPlanned.front().ItemNo != ItemNo) return std::nullopt;
  TPlanned planned = std::move(FPlanned.front());
  FPlanned.pop_front();
  if (planned.HasJob) planned.Plan.Passed = FEngine.Take().Passed;
  return planned.Plan;
}

void TZARepairAhead::PlanFrom(int ItemNo) {
  FCursor = std::max(FCursor, ItemNo);
  // Items are planned in runs, once half of those planned are taken, and the workers
  // woken once for each run: planned one at a time, each small item would cost a
  // worker's waking and a hand-over of its own.
  if (FPlanned.size() * 2 > MaxWaitingPlans || !FEngine.HalfEmpty()) return;
  const int count = FArc.DMHandle->CDir.Count();
  while (FCursor < count && FPlanned.size() < MaxWaitingPlans && FEngine.HasRoom()) PlanItem(FCursor++);
  FEngine.Wake();
}

void TZARepairAhead::PlanItem(int ItemNo) {
  const TDirItem& item = *FArc.DMHandle->CDir.GetItemPtr(ItemNo);
  const int64_t offset = EffectiveLocalHeaderOffset(item);
  if (offset > FCopyStart && offset < FCopyEnd) return;
  TPlanned planned;
  planned.ItemNo = ItemNo;
  try {
    planned.Plan = FArc.PlanRepairItem(*FPlanReader, ItemNo);
    if (planned.Plan.Road == TZABaseArchiver::TZARepairRoad::Check) {
      TZAReadJob job;
      if (TZAReadBatch::MakeJob(FArc, *FPlanReader, item, job)) {
        if (job.StoredSize <= ReadHereBytes) {
          planned.Plan.Passed = ReadItemDataHere(*FPlanReader, job, FHereBuffers).Passed;
        } else {
          FEngine.SubmitQuietly(std::move(job));
          planned.HasJob = true;
        }
      }
    }
  } catch (const std::exception&) {
    // Whatever went wrong goes wrong again on the one-thread road, dealt with there.
    return;
  }
  if (planned.Plan.RecordEnd && planned.Plan.Road != TZABaseArchiver::TZARepairRoad::Recover) {
    FCopyStart = offset;
    FCopyEnd = *planned.Plan.RecordEnd;
  }
  FPlanned.push_back(std::move(planned));
}
