// The pack-ahead engine: workers start as the work can use them and as the system
// lets them start; the items come back whole with any number of them, and the
// caller learns when none started at all.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archiver/internal/workers/ZAPackAhead.h"
#include "platform/Streams.h"
#include "tests/archiver/peer_tools.h"
#include "tests/archiver/thread_budget.h"

namespace {

// Items stored in chunks of 64 KiB: a feed's chunks joined are the source itself.
struct TItems {
  std::vector<std::string> Data;
  std::vector<bool> Small;

  void Add(std::string Bytes, bool IsSmall) {
    Data.push_back(std::move(Bytes));
    Small.push_back(IsSmall);
  }
};

TZAPackRecipe StoredRecipe(int64_t Size) {
  TZAPackRecipe recipe;
  recipe.Size = Size;
  recipe.ChunkSize = 64 * 1024;
  return recipe;
}

// The engine over Items: small ones named by their index and opened by the workers,
// large ones opened here.
std::unique_ptr<TZAPackAhead> EngineOver(const TItems& Items, int Threads, TThreadBudget& Budget) {
  auto next = std::make_shared<size_t>(0);
  auto planner = [&Items, next]() -> std::optional<TZAPackAhead::TRequest> {
    if (*next >= Items.Data.size()) return std::nullopt;
    const size_t i = (*next)++;
    TZAPackAhead::TRequest request;
    request.Recipe = StoredRecipe(static_cast<int64_t>(Items.Data[i].size()));
    request.Small = Items.Small[i];
    if (request.Small)
      request.SourceName = std::to_string(i);
    else
      request.Source = std::make_unique<TStringStream>(Items.Data[i]);
    return request;
  };
  auto opener = [&Items](const std::string&, const std::string& Name) -> std::unique_ptr<TStream> {
    return std::make_unique<TStringStream>(Items.Data[std::stoul(Name)]);
  };
  return std::make_unique<TZAPackAhead>(Threads, planner, opener, Budget.Starter());
}

// Takes every item back; says which differ from their source (empty: none).
std::string TakeAll(TZAPackAhead& Ahead, const TItems& Items) {
  std::string wrong;
  for (size_t i = 0; i < Items.Data.size(); ++i) {
    const std::unique_ptr<TZAPackedFeed> feed = Ahead.Take();
    if (!feed) return wrong + " missing from " + std::to_string(i);
    std::string joined;
    for (int64_t c = 0; c < feed->Recipe().ChunkCount(); ++c) {
      const TZAPackedChunk& chunk = feed->Next();
      joined.append(chunk.Data.begin(), chunk.Data.end());
    }
    if (feed->OpenFailure() || joined != Items.Data[i]) wrong += " " + std::to_string(i);
  }
  if (Ahead.Take()) wrong += " more than planned";
  return wrong;
}

TItems SmallAndLarge() {
  TItems items;
  for (int i = 0; i < 300; ++i) items.Add(peer::Noise(static_cast<size_t>(i * 97 % 5000), static_cast<uint32_t>(i)), true);
  items.Add(peer::Noise(700 * 1024 + 3, 1), false);
  for (int i = 0; i < 50; ++i) items.Add(peer::Noise(100, static_cast<uint32_t>(i)), true);
  items.Add(peer::Noise(300 * 1024, 2), false);
  return items;
}

// A worker the system cannot start is done without: the items come back whole with
// the workers that did start.  With none started the engine says so, and the
// caller packs on its own thread.
TEST(PackAheadEngine, GoesOnWithTheWorkersTheSystemLetsStart) {
  const TItems items = SmallAndLarge();
  for (const int allowed : {1, 2, 5}) {
    TThreadBudget budget(allowed);
    const std::unique_ptr<TZAPackAhead> ahead = EngineOver(items, 8, budget);
    ASSERT_TRUE(ahead->Started());
    EXPECT_EQ(TakeAll(*ahead, items), "") << allowed << " workers allowed";
    EXPECT_LE(budget.Started(), allowed);
  }
  TThreadBudget none(0);
  EXPECT_FALSE(EngineOver(items, 8, none)->Started());
}

// Workers start as tasks wait for them: three small files make one batch and get
// one worker; a large item gets no more workers than its chunks.
TEST(PackAheadEngine, NoMoreWorkersStartThanTasksWait) {
  struct TCase {
    const char* What;
    std::vector<std::pair<size_t, bool>> Sizes;  // size, small
    int MaxWorkers;
  };
  const TCase cases[] = {
      {"three small files", {{10, true}, {2000, true}, {0, true}}, 1},
      {"a large item of three chunks", {{3 * 64 * 1024 - 5, false}}, 3},
  };
  for (const TCase& c : cases) {
    TItems items;
    for (const auto& [size, small] : c.Sizes) items.Add(peer::Noise(size, 5), small);
    TThreadBudget budget(1000);
    const std::unique_ptr<TZAPackAhead> ahead = EngineOver(items, 64, budget);
    EXPECT_EQ(TakeAll(*ahead, items), "") << c.What;
    EXPECT_LE(budget.Started(), c.MaxWorkers) << c.What;
  }
}

}  // namespace
