// The message texts and the native-code table.
#include "archiver/internal/messages/ZAMessages.h"

// Indexed by the ErrorIndex half of NativeErrorTable; the trailing numbers give each text's index
// and must stay in step with that table. The texts with %s or %d are format strings, so whoever
// formats one must pass arguments of those kinds in that order (text 17 takes two ints, text 38
// two). Being a std::array of ErrorMessageCount, too many texts fail to compile, while too few
// would leave null pointers at the end.
const std::array<const char*, ErrorMessageCount> ErrorMessages = {
    "Unknown error",                                                           // 0
    "Index out of bounds",                                                     // 1
    "Invalid compression mode. Mode must be in [0-9] range",                   // 2
    "Unexpected nil pointer",                                                  // 3
    "Invalid size or check sum of file or unsupported compression format",     // 4
    "File name is blank. Specify appropriate file name",                       // 5
    "File \"%s\" not found",                                                   // 6
    "Archive is not open",                                                     // 7
    "SFXStub property is not specified",                                       // 8
    "Cannot create file \"%s\"",                                               // 9
    "Cannot create directory \"%s\"",                                          // 10
    "Internal error. Update is not started",                                   // 11
    "Cannot open file \"%s\"",                                                 // 12
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",  // 13
    "Cannot delete file \"%s\"",                                               // 14
    "In-memory archive can be created only",                                   // 15
    "File is open in read-only mode",                                          // 16
    "Invalid compressed size, rfs.size = %d, count = %d",                      // 17
    "Invalid archive file.",                                                   // 18
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",  // 19
    "Archive is open. You should close it beore performing this operation.",   // 20
    "Unable to create directory",                                              // 21
    "Cannot find 64-bit directory end record",                                 // 22
    "Cannot compress file '%s'. Zip64 mode is not enabled",                    // 23
    "Cannot open archive file. Opening aborted or invalid file",               // 24
    "Write to stream error",                                                   // 25
    "Cannot place SFX stub on volume. Volume size limit is too small",         // 26
    "Archive is damaged. Open failed",                                         // 27
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation "
    "instead of MakeSFX",                                                      // 28
    "Archive already has SFX stub",                                            // 29
    "Multi-volume archive is not allowed for custom stream",                   // 30
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add "
    "files several times",                                                     // 31
    "Deflate64 compression method is not supported",                           // 32
    "MakeSFX error",                                                           // 33
    "Hashed list of file names is invalid",                                    // 34
    "Cannot delete folder \"%s\"",                                             // 35
    "File name is too long: \r\n\"%s\"",                                       // 36
    "Multiple transactions are not supported for multi-volume archives",       // 37
    "Invalid InitVector index = %d. Index should be >= 0 and < %d",            // 38
    "Disk is full. There is not enough free space on disk.",                   // 39
    "Invalid password. Cannot decompress encrypted file.",                     // 40
};

// Entry N holds native code N, so codes and positions agree from 0 to 67, and every second value
// lies between 0 and 40, inside ErrorMessages. Many codes share one text: 11, 12, 15, 18, 30, 31,
// 38, 42, 53 and 54 all lead to index 6, "File \"%s\" not found", and 1, 2, 3, 4, 7, 16, 21 and 24
// to index 1. The doubled braces are needed because std::array wraps a plain array.
const std::array<TZANativeErrorPair, NativeErrorCount> NativeErrorTable = {{
    {0, 0},   {1, 1},   {2, 1},   {3, 1},   {4, 1},   {5, 2},   {6, 3},   {7, 1},   {8, 4},
    {9, 5},   {10, 5},  {11, 6},  {12, 6},  {13, 7},  {14, 7},  {15, 6},  {16, 1},  {17, 8},
    {18, 6},  {19, 9},  {20, 10}, {21, 1},  {22, 11}, {23, 9},  {24, 1},  {25, 11}, {26, 13},
    {27, 14}, {28, 15}, {29, 5},  {30, 6},  {31, 6},  {32, 16}, {33, 12}, {34, 17}, {35, 18},
    {36, 19}, {37, 20}, {38, 6},  {39, 21}, {40, 22}, {41, 23}, {42, 6},  {43, 23}, {44, 24},
    {45, 24}, {46, 25}, {47, 26}, {48, 27}, {49, 28}, {50, 29}, {51, 30}, {52, 31}, {53, 6},
    {54, 6},  {55, 32}, {56, 33}, {57, 27}, {58, 34}, {59, 34}, {60, 35}, {61, 36}, {62, 37},
    {63, 38}, {64, 38}, {65, 39}, {66, 39}, {67, 40},
}};

// At most 68 comparisons, and the answer does not rely on code N sitting at entry N, so reordering
// the pairs changes no result unless a code is repeated.
int ErrorIndexOfNativeCode(int nativeCode) {
  // The first pair with the code wins; the table is small enough that a scan is the
  // clearest statement of that rule.
  for (const TZANativeErrorPair& pair : NativeErrorTable) {
    // Example: native code 26 matches the pair {26, 13} and gives index 13, the text asking for a
    // preceding EndUpdate call.
    if (pair.NativeCode == nativeCode) return pair.ErrorIndex;
  }
  // A code no pair holds, such as -1 or 68, lands here with the same index as native code 0, so a
  // caller cannot tell the two apart by the result.
  return 0;
}
