// Bytes that must not outlive their use: derived keys, decrypted key
// material, pass phrases. The buffer is allocated once and wiped when the
// owner lets go of it, so no copy of a secret is left behind in freed memory
// by a reallocation or a forgotten branch. Move-only: a copy would be one
// more place to wipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace brivel::crypto {

// Overwrites `size` bytes with zeros in a way the compiler may not drop
// because the memory is about to be freed.
void Wipe(void* data, std::size_t size);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  ~SecretBytes() { Clear(); }

  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      Clear();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] char* data() { return bytes_.data(); }
  [[nodiscard]] const char* data() const { return bytes_.data(); }
  [[nodiscard]] std::string_view View() const { return {bytes_.data(), bytes_.size()}; }
  [[nodiscard]] std::span<const std::uint8_t> Bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()};
  }

  // Drops the last `count` bytes (wiping them); the buffer is not reallocated.
  void Shrink(std::size_t count);
  void Clear();

 private:
  std::vector<char> bytes_;
};

}  // namespace brivel::crypto
