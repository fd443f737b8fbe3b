// ble_pair: the pairing lock, the lookup, the pairing with our request handler, the passkey waits.

#include <nlohmann/json.hpp>

#include "async/deadline.hpp"
#include "async/task.hpp"
#include "ble/device_address.hpp"
#include "bond/bond_commands.hpp"
#include "bond/lookup.hpp"

namespace sluice::bond {

namespace {

namespace bt = platform::bt;

// Waits for the operator's passkey (bounded), then answers the platform: the passkey as decimal text, or
// nothing when it was cancelled, replaced, timed out or the pairing ended.
asio::awaitable<void> passkey_wait(async::OneShot<std::uint32_t>::Receiver receiver, bt::PairingRequests::Answer answer,
                                   std::shared_ptr<async::Clock> clock, std::chrono::milliseconds timeout,
                                   std::shared_ptr<PendingPasskeys> pending, std::string device_id,
                                   std::uint64_t request) {
  auto wait = receiver.receive();
  auto got = co_await async::with_timeout(*clock, timeout, std::move(wait));
  if (got && *got) {
    answer(std::to_string(**got));
    co_return;
  }
  if (!got) pending->take(device_id, request);  // unanswered: as if the operator had cancelled
  answer(std::nullopt);
}

// Hears the requests of one running pairing: stores a pending entry, tells the page, and waits on the runtime.
class PasskeyRequestHandler final : public bt::PairingRequests {
 public:
  PasskeyRequestHandler(EventSink& events, asio::any_io_executor executor, BondState& state, std::string device_id)
      : events_(events),
        executor_(std::move(executor)),
        pending_(state.pending_passkeys),
        clock_(state.clock),
        timeout_(state.passkey_timeout),
        device_id_(std::move(device_id)) {}

  void provide_pin(Answer answer) override {
    auto [tx, rx] = async::OneShot<std::uint32_t>::make();
    std::uint64_t request = 0;
    async::OneShot<std::uint32_t>::Sender replaced;
    {
      std::lock_guard lock(pending_->mutex);
      request = pending_->next_request++;
      auto& entry = pending_->entries[device_id_];
      replaced = std::move(entry.sender);  // an older request of this device ends without a passkey
      entry = PendingPasskeys::Entry{request, std::move(tx)};
    }
    replaced = {};
    // Stored before the event goes out, so an immediate answer finds it.
    nlohmann::ordered_json payload;
    payload["deviceId"] = device_id_;
    events_.emit("ble://passkey-request", std::move(payload));
    async::spawn(executor_, passkey_wait(std::move(rx), std::move(answer), clock_, timeout_, pending_, device_id_, request));
  }

  void cancelled() override { pending_->take(device_id_); }

 private:
  EventSink& events_;
  asio::any_io_executor executor_;
  std::shared_ptr<PendingPasskeys> pending_;
  std::shared_ptr<async::Clock> clock_;
  std::chrono::milliseconds timeout_;
  std::string device_id_;
};

}  // namespace

asio::awaitable<CommandResult> ble_pair(BondState& state, EventSink& events, asio::any_io_executor executor,
                                        const std::string& device_id) {
  auto guard = co_await state.pair_lock.lock();  // to the end, whatever the outcome
  auto found = co_await find_pairing_device(state, device_id, true);
  if (auto* e = std::get_if<commands::CommandError>(&found)) co_return *e;
  auto device = std::get<std::shared_ptr<bt::PairingDevice>>(std::move(found));
  if (!device) co_return commands::CommandError{"device " + device_id + " not found"};

  auto paired = co_await device->is_paired();
  if (!paired) co_return commands::CommandError{paired.error().text};
  if (paired.value()) co_return nlohmann::json(nullptr);

  auto handler = std::make_shared<PasskeyRequestHandler>(events, executor, state, device_id);
  auto status = co_await device->pair(handler);

  state.pending_passkeys->take(device_id);  // a request left open ends: its wait answers nothing
  if (!status) co_return commands::CommandError{status.error().text};
  if (status.value() == bt::kPairingPaired || status.value() == bt::kPairingAlreadyPaired) co_return nlohmann::json(nullptr);
  co_return commands::CommandError{"pairing failed (status " + std::to_string(status.value()) + ")"};
}

}  // namespace sluice::bond
