// An operation's events reach the archiver's virtual event methods (so a subclass's
// override answers them, as it answers the archiver's own), and a Cancel given in
// one stays in the operation's token.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "archiver/ZAFileSystem.h"
#include "archiver/component/ZAArchiverEvents.h"
#include "archiver/operations/ZAOperationContext.h"

namespace {

class TCancellingArchiver : public TZipArchiver {
 public:
  TCancellingArchiver() : TZipArchiver(nullptr) {}
  std::vector<std::string> Seen;
  int CancelAt = -1;

 protected:
  void DoFileProgress(const std::string& FileName, double Progress, TZAProcessOperation Operation,
                      TZAProgressPhase ProgressPhase, bool& Cancel) override {
    TZipArchiver::DoFileProgress(FileName, Progress, Operation, ProgressPhase, Cancel);
    Seen.push_back(FileName);
    if (static_cast<int>(Seen.size()) - 1 == CancelAt) Cancel = true;
  }
};

TEST(OperationContext, ProgressGoesThroughTheOverrideAndACancelStays) {
  TCancellingArchiver arc;
  arc.CancelAt = 1;
  TZAArchiverEvents events(arc);
  TZACancelToken cancel;
  TZAOperationContext context{events, cancel, TZADiskFileSystem::Instance(), arc.Options()};

  EXPECT_TRUE(context.FileProgress("a", 0, poExtract, ppStart));
  EXPECT_FALSE(context.FileProgress("b", 50, poExtract, ppProcess));
  EXPECT_TRUE(cancel.Cancelled());
  // The next event's default answer (no handler: go on) does not take the cancel
  // back: it is the operation's now.
  EXPECT_FALSE(context.FileProgress("c", 100, poExtract, ppEnd));
  EXPECT_EQ(arc.Seen, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
