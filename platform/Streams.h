// Byte streams: the stream family every part of the system reads and writes through.
//
// Positions and sizes are 64-bit.  Read and Write move at most the asked number of
// bytes and return how many moved; ReadBuffer and WriteBuffer move all of them or
// throw EStreamError.  File streams loop over partial transfers and EINTR, so a
// short Write from a file stream always means a real failure (ENOSPC, EIO, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Raised by ReadBuffer/WriteBuffer on a short transfer and by TFileStream when it
// cannot open its file.
class EStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// File-open mode words.  fmCreate (0xFF00) creates or truncates; the low two bits
// choose read, write or read-write; the share bits are accepted and have no effect.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
// With fmCreate: the file must be new; any entry at the name, a link included,
// makes the open fail (O_EXCL), so a file is never created through a link.
inline constexpr uint16_t fmCreateNew = 0x0004;
// With an open mode: only a regular file (or a link to one) opens.  A FIFO,
// socket, device or folder makes the open fail (EFOpenError) at once, and the
// open itself never waits on one (it is made without blocking).
inline constexpr uint16_t fmOpenRegular = 0x0008;

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Returns the new position.  Seeking before 0 throws EStreamError.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;
  // Grows or cuts the stream; the position is kept unless it lay past the new end.
  virtual void SetSize(int64_t newSize) = 0;
  // Pushes buffered data to the medium (fsync for files); false when that failed.
  virtual bool Flush() { return true; }

  int64_t Position() const { return const_cast<TStream*>(this)->Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from source's position (count 0: all of source from its
  // start, as the classic stream library does); returns the bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TFlushBehind;

// A stream over an open file descriptor, owned by the stream.
class TFileStream : public TStream {
 public:
  // Opens (or with fmCreate creates/truncates, read-write) fileName; throws
  // EFOpenError or EFCreateError with the system's reason.  A created file gets
  // mode 0666 less the umask.
  TFileStream(const std::string& fileName, uint16_t mode);
  // Takes over an open descriptor (closed by the stream) made for fileName.
  TFileStream(int handle, const std::string& fileName);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override;
  void SetSize(int64_t newSize) override;
  bool Flush() override;
  // From here on, the data written are flushed to the medium on a thread of the
  // stream's own every step bytes (FlushBehind.h), so that Flush finds little left.
  void FlushBehind(int64_t step);
  // Flushing behind ends; a flush under way is waited for, one not begun dropped.
  void StopFlushingBehind();
  // Up to count bytes at offset (pread), whatever the position, which it leaves
  // alone; fewer only at the end of the file or on a failure.  Safe to call from
  // several threads at once.  Virtual for a test's file whose reads fail.
  virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t count) const;

  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }
  // The errno of the last failed transfer, seek, resize or flush (0 when none
  // failed): tells a full disk (ENOSPC) from other write failures.
  int LastError() const { return FLastError; }

 private:
  std::string FFileName;
  int FHandle = -1;
  int FLastError = 0;
  // Where the descriptor's offset stands, as this stream's reads, writes and seeks
  // moved it, for a regular file once a seek found it there; -1 when not known.
  // A seek to where the offset already stands, or asking for it, then costs no
  // call: a commit seeks before every item it writes.  A pipe or a device keeps
  // asking the system, whose answer (a refusal, a device's own rule) stands.
  int64_t FPosition = -1;
  bool FKnowsKind = false;  // whether FRegular was looked at
  bool FRegular = false;
  std::unique_ptr<TFlushBehind> FBehind;
};

// A growable in-memory stream.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t newSize) override;

  const uint8_t* Memory() const { return FData.data(); }
  uint8_t* Memory() { return FData.data(); }
  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest) const;

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

// A memory stream seeded with, and readable as, a byte string.
class TStringStream : public TMemoryStream {
 public:
  explicit TStringStream(const std::string& data = {});
  std::string DataString() const;
};

// Accepts and discards every write and counts it; reads nothing.  Used where data
// is decoded only to be checked.
class TNullStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override { return FSize; }
  void SetSize(int64_t newSize) override;

 private:
  int64_t FSize = 0;
  int64_t FPosition = 0;
};
