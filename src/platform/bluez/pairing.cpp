// Pairing on BlueZ. While one Device1.Pair runs, an org.bluez.Agent1 object of ours is registered with
// AgentManager1; it answers only requests for the device being paired. Passkey and PIN requests are handed to
// the host's request handler and answered later (the D-Bus reply is kept until the host's answer arrives);
// every other kind of request is accepted.

#include <atomic>
#include <map>

#include "platform/bluez/adapter_core.hpp"
#include "platform/bluez/bluez_pairing.hpp"

namespace sluice::platform::bluez {

namespace {

// The interfaces and the standard Properties interface that this file calls or exports, as D-Bus
// names.
constexpr const char* kAgent = "org.bluez.Agent1";
constexpr const char* kAgentManager = "org.bluez.AgentManager1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The largest value a RequestPasskey answer may carry, which is six decimal digits. A larger
// answer is refused.
constexpr std::uint32_t kMaxPasskey = 999999;

// rfind starting at position 0 can only match at the very start. So this is true exactly when s
// begins with prefix, and an empty prefix always matches.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Answers the call with the org.bluez.Error.Rejected error. Every agent method here uses this
// reply to refuse.
void reply_rejected(const sdbus::MethodCall& call) {
  call.createErrorReply(sdbus::Error("org.bluez.Error.Rejected", "Rejected")).send();
}

// The agent of one pairing. Bus thread only.
struct Agent {
  std::string path;
  std::string device_path;
  std::shared_ptr<bt::PairingRequests> requests;
  std::unique_ptr<sdbus::IObject> object;
  struct Open {
    sdbus::MethodCall call;
    bool passkey;  // RequestPasskey (a number) rather than RequestPinCode (text)
  };
  // Requests waiting for the host's answer, keyed by the id given to the host's callback. When an
  // id is no longer here, its answer arrives too late and is dropped.
  std::map<std::uint64_t, Open> open;
  // Ids start at 1 and only grow, so an answer to a cleared request can never match a newer
  // request.
  std::uint64_t next = 1;
  bool ended = false;  // the pairing is over: every later request is refused
};

// Gives each agent a distinct object path within the process. Because it is atomic, its increments
// stay distinct whichever thread runs pair().
std::atomic<std::uint64_t> next_agent{1};

// The host's answer to one open request, on the bus thread.
void answer_request(Agent& agent, std::uint64_t id, const std::optional<std::string>& pin) {
  auto it = agent.open.find(id);
  if (it == agent.open.end()) return;  // cancelled, or the pairing ended
  // The entry is taken out before any reply, so every return path below leaves the request closed.
  auto open = std::move(it->second);
  agent.open.erase(it);
  if (!pin) return reply_rejected(open.call);
  if (!open.passkey) {
    auto reply = open.call.createReply();
    reply << *pin;
    reply.send();
    return;
  }
  std::uint64_t value = 0;
  for (char c : *pin) {
    // Checking the value before each multiply stops the loop as soon as the value passes 999999.
    // This keeps a very long digit string from overflowing the 64-bit accumulator.
    if (c < '0' || c > '9' || value > kMaxPasskey) return reply_rejected(open.call);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Catches what the loop cannot. An empty string never enters the loop, and a final digit can
  // push the value past the limit, as in "1234567", which ends at 1234567.
  if (pin->empty() || value > kMaxPasskey) return reply_rejected(open.call);
  auto reply = open.call.createReply();
  reply << static_cast<std::uint32_t>(value);
  reply.send();
}

// Builds the Agent1 object. Its methods run on the bus thread.
void export_agent(Core* core, std::weak_ptr<Core> weak_core, const std::shared_ptr<Agent>& agent) {
  agent->object = sdbus::createObject(core->bus().connection(), agent->path);
  std::weak_ptr<Agent> weak = agent;
  // Only BlueZ talks to the agent: a passkey typed for another client's request would go to that client, and
  // another client's Cancel would end the operator's prompt.
  auto from_bluez = [weak_core](sdbus::MethodCall& call) {
    auto c = weak_core.lock();
    return c && !c->bluez_owner().empty() && call.getSender() == c->bluez_owner();
  };
  // Every request method here takes the device path as its first argument. The request is refused
  // when the agent is gone, the sender is not BlueZ, the pairing has ended, or the path names
  // another device. Otherwise the caller gets the agent to continue.
  auto for_our_device = [weak, from_bluez](sdbus::MethodCall& call) -> std::shared_ptr<Agent> {
    auto a = weak.lock();
    sdbus::ObjectPath device;
    call >> device;
    if (!a || !from_bluez(call) || a->ended || device != a->device_path) {
      reply_rejected(call);
      return nullptr;
    }
    return a;
  };
  // The call is kept in open before the host is asked, so an answer given at once still finds it.
  // The host may answer on any thread, so the answer is posted to the bus thread, where the Agent
  // is touched. If the Core is gone, the answer is dropped; if the agent is gone, it is dropped as
  // well.
  auto provide_pin = [for_our_device, weak_core](bool passkey) {
    return [for_our_device, weak_core, passkey](sdbus::MethodCall call) {
      auto a = for_our_device(call);
      if (!a) return;
      auto id = a->next++;
      a->open.emplace(id, Agent::Open{call, passkey});
      std::weak_ptr<Agent> weak_agent = a;
      a->requests->provide_pin([weak_core, weak_agent, id](std::optional<std::string> pin) {
        auto core = weak_core.lock();
        if (!core) return;
        core->bus().post([weak_agent, id, pin = std::move(pin)] {
          if (auto agent = weak_agent.lock()) answer_request(*agent, id, pin);
        });
      });
    };
  };
  // Confirmation, authorization and display requests for the paired device get an empty success
  // reply, without asking the host.
  auto accept = [for_our_device](sdbus::MethodCall call) {
    if (for_our_device(call)) call.createReply().send();
  };
  auto& obj = *agent->object;
  // The signatures are the D-Bus types in and out. "o" is an object path, "u" a uint32 passkey and
  // "s" a PIN string.
  obj.registerMethod(kAgent, "RequestPasskey", "o", "u", provide_pin(true));
  obj.registerMethod(kAgent, "RequestPinCode", "o", "s", provide_pin(false));
  obj.registerMethod(kAgent, "RequestConfirmation", "ou", "", accept);
  obj.registerMethod(kAgent, "RequestAuthorization", "o", "", accept);
  obj.registerMethod(kAgent, "AuthorizeService", "os", "", accept);
  obj.registerMethod(kAgent, "DisplayPasskey", "ouq", "", accept);
  obj.registerMethod(kAgent, "DisplayPinCode", "os", "", accept);
  // Cancel carries no device path, so only its sender is checked.
  obj.registerMethod(kAgent, "Cancel", "", "", [weak, from_bluez](sdbus::MethodCall call) {
    if (!from_bluez(call)) return reply_rejected(call);
    // BlueZ gave up on the open request: its wait ends as when a newer request replaces it.
    if (auto a = weak.lock()) {
      // Dropping the open entries makes a later host answer find nothing in answer_request. The
      // calls dropped here receive no reply.
      a->open.clear();
      a->requests->cancelled();
    }
    call.createReply().send();
  });
  // Release is acknowledged from any sender. It changes no state.
  obj.registerMethod(kAgent, "Release", "", "", [](sdbus::MethodCall call) { call.createReply().send(); });
  // finishRegistration is the step that exports the registered methods on the connection.
  obj.finishRegistration();
}

// Holds the path of the device's Device1 object, plus the adapter whose RemoveDevice forgets the
// device.
class BluezPairingDevice final : public bt::PairingDevice {
 public:
  BluezPairingDevice(AdapterCore a, std::string path, PairingOptions options)
      : a_(std::move(a)), path_(std::move(path)), options_(options) {}

  // Reads Device1.Paired through Properties.Get. If the reply holds no bool, sdbus throws, and the
  // throw becomes error text instead of escaping the bus callback.
  asio::awaitable<ble::Result<bool>> is_paired() override {
    auto core = a_.core;
    auto path = path_;
    auto pending1 = core->bus().submit<bool>([core = core.get(), path](auto tx) {
      core->bus().call(
          path, kProperties, "Get", [](sdbus::MethodCall& m) { m << std::string(kDevice) << std::string("Paired"); },
          core->options.call_timeout, [tx](sdbus::MethodReply* reply, const std::optional<std::string>& err) {
            if (err) return tx->send(ble::Error{*err});
            try {
              sdbus::Variant v;
              *reply >> v;
              tx->send(v.get<bool>());
            } catch (const sdbus::Error& e) {
              tx->send(ble::Error{e.getName() + ": " + e.getMessage()});
            }
          });
    });
    co_return co_await std::move(pending1);
  }

  // Runs on the bus thread in this order: export the agent, RegisterAgent with the KeyboardOnly
  // capability, then Device1.Pair bounded by pair_timeout. After that, open requests are refused,
  // then UnregisterAgent runs, and the object is dropped just before the answer. The agent stays
  // alive through the lambda captures until that last callback.
  asio::awaitable<ble::Result<int>> pair(std::shared_ptr<bt::PairingRequests> requests) override {
    auto core = a_.core;
    auto path = path_;
    auto timeout = options_.pair_timeout;
    auto pending1 = core->bus().submit<int>([core = core.get(), weak_core = std::weak_ptr<Core>(core), path, requests, timeout](auto tx) {
      auto agent = std::make_shared<Agent>();
      // For example, the third pairing of the process exports its agent at /org/sluice/agent3.
      agent->path = "/org/sluice/agent" + std::to_string(next_agent++);
      agent->device_path = path;
      agent->requests = requests;
      try {
        export_agent(core, weak_core, agent);
      } catch (const sdbus::Error& e) {
        return tx->send(ble::Error{e.getName() + ": " + e.getMessage()});
      }
      auto t = core->options.call_timeout;
      core->bus().call(
          "/org/bluez", kAgentManager, "RegisterAgent",
          [agent](sdbus::MethodCall& m) { m << sdbus::ObjectPath(agent->path) << std::string("KeyboardOnly"); }, t,
          [core, path, agent, tx, timeout, t](sdbus::MethodReply*, const std::optional<std::string>& err) {
            if (err) {
              // A failed registration drops the exported object at once, so nothing is left
              // answering on that path.
              agent->object.reset();
              return tx->send(ble::Error{*err});
            }
            core->bus().call(path, kDevice, "Pair", {}, timeout,
                             [core, path, agent, tx, t](sdbus::MethodReply*, const std::optional<std::string>& err) {
                               // When Pair got no answer in time, CancelPairing asks BlueZ to stop
                               // the attempt. Its reply is ignored, and the steps below run
                               // without waiting for it.
                               if (err && starts_with(*err, "BlueZ did not answer")) {
                                 core->bus().call(path, kDevice, "CancelPairing", {}, t,
                                                  [](sdbus::MethodReply*, const std::optional<std::string>&) {});
                               }
                               // Requests still open are refused; the command answers once BlueZ has let the
                               // agent go, so no request of a finished pairing can reach the page.
                               agent->ended = true;
                               for (auto& [id, open] : agent->open) reply_rejected(open.call);
                               agent->open.clear();
                               // With no error, the outcome is kPairingPaired (0). An error
                               // starting with AlreadyExists becomes kPairingAlreadyPaired (3).
                               // Any other error text is passed through as the failure.
                               ble::Result<int> outcome = bt::kPairingPaired;
                               if (err) {
                                 outcome = starts_with(*err, "org.bluez.Error.AlreadyExists")
                                               ? ble::Result<int>(bt::kPairingAlreadyPaired)
                                               : ble::Result<int>(ble::Error{*err});
                               }
                               // The outcome is sent only after UnregisterAgent answers, whether
                               // or not that call failed.
                               core->bus().call(
                                   "/org/bluez", kAgentManager, "UnregisterAgent",
                                   [agent](sdbus::MethodCall& m) { m << sdbus::ObjectPath(agent->path); }, t,
                                   [agent, tx, outcome](sdbus::MethodReply*, const std::optional<std::string>&) {
                                     agent->object.reset();
                                     tx->send(outcome);
                                   });
                             });
          });
    });
    co_return co_await std::move(pending1);
  }

  // Calls the adapter's RemoveDevice with the device path. The bool that comes back only marks
  // success and is turned into Ok.
  asio::awaitable<ble::Status> unpair() override {
    auto core = a_.core;
    auto path = path_;
    auto adapter = a_.adapter->path;
    auto pending1 = core->bus().submit<bool>([core = core.get(), path, adapter](auto tx) {
      core->bus().call(adapter, kAdapter, "RemoveDevice", [path](sdbus::MethodCall& m) { m << sdbus::ObjectPath(path); },
                       core->options.call_timeout,
                       [tx](sdbus::MethodReply*, const std::optional<std::string>& err) {
                         if (err) tx->send(ble::Error{*err});
                         else tx->send(true);
                       });
    });
    auto r = co_await std::move(pending1);
    if (!r) co_return r.error();
    co_return ble::Ok{};
  }

 private:
  AdapterCore a_;
  std::string path_;
  PairingOptions options_;
};

class BluezPairing final : public bt::Pairing {
 public:
  BluezPairing(ble::Backend backend, PairingOptions options) : adapter_(std::move(backend)), options_(options) {}

  // The cache is tried first. The any-transport search runs only when the cache misses and search
  // is set. A device that is still unknown gives an empty pointer, not an error.
  asio::awaitable<ble::Result<std::shared_ptr<bt::PairingDevice>>> find_device(std::uint64_t address,
                                                                               bool search) override {
    auto pending1 = adapter();
    auto a = co_await std::move(pending1);
    if (!a) co_return a.error();
    std::optional<DeviceObj> device = a.value().core->device(a.value().adapter->path, address);
    if (!device && search) {
      auto pending2 = find_device_any_transport(a.value(), address);
      auto found = co_await std::move(pending2);
      if (!found) co_return found.error();
      device = found.value();
    }
    if (!device) co_return std::shared_ptr<bt::PairingDevice>();
    co_return std::shared_ptr<bt::PairingDevice>(std::make_shared<BluezPairingDevice>(a.value(), device->path, options_));
  }

 private:
  // Resolves the adapter and its Core through adapter_. Its error becomes find_device's error.
  asio::awaitable<ble::Result<AdapterCore>> adapter() { return adapter_.get(); }

  FirstAdapterCore adapter_;
  PairingOptions options_;
};

}  // namespace

// The returned Pairing holds the backend only through its FirstAdapterCore. No bus work happens
// until find_device runs.
std::shared_ptr<bt::Pairing> make_bluez_pairing(ble::Backend backend, PairingOptions options) {
  return std::make_shared<BluezPairing>(std::move(backend), options);
}

}  // namespace sluice::platform::bluez
