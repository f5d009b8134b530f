#include "system/NsmClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lo/lo.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace mt {
namespace {

constexpr const char* kAnnounce = "/nsm/server/announce";
constexpr const char* kOpen = "/nsm/client/open";
constexpr const char* kSave = "/nsm/client/save";
// The largest datagram UDP carries.
constexpr std::size_t kMaxDatagram = 65536;

// liblo's arguments point into the message, aligned to 4 bytes only, where lo_arg itself asks for
// 8: read through bytes, never through the union's members.
std::string Text(lo_arg* argument) {
    return std::string(reinterpret_cast<const char*>(argument));
}

std::int32_t Int32(lo_arg* argument) {
    std::int32_t value = 0;
    std::memcpy(&value, argument, sizeof value);
    return value;
}

// A UDP peer: an IPv4 or IPv6 address and port.
struct Peer {
    sockaddr_storage address{};
    socklen_t length = 0;

    int Family() const { return address.ss_family; }
    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&address); }
    const sockaddr_in& V4() const { return *reinterpret_cast<const sockaddr_in*>(&address); }
    const sockaddr_in6& V6() const { return *reinterpret_cast<const sockaddr_in6*>(&address); }

    std::uint16_t Port() const {
        return ntohs(Family() == AF_INET ? V4().sin_port : V6().sin6_port);
    }
    bool SameHost(const Peer& other) const {
        if (Family() != other.Family()) {
            return false;
        }
        return Family() == AF_INET
                   ? V4().sin_addr.s_addr == other.V4().sin_addr.s_addr
                   : std::memcmp(&V6().sin6_addr, &other.V6().sin6_addr, sizeof(in6_addr)) == 0;
    }
    // This machine's own: 127.0.0.0/8, ::1, or 127.x mapped into IPv6. The kernel drops such a
    // source arriving from a network.
    bool Loopback() const {
        if (Family() == AF_INET) {
            return (ntohl(V4().sin_addr.s_addr) >> 24) == 127;
        }
        const in6_addr& host = V6().sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&host) ||
               (IN6_IS_ADDR_V4MAPPED(&host) && host.s6_addr[12] == 127);
    }
};

std::string SystemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

struct NsmClient::Impl {
    // A message as it arrived, handled once every waiting one is read: a handler may throw.
    struct Arrived {
        std::string Path;
        std::vector<std::string> Texts;
        std::int32_t Code = 0;
    };

    Handlers handlers;
    // Where the manager is: NSM_URL's host and port until its first message says where it
    // answers from.
    Peer manager;
    bool managerHeard = false;
    int socket = -1;

    ~Impl() {
        if (socket >= 0) {
            ::close(socket);
        }
    }

    // Only the manager speaks to the client. Before it has, its port on NSM_URL's host, or on
    // any loopback address when that is one (a manager listening on every address answers a
    // client on 127.0.0.1 from 127.0.0.1, whatever host name NSM_URL gives); from then on
    // only the address it spoke from.
    bool FromManager(const Peer& from) const {
        if (from.Port() != manager.Port()) {
            return false;
        }
        if (managerHeard) {
            return from.SameHost(manager);
        }
        return from.SameHost(manager) || (from.Loopback() && manager.Loopback());
    }

    void Send(const char* path, lo_message message) {
        std::size_t size = 0;
        void* bytes = lo_message_serialise(message, path, nullptr, &size);
        lo_message_free(message);
        if (bytes == nullptr) {
            throw std::runtime_error("The session manager cannot be reached: no message made");
        }
        const ssize_t sent =
            ::sendto(socket, bytes, size, MSG_NOSIGNAL, manager.Raw(), manager.length);
        const int error = errno;
        std::free(bytes);
        if (sent < 0) {
            errno = error;
            throw std::runtime_error(SystemError("The session manager cannot be reached"));
        }
    }

    void Reply(const char* path, const std::string& text) {
        lo_message message = lo_message_new();
        lo_message_add_string(message, path);
        lo_message_add_string(message, text.c_str());
        Send("/reply", message);
    }

    void Error(const char* path, std::int32_t code, const std::string& text) {
        lo_message message = lo_message_new();
        lo_message_add_string(message, path);
        lo_message_add_int32(message, code);
        lo_message_add_string(message, text.c_str());
        Send("/error", message);
    }

    // Runs an open or a save and answers it.
    template <typename Action>
    void Answer(const char* path, Action&& action) {
        std::string reply;
        try {
            reply = action();
        } catch (const NsmFailure& failure) {
            Error(path, failure.Code(), failure.what());
            return;
        } catch (const std::exception& failure) {
            Error(path, kNsmErrGeneral, failure.what());
            return;
        }
        Reply(path, reply);
    }

    void Handle(const Arrived& message) {
        const std::string about = message.Texts.empty() ? std::string() : message.Texts[0];
        if (message.Path == kOpen && message.Texts.size() == 3) {
            const NsmOpen open{message.Texts[0], message.Texts[1], message.Texts[2]};
            Answer(kOpen, [this, &open] {
                return handlers.Open ? handlers.Open(open) : std::string("Loaded.");
            });
        } else if (message.Path == kSave) {
            Answer(kSave,
                   [this] { return handlers.Save ? handlers.Save() : std::string("Saved."); });
        } else if (message.Path == "/reply" && about == kAnnounce) {
            if (handlers.Accepted) {
                handlers.Accepted(message.Texts.size() > 2 ? message.Texts[2] : std::string());
            }
        } else if (message.Path == "/error" && about == kAnnounce) {
            if (handlers.Refused) {
                handlers.Refused(message.Texts.size() > 1 ? message.Texts[1] : std::string());
            }
        }
    }

