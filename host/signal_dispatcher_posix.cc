/*
 * Reads the control signals from a signalfd on a thread of its own and turns each into control
 * requests for the live services. The constructor opens the signalfd and a wake-up pipe, then
 * starts the thread; the destructor writes one byte to the pipe to end the poll loop, joins, and
 * closes the descriptors. The signals must already be blocked by BlockControlSignals, since a
 * signalfd only receives signals that are blocked.
 */
#include "host/signal_dispatcher_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <cstring>

#include "host/service_host.h"

namespace {

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

// The pthread_sigmask result is not checked.
void BlockControlSignals() {
  const sigset_t set = ControlSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalDispatcher::SignalDispatcher(ServiceHost& host) : host_(host) {
  const sigset_t set = ControlSignals();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  int pipe_fds[2] = {-1, -1};
  // The condition stops at the first failure, so errno is the reason of whichever call failed;
  // pipe2 is not tried when signalfd failed.
  if (signal_fd_ < 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    failure_ = std::strerror(errno);
    return;
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  try {
    // Started only once both descriptors exist; when this fails the thread is not joinable and the
    // destructor only closes descriptors.
    thread_ = std::thread(&SignalDispatcher::Loop, this);
  } catch (const std::exception& e) {
    failure_ = e.what();
  }
}

SignalDispatcher::~SignalDispatcher() {
  if (thread_.joinable()) {
    const char byte = 1;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int fd : {signal_fd_, wake_read_, wake_write_}) {
    if (fd >= 0) ::close(fd);
  }
}

void SignalDispatcher::Loop() {
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    // Any poll error other than an interrupt ends the loop without a report.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake-up pipe, not only readable data, ends the loop.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      const ssize_t n = ::read(signal_fd_, &info, sizeof info);
      // A short read is dropped without dispatching.
      if (n == static_cast<ssize_t>(sizeof info)) Dispatch(static_cast<int>(info.ssi_signo));
    }
  }
}

void SignalDispatcher::Dispatch(int signal) {
  for (HostedService* service : host_.Services()) {
    if (!service->Live()) continue;
    // A service seen for the first time is inserted as kRun.
    Requested& requested = requested_[service];
    switch (signal) {
      case SIGTERM:
      case SIGINT:
        requested = Requested::kStop;
        host_.SendControl(service->Name(), kControlStop);
        break;
      case SIGUSR1:
        // Pause only from kRun, so after a stop only further stops go out.
        if (requested == Requested::kRun) {
          requested = Requested::kPause;
          host_.SendControl(service->Name(), kControlPause);
        }
        break;
      case SIGUSR2:
        if (requested == Requested::kPause) {
          requested = Requested::kRun;
          host_.SendControl(service->Name(), kControlContinue);
        }
        break;
      default:
        break;
    }
  }
}
