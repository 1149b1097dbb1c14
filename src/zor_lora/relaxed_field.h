#ifndef ZOR_ZOR_LORA_RELAXED_FIELD_H
#define ZOR_ZOR_LORA_RELAXED_FIELD_H

#include <atomic>

// A settings field that one thread writes while others read it. Each field is
// a setting of its own and no reader needs two fields to agree, so relaxed
// order is enough; the wrapper only makes every read and write whole.
// Unlike std::atomic it copies, so the records that hold such fields keep
// their ordinary copy and assignment.
//
// Pass `.load()` (or a cast) to printf-style functions: the wrapper itself is
// not a plain integer there.
template <typename T>
class RelaxedField {
 public:
  RelaxedField() noexcept : m_value(T()) {}
  RelaxedField(T value) noexcept : m_value(value) {}  // NOLINT: converts on purpose
  RelaxedField(const RelaxedField &other) noexcept : m_value(other.load()) {}
  RelaxedField &operator=(const RelaxedField &other) noexcept {
    store(other.load());
    return *this;
  }
  RelaxedField &operator=(T value) noexcept {
    store(value);
    return *this;
  }

  T load() const noexcept { return m_value.load(std::memory_order_relaxed); }
  void store(T value) noexcept { m_value.store(value, std::memory_order_relaxed); }
  operator T() const noexcept { return load(); }  // NOLINT: reads like the plain field

  // Read-modify-write for the counters that a thread raises in place.
  T fetch_add(T delta) noexcept { return m_value.fetch_add(delta, std::memory_order_relaxed); }

 private:
  std::atomic<T> m_value;
};

#endif
