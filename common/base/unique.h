// The one owner template for everything the programs acquire from the
// system or a C library: kernel handles, registry keys, sockets, files,
// GDI objects, device contexts and what a DC has selected. Non-copyable,
// movable; returning early from any path releases what was acquired.
//
// A kind of resource is described by its traits:
//
//   struct KeyTraits {
//     using Value = HKEY;
//     static Value Empty() { return nullptr; }
//     static bool IsEmpty(Value key) { return key == nullptr; }
//     bool Close(Value key) const { return RegCloseKey(key) == ERROR_SUCCESS; }
//   };
//   using UniqueKey = Unique<KeyTraits>;
//
// Traits may carry state that the release needs (the window a DC came from,
// the DC an object was selected into); it is given with the value.
#pragma once

#include <utility>

namespace brivel::base {

template <class Traits>
class Unique {
 public:
  using Value = typename Traits::Value;

  Unique() = default;
  explicit Unique(Value value, Traits traits = Traits())
      : value_(Traits::IsEmpty(value) ? Traits::Empty() : value), traits_(std::move(traits)) {}
  ~Unique() { reset(); }

  Unique(Unique&& other) noexcept : value_(other.release()), traits_(std::move(other.traits_)) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.release();
      traits_ = std::move(other.traits_);
    }
    return *this;
  }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;

  [[nodiscard]] Value get() const { return value_; }
  explicit operator bool() const { return !Traits::IsEmpty(value_); }
  [[nodiscard]] const Traits& traits() const { return traits_; }

  // Gives up ownership without releasing.
  [[nodiscard]] Value release() { return std::exchange(value_, Traits::Empty()); }

  // Releases now and says whether the system agreed; true when empty.
  [[nodiscard]] bool Close() {
    const Value old = release();
    if (Traits::IsEmpty(old)) return true;
    return static_cast<bool>(traits_.Close(old));
  }

  // Releases what is held and takes `value` (with the same traits).
  void reset(Value value = Traits::Empty()) {
    (void)Close();
    value_ = Traits::IsEmpty(value) ? Traits::Empty() : value;
  }

 private:
  Value value_ = Traits::Empty();
  [[no_unique_address]] Traits traits_{};
};

}  // namespace brivel::base
