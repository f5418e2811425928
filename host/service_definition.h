// What the service host knows about one service: its fixed definition, the
// handlers it binds to the host's events, and the status the host keeps and
// reports for it.
#ifndef VELSTORE_HOST_SERVICE_DEFINITION_H_
#define VELSTORE_HOST_SERVICE_DEFINITION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Service statuses with the state codes reported for them.
enum class ServiceState : int {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
  kContinuePending = 5,
  kPausePending = 6,
  kPaused = 7,
};

// "stopped", "start pending", ... for status lines.
std::string_view ServiceStateName(ServiceState state);

// Control codes; every other code is a custom code.
inline constexpr int kControlStop = 1;
inline constexpr int kControlPause = 2;
inline constexpr int kControlContinue = 3;
inline constexpr int kControlInterrogate = 4;
inline constexpr int kControlShutdown = 5;

// Service type: a service sharing its process with others, not interactive.
inline constexpr uint32_t kServiceTypeShareProcess = 0x20;
inline constexpr uint32_t kStartTypeAutomatic = 2;
inline constexpr uint32_t kErrorControlNormal = 1;
// Accepted controls: stop (1), pause/continue (2), shutdown (4).
inline constexpr uint32_t kAcceptStopPauseShutdown = 7;

struct ServiceDefinition {
  std::string name;          // key with the service manager, error-report source
  std::string display_name;
  uint32_t service_type = kServiceTypeShareProcess;
  uint32_t start_type = kStartTypeAutomatic;
  uint32_t error_control = kErrorControlNormal;
  uint32_t controls_accepted = kAcceptStopPauseShutdown;
  uint32_t wait_hint_ms = 5000;
};

// The status as reported: accepted controls are none while start is pending;
// the exit code is always 0.
struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  uint32_t service_type = kServiceTypeShareProcess;
  uint32_t controls_accepted = 0;
  uint32_t wait_hint_ms = 0;
  uint32_t exit_code = 0;
};

// Handlers bound to the host's events. An unbound handler leaves its flag
// true: an unbound pause still pauses, an unbound stop still stops. Flags
// are true on entry; a handler clears its flag to refuse.
struct ServiceHandlers {
  std::function<void()> on_create;                    // main thread
  std::function<void(bool& started)> on_start;        // service thread
  std::function<void()> on_execute;                   // service thread: the loop
  std::function<void(bool& stopped)> on_stop;         // within the pass
  std::function<void(bool& paused)> on_pause;         // within the pass
  std::function<void(bool& continued)> on_continue;   // within the pass
  std::function<void()> on_shutdown;                  // within the pass
  std::function<void(int code)> on_custom_control;    // within the pass
};

#endif  // VELSTORE_HOST_SERVICE_DEFINITION_H_
