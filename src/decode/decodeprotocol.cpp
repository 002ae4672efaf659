/*
 * Passes messages of a fixed size over a local socket, with up to two open descriptors beside
 * them. Sending packs the descriptors into one SCM_RIGHTS header; receiving walks the headers that
 * came, gathers their descriptors and hands them over only when the whole message is as expected.
 * Nothing is kept between calls but the socket's receive timeout.
 */
#include "decode/decodeprotocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kMostDescriptors = 2;

// Waits for a message (or the end) no longer than the timeout, which the socket keeps: a
// timeout of 0 does not wait at all, one of -1 for as long as it takes.
int waitFlags(int socket, int timeoutMs)
{
    if (timeoutMs == 0)
        return MSG_DONTWAIT;
    // 2500 becomes 2 s and 500000 µs; -1 becomes zero, which SO_RCVTIMEO takes as no limit and
    // which clears one set by an earlier call.
    const int ms = std::max(0, timeoutMs);
    const timeval timeout { time_t(ms / 1000), suseconds_t(ms % 1000 * 1000) };
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return 0;
}

} // namespace

namespace intake {

bool sendMessage(int socket, const void *data, std::size_t size, const int *fds, int count)
{
    if (count < 0 || count > kMostDescriptors)
        return false;
    iovec part { const_cast<void *>(data), size };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(kMostDescriptors * sizeof(int))] = {};
    if (count > 0) {
        message.msg_control = control;
        // The space counts the padding after the descriptors, the header's own length below does
        // not: 24 and 20 bytes for one descriptor where the header takes 16.
        message.msg_controllen = CMSG_SPACE(count * sizeof(int));
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(count * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds, count * sizeof(int));
    }
    // With MSG_NOSIGNAL a peer that has gone gives EPIPE, and so false, not a SIGPIPE that would
    // end this process.
    ssize_t sent;
    do
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(size);
}

int receiveMessage(int socket, void *data, std::size_t size, int *fds, int count, int timeoutMs)
{
    if (count < 0 || count > kMostDescriptors)
        return -1;
    const int wait = waitFlags(socket, timeoutMs);
    iovec part { data, size };
    msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for more than is asked for, so that descriptors beyond it are seen, and closed.
    alignas(cmsghdr) char control[CMSG_SPACE((kMostDescriptors + 1) * sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do
        got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | wait);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    int received[kMostDescriptors + 1];
    int came = 0;
    // A longer message is cut to the size asked for, so its length looks right: only MSG_TRUNC
    // tells.
    bool stray = (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
            stray = true;
            continue;
        }
        const int here = int((header->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < here; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            // Padding can leave the control buffer room for a fourth descriptor, which the array
            // has no place for.
            if (came < kMostDescriptors + 1)
                received[came++] = fd;
            else
                close(fd);
        }
    }
    if (stray || got != ssize_t(size) || came > count) {
        for (int i = 0; i < came; ++i)
            close(received[i]);
        return -1;
    }
    // Only now is the caller's array written, and the descriptors are the caller's to close.
    if (came > 0)
        std::memcpy(fds, received, came * sizeof(int));
    return came;
}

} // namespace intake
