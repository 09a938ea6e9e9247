// Owners for the Win32 resources this folder acquires: kernel handles, and
// memory that the system hands back for LocalFree. Non-copyable, movable;
// returning early from any path releases what was acquired so far.
#pragma once

#include <windows.h>

#include <utility>

namespace brivel::namedpipes {

template <class Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(Traits::IsEmpty(value) ? Traits::Empty() : value) {}
  ~UniqueResource() { reset(); }

  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  [[nodiscard]] Value get() const { return value_; }
  explicit operator bool() const { return !Traits::IsEmpty(value_); }

  // Gives up ownership without releasing.
  [[nodiscard]] Value release() { return std::exchange(value_, Traits::Empty()); }

  void reset(Value value = Traits::Empty()) {
    const Value old = std::exchange(value_, Traits::IsEmpty(value) ? Traits::Empty() : value);
    if (!Traits::IsEmpty(old)) Traits::Close(old);
  }

 private:
  Value value_ = Traits::Empty();
};

struct HandleTraits {
  using Value = HANDLE;
  static Value Empty() { return nullptr; }
  // Creating calls report failure with either value, depending on the call;
  // treating both as "no handle" lets any result be stored as it comes.
  static bool IsEmpty(Value h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static void Close(Value h) { CloseHandle(h); }
};

struct LocalMemoryTraits {
  using Value = HLOCAL;
  static Value Empty() { return nullptr; }
  static bool IsEmpty(Value p) { return p == nullptr; }
  static void Close(Value p) { LocalFree(p); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

}  // namespace brivel::namedpipes
