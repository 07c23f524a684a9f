// Closes sockets gently whose answer left before the caller's whole body was read (401, 403,
// 413, a refused framing): closing a socket with unread bytes makes the kernel reset the
// connection, and a caller still sending then sees a broken pipe instead of the answer.
//
// Rules:
// - add() takes over a socket whose answer is sent and whose sending side is shut down: what the
//   caller still sends is read and dropped until it closes, up to maxBytes and maxSeconds; then
//   the socket is closed.
// - At most maxSockets linger at once; beyond that a socket is closed at once (the caller may
//   then see a reset, as without lingering): a flood cannot hold sockets without end.
// - One thread drains every socket; stop() closes the ones still lingering.
#pragma once

#include <cstddef>
#include <memory>

namespace qel {

class LingeringCloses {
public:
    LingeringCloses(size_t maxBytes, double maxSeconds, size_t maxSockets = 256);
    ~LingeringCloses();
    LingeringCloses(const LingeringCloses&) = delete;
    LingeringCloses& operator=(const LingeringCloses&) = delete;

    void start();
    // Takes fd over (it is closed here in any case).
    void add(int fd);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qel
