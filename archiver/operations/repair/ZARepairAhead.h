// TZARepairAhead: the data checks of a repair run ahead on worker threads
// (ZAReadAhead.h) while the repair's loop, its output's commit, takes the items in
// directory order and writes the records of those before.
//
// As the loop comes to an item, the items after it are planned on the caller's
// thread, in runs (the workers woken once for each): each one's record is
// measured, what the repair would do with it before any check is settled
// (TZARepairPlanner::PlanRepairItem), and an item whose data are to be checked
// becomes a job, however small: the loop's own thread has the records to copy.
// The loop takes each plan back in order, the check's outcome with it; an item
// whose check failed ahead is checked again on the one-thread road, so every
// outcome is the one that road gives.  An item whose header lies inside a record
// planned for a copy (an archive stored in an item) is not planned: the loop passes
// it by when that record is copied, and works on it alone when it is not.
//
// Memory is bounded whatever the number of items: the engine bounds the jobs in
// flight, and at most a fixed number of plans wait (both in proportion to the
// workers, up to a fixed cap; a job and a plan carry no data).  Destroying the
// planner stops the workers at once.
//
// A merge checks the records it takes from the other archive with the same planner
// on that archive: its loop (the commit) comes to those items in the
// order of its own directory, which it hands in as the planner's order; the loop's
// steps then count places in that order instead of item numbers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "archiver/internal/workers/ZAReadAhead.h"
#include "archiver/operations/repair/ZARepairPlan.h"

class TZAArchiveReader;

class TZARepairAhead {
 public:
  // A planner for the items of Source in Order (every item in directory order when
  // it is empty), or nullptr when the checks stay on the caller's thread (one CPU,
  // or an archive that is not a file of its own).  Source outlives the planner.
  static std::unique_ptr<TZARepairAhead> Start(const TZARepairSource& Source, std::vector<int> Order = {});
  TZARepairAhead(const TZARepairSource& Source, TZAArchiveReader& Archive, int Threads, std::vector<int> Order);
  ~TZARepairAhead();
  TZARepairAhead(const TZARepairAhead&) = delete;
  TZARepairAhead& operator=(const TZARepairAhead&) = delete;

  // The loop has come to step Step of the order, the item number itself without
  // one (the steps before it are behind it): that item's plan, with the check's
  // outcome when it ran ahead, or nothing when it was not planned.
  std::optional<TZARepairPlan> Reach(int Step);
  // Plans the first run and sets the workers on it before the loop starts, so that
  // they check while the caller makes ready.
  void Begin() { PlanFrom(0); }

 private:
  struct TPlanned {
    int Step = -1;
    TZARepairPlan Plan;
    bool HasJob = false;
  };

  void PlanFrom(int Step);
  void PlanItem(int Step);
  int Steps() const;
  int ItemAt(int Step) const { return FOrder.empty() ? Step : FOrder[static_cast<size_t>(Step)]; }

  const TZARepairSource& FSource;
  // The planner reads headers ahead of the loop through a reader of its own: one
  // block shared with the loop would be read again at every turn between them.
  std::unique_ptr<TZAArchiveReader> FPlanReader;
  TZAReadAhead FEngine;
  const size_t FMaxWaitingPlans;
  const std::vector<int> FOrder;
  std::deque<TPlanned> FPlanned;
  int FCursor = 0;  // the next step to plan
  // The last record planned for a copy: the items inside it are not planned.
  int64_t FCopyStart = -1;
  int64_t FCopyEnd = -1;
};
