#ifndef LOOPBACKPEERS_H
#define LOOPBACKPEERS_H

// Loopback endpoints for connection tests: one that refuses and one that
// never completes a connection.

#include <QHostAddress>
#include <QTcpServer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

// A loopback port with nobody listening: connecting is refused at once.
inline quint16 closedLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A loopback listener that never accepts and whose accept queue is full,
// so the kernel drops every further SYN and a client's connect stays
// pending (the client retries for minutes).
class StalledListener
{
public:
    StalledListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (m_listener < 0
            || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_listener, 0) != 0)
            return;
        socklen_t length = sizeof address;
        if (::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);

        // A backlog of 0 leaves room for one established connection; the
        // first filler takes it. The second, non-blocking, covers kernels
        // that keep one more, and is left pending otherwise.
        const int blocking = ::socket(AF_INET, SOCK_STREAM, 0);
        m_fillers.push_back(blocking);
        if (::connect(blocking, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            m_port = 0;
            return;
        }
        const int pending = ::socket(AF_INET, SOCK_STREAM, 0);
        m_fillers.push_back(pending);
        ::fcntl(pending, F_SETFL, ::fcntl(pending, F_GETFL) | O_NONBLOCK);
        ::connect(pending, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }

    ~StalledListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }

    StalledListener(const StalledListener &) = delete;
    StalledListener &operator=(const StalledListener &) = delete;

    // 0 when the listener could not be set up.
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    quint16 m_port = 0;
};

#endif // LOOPBACKPEERS_H
