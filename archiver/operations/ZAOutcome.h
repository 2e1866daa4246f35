// TZAOutcome: how one step of an operation ended, returned by the step itself.
//
// A step (write a new item, copy a kept item, write the directory, remove a moved
// source) ends in one of four ways, and its caller decides what follows from the
// value alone, never from flags the step left behind:
//   Done       the step's work is complete;
//   Skipped    it failed and the failure was answered with Ignore: the item keeps
//              its old form (or leaves the archive when it has none);
//   Cancelled  a handler asked to stop (progress or disk-full): the operation ends
//              and rolls back;
//   Aborted    a failure was answered with Abort: the operation rolls back and the
//              failure (Error) is raised to the caller.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

class TZAOutcome {
 public:
  enum class TKind : uint8_t { Done, Skipped, Cancelled, Aborted };

  static TZAOutcome Done() { return TZAOutcome(TKind::Done, nullptr); }
  static TZAOutcome Skipped() { return TZAOutcome(TKind::Skipped, nullptr); }
  static TZAOutcome Cancelled() { return TZAOutcome(TKind::Cancelled, nullptr); }
  static TZAOutcome Aborted(std::exception_ptr Error) { return TZAOutcome(TKind::Aborted, std::move(Error)); }

  TKind Kind() const { return FKind; }
  bool IsDone() const { return FKind == TKind::Done; }
  bool IsSkipped() const { return FKind == TKind::Skipped; }
  // Cancelled or aborted: nothing after this step may run.
  bool Stops() const { return FKind == TKind::Cancelled || FKind == TKind::Aborted; }
  // The failure that an abort answered (null otherwise).
  const std::exception_ptr& Error() const { return FError; }

 private:
  TZAOutcome(TKind Kind, std::exception_ptr Error) : FKind(Kind), FError(std::move(Error)) {}

  TKind FKind;
  std::exception_ptr FError;
};
