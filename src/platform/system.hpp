// What every part of the platform layer builds on: the system's own handles and their owners,
// which system this is, and the system's errors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace platform {

// The system's own handles: descriptors on POSIX; HANDLE (a pointer) and SOCKET on Windows.
#ifdef _WIN32
using NativeHandle = void*;
using NativeSocket = std::uintptr_t;
inline constexpr NativeHandle kNoHandle = nullptr;
inline constexpr NativeSocket kNoSocket = ~std::uintptr_t(0);
#else
using NativeHandle = int;
using NativeSocket = int;
inline constexpr NativeHandle kNoHandle = -1;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// A handle of the system that is closed when its owner goes. The traits name the kind of handle,
// its empty value and how it is closed; only the closing differs between systems.
template <typename Traits>
class OwnedHandle {
 public:
  using Native = typename Traits::Native;

  OwnedHandle() = default;
  explicit OwnedHandle(Native handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~OwnedHandle() { Reset(); }

  explicit operator bool() const { return handle_ != Traits::kEmpty; }
  Native get() const { return handle_; }
  // Hands the handle to a new owner, which closes it.
  Native Release() { return std::exchange(handle_, Traits::kEmpty); }
  // Closes the handle held, if any, and holds the one given.
  void Reset(Native handle = Traits::kEmpty) {
    if (handle_ != Traits::kEmpty) Traits::Close(handle_);
    handle_ = handle;
  }

 private:
  Native handle_ = Traits::kEmpty;
};

struct FileHandleTraits {
  using Native = NativeHandle;
  static constexpr Native kEmpty = kNoHandle;
  static void Close(Native handle);
};
struct SocketTraits {
  using Native = NativeSocket;
  static constexpr Native kEmpty = kNoSocket;
  static void Close(Native socket);
};

// Whether this is the Windows build, for the rules above the platform layer that differ there
// (where browsers are installed, say).
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Whether file names follow the Windows rules: letter case folds, trailing dots are dropped,
// device names (CON, NUL, COM1...) and streams ("name:stream") are reached through names, and
// short names ("SHOPPI~1") stand for long ones.
inline constexpr bool kWindowsFileNames = kWindows;

// From now on blocks of 256 KiB and more are mapped on their own and given back to the system as
// soon as they are freed, so that the process's resident memory follows what it holds, not the most
// any of its threads ever held: the C library on Linux otherwise keeps such blocks for reuse, in
// one pool per thread. (Windows' heap gives large blocks back by itself.) Call once at start.
void GiveLargeBlocksBackWhenFreed();

// An operating-system error: its code. The failure that carries it names the call.
struct SystemError {
  int code = 0;
  bool IsNotFound() const;      // the platform's not-found codes, including "not a directory"
  bool IsDenied() const;        // access refused
  bool IsBadName() const;       // a path the system cannot take as a name (a NUL byte in it)
  bool IsNameTooLong() const;   // a path, or an element of it, longer than the system allows
  std::string Message() const;  // the system's text, first letter lowered
};

}  // namespace platform
