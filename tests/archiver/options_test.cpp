// Option defaults, volume-size rules and volume numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "archiver/ZAOptions.h"

namespace {

// Called both on a fresh object and after assigning a default-constructed one, so an Assign that
// skipped any of these ten fields would fail the second call.
void ExpectDefaultOptions(const TZAOptions& o) {
  EXPECT_EQ(o.StorePath(), spRelativePath);
  EXPECT_TRUE(o.Recurse());
  EXPECT_EQ(o.ShareMode(), TZAFileShareMode::smShareDenyNone);
  EXPECT_EQ(o.OverwriteMode(), omAlways);
  EXPECT_TRUE(o.CreateDirs());
  EXPECT_TRUE(o.ReplaceReadOnly());
  EXPECT_TRUE(o.SetAttributes());
  EXPECT_EQ(o.SearchAttr(), 10431);
  EXPECT_TRUE(o.FlushBuffers());
  EXPECT_TRUE(o.OEMFileNames());
}

TEST(TZAOptions, DefaultsAndAssignRestoresThem) {
  TZAOptions options;
  ExpectDefaultOptions(options);
  options.SetStorePath(spFullPath);
  options.SetRecurse(false);
  options.SetShareMode(TZAFileShareMode::smShareExclusive);
  options.SetOverwriteMode(omNever);
  options.SetCreateDirs(false);
  options.SetReplaceReadOnly(false);
  options.SetSetAttributes(false);
  options.SetSearchAttr(0x20);
  options.SetFlushBuffers(false);
  options.SetOEMFileNames(false);
  // Only four of the changed fields are checked on the copy; the full reset is checked by
  // assigning a fresh object back at the end.
  TZAOptions copy;
  copy.Assign(options);
  EXPECT_EQ(copy.StorePath(), spFullPath);
  EXPECT_EQ(copy.ShareMode(), TZAFileShareMode::smShareExclusive);
  EXPECT_EQ(copy.SearchAttr(), 0x20);
  EXPECT_FALSE(copy.OEMFileNames());
  options.Assign(TZAOptions());
  ExpectDefaultOptions(options);
}

TEST(TZASpanningOptions, Defaults) {
  const TZASpanningOptions s;
  EXPECT_FALSE(s.AdvancedNaming());
  EXPECT_EQ(s.FirstVolumeSize(), 0);
  EXPECT_EQ(s.VolumeSize(), vsAutoDetect);
  EXPECT_EQ(s.CustomVolumeSize(), 0);
  EXPECT_FALSE(s.SaveDirToFirstVolume());
}

// The setter floors any value below 65,536 up to 65,536, including zero, negatives and the
// smallest int64. Values of 65,536 or more are stored as given, so 65,537 stays 65,537 and the
// largest int64 is kept.
TEST(TZASpanningOptions, CustomVolumeSizeLowerBound) {
  struct Case {
    int64_t set;
    int64_t stored;
  };
  const Case cases[] = {{0, 65536},         {-5, 65536},         {1, 65536},
                        {65535, 65536},     {65536, 65536},      {65537, 65537},
                        {1000000, 1000000}, {std::numeric_limits<int64_t>::min(), 65536},
                        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()}};
  for (const Case& c : cases) {
    TZASpanningOptions s;
    s.SetCustomVolumeSize(c.set);
    EXPECT_EQ(s.CustomVolumeSize(), c.stored) << c.set;
  }
}

TEST(TZASpanningOptions, AssignCopiesAllFiveFieldsAsTheyStand) {
  TZASpanningOptions source;
  source.SetAdvancedNaming(true);
  source.SetFirstVolumeSize(123);
  source.SetVolumeSize(vs650MB);
  source.SetSaveDirToFirstVolume(true);
  // The source's custom size is still the raw default 0, below the setter's bound.
  TZASpanningOptions target;
  target.SetCustomVolumeSize(5000000);
  // The target's 5,000,000 is replaced by the source's raw 0, not by the setter's floor of 65,536,
  // so Assign copies the field directly.
  target.Assign(source);
  EXPECT_TRUE(target.AdvancedNaming());
  EXPECT_EQ(target.FirstVolumeSize(), 123);
  EXPECT_EQ(target.VolumeSize(), vs650MB);
  EXPECT_EQ(target.CustomVolumeSize(), 0);
  EXPECT_TRUE(target.SaveDirToFirstVolume());
}

// Unknown leaves the info fresh, First sets only the first-volume flag, and Second sets volume
// number 1.
enum class Volume { Unknown, First, Second };

