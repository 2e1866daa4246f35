// Replays fuzzing inputs through the fuzzing round (open, extract, repair, merge)
// in an ordinary build (gcc, with or without the sanitizers), where the fuzzer
// itself never runs.  The two compilers may order unsequenced reads differently,
// so an input that is harmless in the clang fuzz build can hang or crash here.
//
//   fuzz_replay <file or folder>...
//
// Every file named, and every file of every folder named, is one input.  An input
// still running after the time limit aborts the replay with its name, so a hang
// fails the run instead of stalling it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzOpenExtract.h"

namespace {

constexpr auto InputTimeLimit = std::chrono::seconds(20);  // libFuzzer's -timeout in scripts/fuzz.sh

// Aborts the process when one input takes longer than the limit.
class TWatchdog {
 public:
  TWatchdog() : FThread([this] { Watch(); }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  void Start(const std::string& input) {
    std::lock_guard lock(FMutex);
    FInput = input;
    FDeadline = std::chrono::steady_clock::now() + InputTimeLimit;
    ++FRound;
    FWake.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(FMutex);
    while (!FStop) {
      if (FRound == 0) {
        FWake.wait(lock);
        continue;
      }
      const unsigned long round = FRound;
      if (FWake.wait_until(lock, FDeadline, [&] { return FStop || FRound != round; })) continue;
      std::fprintf(stderr, "input runs longer than %lld s: %s\n", static_cast<long long>(InputTimeLimit.count()),
                   FInput.c_str());
      std::abort();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::string FInput;
  std::chrono::steady_clock::time_point FDeadline;
  unsigned long FRound = 0;
  bool FStop = false;
  std::thread FThread;
};

std::vector<std::filesystem::path> Inputs(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (!std::filesystem::is_directory(arg)) {
      inputs.push_back(arg);
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(arg))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz_replay <file or folder>...\n");
    return 2;
  }
  const std::vector<std::filesystem::path> inputs = Inputs(argc, argv);
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  const fuzz_open_extract::TScratch scratch;
  TWatchdog watchdog;
  for (const std::filesystem::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    watchdog.Start(input.string());
    fuzz_open_extract::RunOneInput(scratch, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
