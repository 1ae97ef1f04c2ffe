// The channel from any thread to the upload thread: bounded, many senders, one
// receiver, and a send never waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <utility>

namespace norva::diagnostics {

inline constexpr std::size_t kUploadChannelCapacity = 32;

enum class UploadMessage { flush };

namespace detail {
struct UploadChannelCore;
}

class UploadSender {
 public:
  explicit UploadSender(std::shared_ptr<detail::UploadChannelCore> core);
  UploadSender(UploadSender&&) noexcept = default;
  UploadSender& operator=(UploadSender&&) noexcept;
  UploadSender(const UploadSender&) = delete;
  UploadSender& operator=(const UploadSender&) = delete;
  ~UploadSender();

  // False, at once, when the channel is full or its receiver is gone.
  bool try_send(UploadMessage message) const;

 private:
  void release();
  std::shared_ptr<detail::UploadChannelCore> core_;
};

enum class ReceiveError { timed_out, disconnected };

class UploadReceiver {
 public:
  explicit UploadReceiver(std::shared_ptr<detail::UploadChannelCore> core);
  UploadReceiver(UploadReceiver&&) noexcept = default;
  UploadReceiver& operator=(UploadReceiver&&) noexcept;
  UploadReceiver(const UploadReceiver&) = delete;
  UploadReceiver& operator=(const UploadReceiver&) = delete;
  ~UploadReceiver();

  // The oldest waiting message; waits at most `timeout` for one. Messages sent
  // before the last sender went are still delivered, then `disconnected`.
  std::expected<UploadMessage, ReceiveError> receive_for(std::chrono::milliseconds timeout);

 private:
  void release();
  std::shared_ptr<detail::UploadChannelCore> core_;
};

std::pair<UploadSender, UploadReceiver> make_upload_channel(std::size_t capacity = kUploadChannelCapacity);

}  // namespace norva::diagnostics