// Each row traces one path through GetVolumeSize. Auto-detect gives the first volume's size only
// when that size is positive, and -1 otherwise. A first volume whose size is zero or negative
// falls through to the preset, for example vs100MB with -7 gives 100 × 1,048,576. A positive first
// size under 65,536 is floored, so 100 becomes 65,536. An unlisted enum value gives -1.
TEST(TZASpanningOptions, GetVolumeSize) {
  struct Case {
    TZAVolumeSize volumeSize;
    int64_t firstVolumeSize;
    int64_t customSize;    // -1: leave the raw default (0)
    Volume volume;
    int64_t expected;
  };
  const Case cases[] = {
      {vsAutoDetect, 0, -1, Volume::First, -1},
      {vsAutoDetect, 0, -1, Volume::Unknown, -1},
      {vsAutoDetect, 5000000, -1, Volume::First, 5000000},
      {vsAutoDetect, 5000000, -1, Volume::Second, -1},
      {vs1_44MB, 0, -1, Volume::First, 1457664},  // first volume with size 0 falls through
      {vs100MB, -7, -1, Volume::First, 104857600},
      {vs200MB, 0, -1, Volume::Second, 209715200},
      {vs250MB, 0, -1, Volume::Second, 262144000},
      {vs600MB, 0, -1, Volume::Second, 629145600},
      {vs650MB, 0, -1, Volume::Second, 681574400},
      {vs700MB, 0, -1, Volume::Second, 734003200},
      {vs4700MB, 0, -1, Volume::Second, 4928307200},
      {vsCustom, 0, 2000000, Volume::Second, 2000000},
      {vsCustom, 0, 10, Volume::Second, 65536},
      // Sizes that would leave the volume writer no room: never below 65,536.
      {vsCustom, 0, -1, Volume::Second, 65536},
      {vsCustom, 0, -1, Volume::Unknown, 65536},
      {vsCustom, 1, -1, Volume::First, 65536},
      {vs700MB, 100, -1, Volume::First, 65536},
      {vs700MB, 65537, -1, Volume::First, 65537},
      {vs700MB, 65537, -1, Volume::Second, 734003200},
      {static_cast<TZAVolumeSize>(42), 0, -1, Volume::Second, -1},
  };
  for (const Case& c : cases) {
    TZASpanningOptions s;
    s.SetVolumeSize(c.volumeSize);
    s.SetFirstVolumeSize(c.firstVolumeSize);
    // Leaving the setter uncalled lets the raw 0 reach GetVolumeSize. That method still floors it
    // to 65,536, so the bound holds there as well as in the setter.
    if (c.customSize >= 0) s.SetCustomVolumeSize(c.customSize);
    TZAVolumeNumberInfo info;
    if (c.volume == Volume::First) info.SetFirstVolume(true);
    if (c.volume == Volume::Second) info.SetVolumeNumber(1);
    EXPECT_EQ(s.GetVolumeSize(info), c.expected)
        << "volumeSize " << int(c.volumeSize) << " first " << c.firstVolumeSize << " custom " << c.customSize;
  }
}

TEST(TZAVolumeNumberInfo, FirstAndLast) {
  TZAVolumeNumberInfo info;
  EXPECT_FALSE(info.FirstVolume());
  EXPECT_FALSE(info.LastVolume());
  EXPECT_EQ(info.VolumeNumber(), -1);
  EXPECT_EQ(info.LastVolumeNumber(), -1);
  EXPECT_EQ(info.VolumeKind(), vnkUnknown);

  // With no last number known, the "last" answer comes from the kind alone, and the volume number
  // stays -1.
  info.SetLastVolume(true);  // last number unknown: the last volume by kind
  EXPECT_EQ(info.VolumeNumber(), -1);
  EXPECT_TRUE(info.LastVolume());
  EXPECT_EQ(info.VolumeKind(), vnkLast);

  // Setting "first" replaces the last kind, so LastVolume turns false.
  info.SetFirstVolume(true);
  EXPECT_TRUE(info.FirstVolume());
  EXPECT_FALSE(info.LastVolume());
  info.SetFirstVolume(false);  // writing False changes nothing
  EXPECT_TRUE(info.FirstVolume());

  // The last number is set before the volume number. Once both are 3, LastVolume compares numbers,
  // and the SetLastVolume(false) below no longer changes it.
  info.SetLastVolumeNumber(3);
  info.SetVolumeNumber(3);
  EXPECT_EQ(info.VolumeKind(), vnkCustom);
  EXPECT_TRUE(info.LastVolume());  // by number once the last number is known
  info.SetLastVolume(false);
  EXPECT_TRUE(info.LastVolume());
  info.SetVolumeNumber(0);
  EXPECT_TRUE(info.FirstVolume());  // volume 0 is first whatever the kind

  // Init clears the kind and both numbers back to their fresh values.
  info.Init();
  EXPECT_EQ(info.VolumeKind(), vnkUnknown);
  EXPECT_EQ(info.VolumeNumber(), -1);
  EXPECT_EQ(info.LastVolumeNumber(), -1);
}

TEST(TZAVolumeNumberInfo, IsEqualTo) {
  // The last number is written first so that the kind setters act on an info that already knows
  // it. This is what lets a custom number 4 with last 4 count as last.
  auto make = [](int kind, int32_t number, int32_t last) {
    TZAVolumeNumberInfo v;
    v.SetLastVolumeNumber(last);
    if (kind == 0) v.SetFirstVolume(true);
    if (kind == 1) v.SetLastVolume(true);
    if (kind == 2) v.SetVolumeNumber(number);
    return v;  // kind 3: fresh
  };
  struct Case {
    int kindA, numberA, lastA, kindB, numberB, lastB;
    bool equal;
  };
  const Case cases[] = {
      {1, 0, -1, 1, 0, -1, true},   // both last by kind
      {1, 0, -1, 2, 4, 4, true},    // last by kind, last by number
      {1, 0, -1, 0, 0, -1, false},
      {0, 0, -1, 2, 0, -1, true},   // first, and custom number 0
      {0, 0, -1, 3, 0, -1, false},
      {2, 2, -1, 2, 2, -1, true},
      {2, 2, -1, 2, 3, -1, false},
      {3, 0, -1, 3, 0, -1, true},   // both unknown: same kind
      {3, 0, -1, 2, -1, -1, false}, // unknown vs custom -1: kinds differ
  };
  // IsEqualTo compares what the two infos mean, not how they were set. Last by kind matches last
  // by number, and first matches custom number 0, while a fresh unknown differs from custom -1
  // even though both numbers are -1.
  for (const Case& c : cases) {
    const TZAVolumeNumberInfo a = make(c.kindA, c.numberA, c.lastA);
    const TZAVolumeNumberInfo b = make(c.kindB, c.numberB, c.lastB);
    EXPECT_EQ(a.IsEqualTo(b), c.equal) << c.kindA << "/" << c.numberA << " vs " << c.kindB << "/" << c.numberB;
  }
}

}  // namespace
