// A channel for exactly one reply from a detached worker thread to the
// thread that waits for it with a deadline. The worker's send never waits;
// a reply sent after the waiter left is dropped with the channel.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/time/clock.h"

namespace norva::launcher {

enum class ReplyWait { received, timed_out, sender_gone };

template <class T>
class ReplyChannel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> reply;
    bool sender_gone = false;
  };

 public:
  class Sender {
   public:
    // An empty sender (nullptr) belongs to no channel.
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    ~Sender() { close(); }

    void send(T value) {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->reply) state_->reply.emplace(std::move(value));
      }
      close();
    }

   private:
    void close() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
      }
      state_->ready.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  ReplyChannel() : state_(std::make_shared<State>()) {}

  Sender sender() { return Sender(state_); }

  // Waits until a reply came, the sender went without one, or the monotonic
  // clock reached `deadline`. The clock is read in short steps, so a test
  // clock moved by another thread is seen too.
  ReplyWait wait_until(base::MonotonicTime deadline) {
    std::unique_lock lock(state_->mutex);
    for (;;) {
      if (state_->reply) return ReplyWait::received;
      if (state_->sender_gone) return ReplyWait::sender_gone;
      const auto now = base::monotonic_now();
      if (now >= deadline) return ReplyWait::timed_out;
      const auto step = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50));
      state_->ready.wait_for(lock, step);
    }
  }

  T take() {
    std::lock_guard lock(state_->mutex);
    T value = std::move(*state_->reply);
    state_->reply.reset();
    return value;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norva::launcher