    // The messages waiting in the socket that come from the manager; anything else (another
    // sender, a bundle, a datagram that is no OSC message) is dropped.
    std::vector<Arrived> Read() {
        std::vector<Arrived> arrived;
        std::vector<char> buffer(kMaxDatagram);
        for (;;) {
            Peer from;
            from.length = sizeof from.address;
            const ssize_t size =
                ::recvfrom(socket, buffer.data(), buffer.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from.address), &from.length);
            if (size < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;  // nothing more waits (or the socket reports an error of its own)
            }
            if (!FromManager(from)) {
                continue;
            }
            const char* path = lo_get_path(buffer.data(), size);
            int result = 0;
            lo_message message =
                path != nullptr
                    ? lo_message_deserialise(buffer.data(), static_cast<std::size_t>(size), &result)
                    : nullptr;
            if (message == nullptr) {
                continue;
            }
            if (!managerHeard) {
                manager = from;
                managerHeard = true;
            }
            Arrived kept;
            kept.Path = path;
            const char* types = lo_message_get_types(message);
            lo_arg** argv = lo_message_get_argv(message);
            const int argc = lo_message_get_argc(message);
            for (int i = 0; i < argc && types != nullptr; ++i) {
                if (types[i] == LO_STRING) {
                    kept.Texts.push_back(Text(argv[i]));
                } else if (types[i] == LO_INT32) {
                    kept.Code = Int32(argv[i]);
                }
            }
            lo_message_free(message);
            arrived.push_back(std::move(kept));
        }
        return arrived;
    }
};

NsmClient::NsmClient(const std::string& url, Handlers handlers) : impl_(std::make_unique<Impl>()) {
    impl_->handlers = std::move(handlers);
    // The session protocol runs over UDP; the host and port come from the URL.
    lo_address address = lo_address_new_from_url(url.c_str());
    if (address == nullptr || lo_address_get_protocol(address) != LO_UDP ||
        lo_address_get_hostname(address) == nullptr || lo_address_get_port(address) == nullptr) {
        if (address != nullptr) {
            lo_address_free(address);
        }
        throw std::runtime_error("NSM_URL is no address of a session manager: " + url);
    }
    const std::string host = lo_address_get_hostname(address);
    const std::string port = lo_address_get_port(address);
    lo_address_free(address);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0 || found == nullptr) {
        throw std::runtime_error("NSM_URL names no host this machine finds: " + url + " (" +
                                 ::gai_strerror(lookup) + ")");
    }
    // IPv4 where the host has it: a manager of liblo's listening on every address takes it as
    // well, and one listening on 127.0.0.1 takes nothing else ("localhost" may list ::1 first).
    const addrinfo* chosen = found;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            chosen = entry;
            break;
        }
    }
    std::memcpy(&impl_->manager.address, chosen->ai_addr, chosen->ai_addrlen);
    impl_->manager.length = chosen->ai_addrlen;
    ::freeaddrinfo(found);

    // A manager on this machine is spoken to on the loopback, and no other machine can reach
    // the socket; one elsewhere needs a socket on every address.
    const int family = impl_->manager.Family();
    impl_->socket = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (impl_->socket < 0) {
        throw std::runtime_error(SystemError("No socket for the session manager"));
    }
    Peer local;
    if (family == AF_INET) {
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(impl_->manager.Loopback() ? INADDR_LOOPBACK : INADDR_ANY);
        std::memcpy(&local.address, &own, sizeof own);
        local.length = sizeof own;
    } else {
        sockaddr_in6 own{};
        own.sin6_family = AF_INET6;
        own.sin6_addr = impl_->manager.Loopback() ? in6addr_loopback : in6addr_any;
        std::memcpy(&local.address, &own, sizeof own);
        local.length = sizeof own;
    }
    if (::bind(impl_->socket, local.Raw(), local.length) != 0) {
        throw std::runtime_error(SystemError("No socket for the session manager"));
    }
}

NsmClient::~NsmClient() = default;

void NsmClient::SetHandlers(Handlers handlers) {
    impl_->handlers = std::move(handlers);
}

void NsmClient::Announce(const std::string& applicationName, const std::string& executableName,
                         std::int32_t processId) {
    lo_message message = lo_message_new();
    lo_message_add_string(message, applicationName.c_str());
    lo_message_add_string(message, kNsmCapabilities);
    lo_message_add_string(message, executableName.c_str());
    lo_message_add_int32(message, kNsmApiMajor);
    lo_message_add_int32(message, kNsmApiMinor);
    lo_message_add_int32(message, processId);
    impl_->Send(kAnnounce, message);
}

void NsmClient::TellDirty(bool dirty) {
    impl_->Send(dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean", lo_message_new());
}

int NsmClient::SocketHandle() const {
    return impl_->socket;
}

void NsmClient::ReceivePending() {
    const std::vector<Impl::Arrived> messages = impl_->Read();
    // Every message taken is handled, even when a handler throws; the first failure is passed on.
    std::exception_ptr first;
    for (const Impl::Arrived& message : messages) {
        try {
            impl_->Handle(message);
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace mt
