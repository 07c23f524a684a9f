/*
 * Drains and closes sockets on one background thread after their answer has left. add() shuts the
 * socket's sending side and appends it, with its deadline, to a mutex-guarded list, then writes to
 * an eventfd so the drainer's poll() wakes. run() polls a snapshot of that list, reads and drops
 * what each ready socket holds, and closes a socket once the caller closes, an error occurs,
 * maxBytes is passed or its deadline passes. start() must come before add(): until the drainer
 * runs, add() closes each socket at once. stop() ends the thread and closes what still lingers.
 */
#include "requisition/lingering_close.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// One lingering socket: the bytes dropped from it so far and the moment it is closed whatever the
// caller still sends.
struct Lingering {
    int fd = -1;
    size_t read = 0;
    Clock::time_point until;
};

}  // namespace

// The mutex guards sockets and stopping; wake is the eventfd that interrupts the drainer's poll().
struct LingeringCloses::Impl {
    size_t maxBytes;
    std::chrono::milliseconds maxTime;
    size_t maxSockets;
    std::mutex mutex;
    std::vector<Lingering> sockets;
    int wake = -1;
    bool stopping = false;
    std::thread drainer;

    // maxTime is whole milliseconds: 2.5 seconds gives 2500 ms.
    Impl(size_t bytes, double seconds, size_t count)
        : maxBytes(bytes), maxTime(static_cast<int64_t>(seconds * 1000)), maxSockets(count) {}

    // Adds one to the eventfd's counter so a poll() in progress returns at once instead of after
    // its 100 ms timeout.
    void notify() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }

    // Reads what is waiting; whether the socket is done (closed by the caller, failed, or past
    // its bound).
    bool drain(Lingering& socket) const {
        char buffer[65536];
        for (;;) {
            // A non-blocking recv, so drain() reads only what is already waiting and never holds
            // the lock while the caller is slow.
            const ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) return true;
            // EINTR counts as not done, like EAGAIN: the socket stays and is read again on a later
            // round.
            if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            socket.read += static_cast<size_t>(got);
            // Counted over the socket's whole life: with maxBytes 1 MiB and 64 KiB reads, the
            // seventeenth full read passes the bound and the socket is closed.
            if (socket.read > maxBytes) return true;
        }
    }

    void run() {
        std::vector<pollfd> polled;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                // Entry 0 is always the eventfd; entry i + 1 is sockets[i], which holds because
                // only this thread removes sockets and add() only appends.
                polled.assign(1, pollfd{wake, POLLIN, 0});
                for (const Lingering& socket : sockets) polled.push_back({socket.fd, POLLIN, 0});
            }
            ::poll(polled.data(), polled.size(), 100);
            // Emptying the eventfd's counter keeps it from reporting readable on every later poll.
            if (polled[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wake, &count, sizeof count);
            }
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            // Sockets added since the poll began are at the end, beyond polled's size: kept as they are.
            std::vector<Lingering> kept;
            for (size_t i = 0; i < sockets.size(); ++i) {
                Lingering& socket = sockets[i];
                // Sockets beyond the snapshot were not polled, so they count as not ready; their
                // deadline is still checked.
                const bool ready = i + 1 < polled.size() && polled[i + 1].revents != 0;
                // The 100 ms poll timeout lets this deadline check run even when no socket and no
                // add() wakes the thread.
                if ((ready && drain(socket)) || now > socket.until) {
                    ::close(socket.fd);
                    continue;
                }
                kept.push_back(socket);
            }
            sockets.swap(kept);
        }
    }
};

LingeringCloses::LingeringCloses(size_t maxBytes, double maxSeconds, size_t maxSockets)
    : impl_(std::make_unique<Impl>(maxBytes, maxSeconds, maxSockets)) {}

LingeringCloses::~LingeringCloses() {
    stop();
}

void LingeringCloses::start() {
    // A second start() while the drainer runs does nothing.
    if (impl_->drainer.joinable()) return;
    impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    impl_->stopping = false;
    impl_->drainer = std::thread([impl = impl_.get()] { impl->run(); });
}

// Whatever happens, fd is owned here from now on.
void LingeringCloses::add(int fd) {
    ::shutdown(fd, SHUT_WR);  // the caller sees the end of the answer while its rest is read
    {
        std::lock_guard lock(impl_->mutex);
        // A socket is taken only while the drainer runs, is not stopping and the list is under
        // maxSockets; otherwise it is closed at once below.
        if (!impl_->stopping && impl_->drainer.joinable() && impl_->sockets.size() < impl_->maxSockets) {
            impl_->sockets.push_back({fd, 0, Clock::now() + impl_->maxTime});
            fd = -1;
        }
    }
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    // The wake-up is sent after the lock is released, so the drainer can take the lock as soon as
    // it wakes.
    impl_->notify();
}

void LingeringCloses::stop() {
    // Without a drainer there is nothing to stop, so stop() after stop(), or from the destructor,
    // does nothing.
    if (!impl_->drainer.joinable()) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->notify();
    impl_->drainer.join();
    // Runs after join(), so no other thread touches the list any more.
    for (const Lingering& socket : impl_->sockets) ::close(socket.fd);
    impl_->sockets.clear();
    ::close(impl_->wake);
    impl_->wake = -1;
}

}  // namespace qel
