// An owned OS handle: a file descriptor on POSIX, a HANDLE on Win32 (CloseHandle; a failed
// CreateFileW's INVALID_HANDLE_VALUE is never stored, so null alone means "none").
// Closed exactly once, on destruction or reset.
#pragma once

#include <utility>

namespace norva::platform {

#ifdef _WIN32
using NativeHandle = void*;
inline constexpr NativeHandle kNoHandle = nullptr;
#else
using NativeHandle = int;
inline constexpr NativeHandle kNoHandle = -1;
#endif

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(NativeHandle handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, kNoHandle));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  NativeHandle get() const { return handle_; }
  bool valid() const { return handle_ != kNoHandle; }
  NativeHandle release() { return std::exchange(handle_, kNoHandle); }
  // Closes the held handle (errors of the close are not reportable) and takes `handle`.
  void reset(NativeHandle handle = kNoHandle);

 private:
  NativeHandle handle_ = kNoHandle;
};

}  // namespace norva::platform
