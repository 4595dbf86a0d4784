/*
 * Erases the type of a callable behind a static table of three functions: invoke, relocate and
 * destroy. The constructor places the object in the buffer or on the heap and picks the matching
 * table; moves and destruction then go through it. A null table pointer means empty, which is also
 * the state of a moved-from object.
 */
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace emu {

// A move-only callable that keeps a function object of up to Size bytes in
// itself, so that handing one over allocates nothing; a larger one lives
// on the heap.
template <class Signature, std::size_t Size = 64>
class InlineFunction;

template <class R, class... Args, std::size_t Size>
class InlineFunction<R(Args...), Size> {
 public:
  InlineFunction() = default;
  InlineFunction(std::nullptr_t) {}
  // Excluding InlineFunction itself keeps this template from taking over moves and wrapping one
  // wrapper in another.
  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, InlineFunction> && std::is_invocable_r_v<R, D&, Args...>>>
  InlineFunction(F&& f) {
    if constexpr (kFits<D>) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
      ops_ = &kInlineOps<D>;
    } else {
      *reinterpret_cast<D**>(storage_) = new D(std::forward<F>(f));
      ops_ = &kHeapOps<D>;
    }
  }
  InlineFunction(InlineFunction&& other) noexcept { Take(other); }
  InlineFunction& operator=(InlineFunction&& other) noexcept {
    if (this != &other) {
      Reset();
      Take(other);
    }
    return *this;
  }
  InlineFunction& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }
  InlineFunction(const InlineFunction&) = delete;
  InlineFunction& operator=(const InlineFunction&) = delete;
  ~InlineFunction() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  // Must not be called when empty, as ops_ is then null; test with operator bool first.
  R operator()(Args... args) { return ops_->invoke(storage_, std::forward<Args>(args)...); }

  void Reset() {
    if (!ops_) return;
    const Ops* ops = ops_;
    // Cleared before the destroy call, so a destructor that reaches back here finds the wrapper
    // empty and cannot destroy the object twice.
    ops_ = nullptr;
    ops->destroy(storage_);
  }

 private:
  struct Ops {
    R (*invoke)(void*, Args&&...);
    void (*relocate)(void* from, void* to);  // moves and destroys the source
    void (*destroy)(void*);
  };
  // The move must not throw because Take runs inside noexcept operations. A type that fails the
  // test goes to the heap, where relocating copies just the pointer.
  template <class D>
  static constexpr bool kFits = sizeof(D) <= Size && alignof(D) <= alignof(std::max_align_t) &&
                                std::is_nothrow_move_constructible_v<D>;
  template <class D>
  static constexpr Ops kInlineOps = {
      [](void* p, Args&&... args) -> R { return (*static_cast<D*>(p))(std::forward<Args>(args)...); },
      [](void* from, void* to) {
        ::new (to) D(std::move(*static_cast<D*>(from)));
        static_cast<D*>(from)->~D();
      },
      [](void* p) { static_cast<D*>(p)->~D(); }};
  template <class D>
  static constexpr Ops kHeapOps = {
      [](void* p, Args&&... args) -> R { return (**static_cast<D**>(p))(std::forward<Args>(args)...); },
      [](void* from, void* to) { *static_cast<D**>(to) = *static_cast<D**>(from); },
      [](void* p) { delete *static_cast<D**>(p); }};

  // Expects this wrapper to be empty, since anything in storage_ would be overwritten without
  // being destroyed.
  void Take(InlineFunction& other) {
    if (!other.ops_) return;
    other.ops_->relocate(other.storage_, storage_);
    ops_ = other.ops_;
    other.ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char storage_[Size];
  const Ops* ops_ = nullptr;
};

// What the world runs for an event.
using Callback = InlineFunction<void()>;

}  // namespace emu
