// TZARepairPlanner: what a repair does with an item of the damaged archive before
// its data are read, and the check of those data.
//
// An item's record is copied as it lies only when readers take it as it lies: its
// local header agrees with the directory's entry, its extra area is a run of whole
// blocks, and its data end where the record says (TZARepairPlan::RecordEnd).  Such a
// record whose data this archiver decodes is checked first (Check: copied when the
// data inflate whole, fill their record and match their CRC-32 or code, recovered
// otherwise); one it cannot check (another password, a method not decoded here) is
// copied unchecked (Copy); any other is written anew from what can be extracted of
// it (Recover).  A merge checks the records it takes from another archive the same
// way, with a planner on that archive's archiver.
#pragma once

#include <cstdint>
#include <optional>

class TZABaseArchiver;
class TStream;

// What a repair does with an item: copy its record, write it anew from what can
// be extracted, or check its data first (copy when they pass, else recover).
enum class TZARepairRoad { Copy, Recover, Check };

struct TZARepairPlan {
  std::optional<int64_t> RecordEnd;  // where the item's record ends, when it lies whole
  TZARepairRoad Road = TZARepairRoad::Recover;
  std::optional<bool> Passed;        // the check's outcome, when it ran ahead
};

class TZARepairPlanner {
 public:
  // The items of Arc's open archive.  Arc is the archiver the archive is open in:
  // its directory, format and Password decide, and its reading road checks.
  explicit TZARepairPlanner(TZABaseArchiver& Arc) : FArc(Arc) {}

  // Archive is a block-buffered reader of the archive: the loop's own, or one of a
  // planner running ahead of it.
  TZARepairPlan PlanRepairItem(TStream& Archive, int ItemNo) const;
  // The check on this thread: the data inflate whole, fill their record and match
  // their CRC-32 or code.
  bool PassesDataCheck(int ItemNo) const;

 private:
  std::optional<int64_t> WholeRecordEnd(TStream& Archive, int ItemNo) const;
  // The road before the check: Check for an item whose data this archiver decodes.
  TZARepairRoad RepairRoadBeforeCheck(TStream& Archive, int ItemNo, const std::optional<int64_t>& RecordEnd) const;

  TZABaseArchiver& FArc;
};
