#include "tests/support/NsmTestServer.h"

#include <lo/lo.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace mt::test {

struct NsmTestServer::Impl {
    lo_server server = nullptr;
    lo_address client = nullptr;
    std::vector<Message>* received = nullptr;

    ~Impl() {
        if (client != nullptr) {
            lo_address_free(client);
        }
        if (server != nullptr) {
            lo_server_free(server);
        }
    }

    static int Keep(const char* path, const char* types, lo_arg** argv, int argc,
                    lo_message message, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        Message kept{path, types != nullptr ? types : "", {}};
        for (int i = 0; i < argc; ++i) {
            switch (types[i]) {
                case LO_STRING:
                    // Through bytes: liblo aligns arguments to 4 bytes, lo_arg asks for 8.
                    kept.Arguments.emplace_back(reinterpret_cast<const char*>(argv[i]));
                    break;
                case LO_INT32: {
                    std::int32_t value = 0;
                    std::memcpy(&value, argv[i], sizeof value);
                    kept.Arguments.push_back(std::to_string(value));
                    break;
                }
                default:
                    kept.Arguments.push_back(std::string("?") + types[i]);
                    break;
            }
        }
        if (kept.Path == "/nsm/server/announce") {
            if (impl.client != nullptr) {
                lo_address_free(impl.client);
                impl.client = nullptr;
            }
            if (char* url = lo_address_get_url(lo_message_get_source(message))) {
                impl.client = lo_address_new_from_url(url);
                std::free(url);
            }
        }
        impl.received->push_back(std::move(kept));
        return 0;
    }

    void Send(const char* path, lo_message message) {
        if (client == nullptr) {
            lo_message_free(message);
            throw std::runtime_error("no client has announced itself");
        }
        const int sent = lo_send_message_from(client, server, path, message);
        lo_message_free(message);
        if (sent < 0) {
            throw std::runtime_error("the test server could not send " + std::string(path));
        }
    }
};

NsmTestServer::NsmTestServer(bool everyAddress) : impl_(std::make_unique<Impl>()) {
    impl_->received = &received_;
    if (!everyAddress) {
        impl_->server = lo_server_new_from_url("osc.udp://127.0.0.1:0/", nullptr);
    }
    if (impl_->server == nullptr) {
        // Older liblo builds do not take port 0 in a URL: any free port on any address.
        impl_->server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    }
    if (impl_->server == nullptr) {
        throw std::runtime_error("the test's session manager has no socket");
    }
    lo_server_add_method(impl_->server, nullptr, nullptr, &Impl::Keep, impl_.get());
}

NsmTestServer::~NsmTestServer() = default;

std::string NsmTestServer::Url() const {
    return "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(impl_->server)) + "/";
}

int NsmTestServer::Port() const {
    return lo_server_get_port(impl_->server);
}

void NsmTestServer::Poll() {
    while (lo_server_recv_noblock(impl_->server, 0) > 0) {
    }
}

bool NsmTestServer::WaitForCount(std::size_t count, const std::function<void()>& pump,
                                 std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Poll();
        if (received_.size() >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        if (pump) {
            pump();
        }
        // Waits for the next message, but only briefly, so that the pump keeps turning.
        lo_server_recv_noblock(impl_->server, 5);
    }
}

std::vector<std::string> NsmTestServer::PathsFrom(std::size_t from) const {
    std::vector<std::string> paths;
    for (std::size_t i = from; i < received_.size(); ++i) {
        paths.push_back(received_[i].Path);
    }
    return paths;
}

bool NsmTestServer::HasClient() const {
    return impl_->client != nullptr;
}

int NsmTestServer::ClientPort() const {
    if (impl_->client == nullptr) {
        return 0;
    }
    const char* port = lo_address_get_port(impl_->client);
    return port != nullptr ? std::atoi(port) : 0;
}

void NsmTestServer::AcceptAnnounce() {
    lo_message message = lo_message_new();
    lo_message_add_string(message, "/nsm/server/announce");
    lo_message_add_string(message, "Welcome");
    lo_message_add_string(message, "Test Session Manager");
    lo_message_add_string(message, ":server_control:");
    impl_->Send("/reply", message);
}

void NsmTestServer::RefuseAnnounce(std::int32_t code, const std::string& reason) {
    lo_message message = lo_message_new();
    lo_message_add_string(message, "/nsm/server/announce");
    lo_message_add_int32(message, code);
    lo_message_add_string(message, reason.c_str());
    impl_->Send("/error", message);
}

void NsmTestServer::Open(const std::string& path, const std::string& displayName,
                         const std::string& clientId) {
    lo_message message = lo_message_new();
    lo_message_add_string(message, path.c_str());
    lo_message_add_string(message, displayName.c_str());
    lo_message_add_string(message, clientId.c_str());
    impl_->Send("/nsm/client/open", message);
}

void NsmTestServer::Save() {
    impl_->Send("/nsm/client/save", lo_message_new());
}

}  // namespace mt::test
