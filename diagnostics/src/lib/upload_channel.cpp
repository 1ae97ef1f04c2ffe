/*
 * Shares a bounded message queue between a sending and a receiving handle through one
 * reference-counted core. Messages enter at the back and leave from the front under the core's
 * mutex, and the condition variable wakes the receiver for a new message or a departed sender.
 * Each handle signs off in release(), which is how the other side learns that it is gone.
 */
#include "diagnostics/src/lib/upload_channel.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace norva::diagnostics {
namespace detail {

struct UploadChannelCore {
  explicit UploadChannelCore(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<UploadMessage> queue;
  const std::size_t capacity;
  // Starts at one for the sender that make_upload_channel builds; constructing an UploadSender
  // does not raise it.
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

UploadSender::UploadSender(std::shared_ptr<detail::UploadChannelCore> core) : core_(std::move(core)) {}

UploadSender& UploadSender::operator=(UploadSender&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

UploadSender::~UploadSender() { release(); }

void UploadSender::release() {
  if (!core_) return;
  // Emptying core_ first makes a repeated release do nothing, and the local reference keeps the
  // core alive until the notify has returned.
  std::shared_ptr<detail::UploadChannelCore> core = std::move(core_);
  {
    std::lock_guard lock(core->mutex);
    --core->senders;
  }
  core->arrived.notify_all();
}

bool UploadSender::try_send(UploadMessage message) const {
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->receiver_alive || core_->queue.size() >= core_->capacity) return false;
    core_->queue.push_back(message);
  }
  core_->arrived.notify_one();
  return true;
}

UploadReceiver::UploadReceiver(std::shared_ptr<detail::UploadChannelCore> core) : core_(std::move(core)) {}

UploadReceiver& UploadReceiver::operator=(UploadReceiver&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
  }
  return *this;
}

UploadReceiver::~UploadReceiver() { release(); }

void UploadReceiver::release() {
  if (!core_) return;
  std::shared_ptr<detail::UploadChannelCore> core = std::move(core_);
  // Declared after the local reference, so the mutex is unlocked before the core can be freed.
  std::lock_guard lock(core->mutex);
  core->receiver_alive = false;
  core->queue.clear();
}

std::expected<UploadMessage, ReceiveError> UploadReceiver::receive_for(std::chrono::milliseconds timeout) {
  if (!core_) return std::unexpected(ReceiveError::disconnected);
  std::unique_lock lock(core_->mutex);
  // The predicate is checked under the lock before waiting and after each wake-up, so a message
  // queued earlier returns at once and a spurious wake-up does not end the wait.
  core_->arrived.wait_for(lock, timeout, [this] { return !core_->queue.empty() || core_->senders == 0; });
  if (!core_->queue.empty()) {
    UploadMessage message = core_->queue.front();
    core_->queue.pop_front();
    return message;
  }
  return std::unexpected(core_->senders == 0 ? ReceiveError::disconnected : ReceiveError::timed_out);
}

std::pair<UploadSender, UploadReceiver> make_upload_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::UploadChannelCore>(capacity);
  return {UploadSender(core), UploadReceiver(core)};
}

}  // namespace norva::diagnostics
