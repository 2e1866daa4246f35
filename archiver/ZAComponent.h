// TComponent: the owner-and-name base that the archiver's components share.
//
// The owner is recorded for callers that walk the component tree; it does not free
// the component (ownership is expressed by the holder's std::unique_ptr).  The Name
// prefixes every EZAException message raised on the component's behalf.
#pragma once

#include <string>

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr) : FOwner(owner) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }

 private:
  TComponent* FOwner;
  std::string FName;
};
