#include "system/NsmClient.h"

#include <lo/lo.h>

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

// liblo reports a failure to make the socket through a callback; the text is kept for the
// exception.
std::string* socketFailure = nullptr;

void KeepSocketFailure(int number, const char* message, const char* where) {
    if (socketFailure != nullptr) {
        *socketFailure = std::string(message != nullptr ? message : "unknown error") + " (" +
                         std::to_string(number) +
                         (where != nullptr ? std::string(", ") + where : "") + ")";
    }
}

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

}  // namespace

struct NsmClient::Impl {
    // A message as it arrived, handled once liblo has returned: a handler may throw, and no
    // exception may cross liblo's C code.
    struct Arrived {
        std::string Path;
        std::vector<std::string> Texts;
        std::int32_t Code = 0;
        lo_address Source = nullptr;
    };

    Handlers handlers;
    lo_address manager = nullptr;
    lo_server server = nullptr;
    std::vector<Arrived> arrived;

    ~Impl() {
        for (Arrived& message : arrived) {
            lo_address_free(message.Source);
        }
        if (server != nullptr) {
            lo_server_free(server);
        }
        if (manager != nullptr) {
            lo_address_free(manager);
        }
    }

    static int Keep(const char* path, const char* types, lo_arg** argv, int argc,
                    lo_message message, void* self) {
        auto& impl = *static_cast<Impl*>(self);
        Arrived arrivedMessage;
        arrivedMessage.Path = path;
        for (int i = 0; i < argc; ++i) {
            if (types[i] == LO_STRING) {
                arrivedMessage.Texts.push_back(Text(argv[i]));
            } else if (types[i] == LO_INT32) {
                arrivedMessage.Code = Int32(argv[i]);
            }
        }
        // The source is copied: liblo frees the message's own after the handler.
        if (lo_address source = lo_message_get_source(message)) {
            char* url = lo_address_get_url(source);
            if (url != nullptr) {
                arrivedMessage.Source = lo_address_new_from_url(url);
                std::free(url);
            }
        }
        impl.arrived.push_back(std::move(arrivedMessage));
        return 0;
    }

    void Send(lo_address to, const char* path, lo_message message) {
        const int sent = lo_send_message_from(to, server, path, message);
        lo_message_free(message);
        if (sent < 0) {
            throw std::runtime_error(std::string("The session manager cannot be reached: ") +
                                     lo_address_errstr(to));
        }
    }

    void Reply(lo_address to, const char* path, const std::string& text) {
        lo_message message = lo_message_new();
        lo_message_add_string(message, path);
        lo_message_add_string(message, text.c_str());
        Send(to, "/reply", message);
    }

    void Error(lo_address to, const char* path, std::int32_t code, const std::string& text) {
        lo_message message = lo_message_new();
        lo_message_add_string(message, path);
        lo_message_add_int32(message, code);
        lo_message_add_string(message, text.c_str());
        Send(to, "/error", message);
    }

    // Runs an open or a save and answers it.
    template <typename Action>
    void Answer(const Arrived& message, const char* path, Action&& action) {
        lo_address to = message.Source != nullptr ? message.Source : manager;
        std::string reply;
        try {
            reply = action();
        } catch (const NsmFailure& failure) {
            Error(to, path, failure.Code(), failure.what());
            return;
        } catch (const std::exception& failure) {
            Error(to, path, kNsmErrGeneral, failure.what());
            return;
        }
        Reply(to, path, reply);
    }

    void Handle(const Arrived& message) {
        const std::string about = message.Texts.empty() ? std::string() : message.Texts[0];
        if (message.Path == kOpen && message.Texts.size() == 3) {
            const NsmOpen open{message.Texts[0], message.Texts[1], message.Texts[2]};
            Answer(message, kOpen, [this, &open] {
                return handlers.Open ? handlers.Open(open) : std::string("Loaded.");
            });
        } else if (message.Path == kSave) {
            Answer(message, kSave,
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
};

NsmClient::NsmClient(const std::string& url, Handlers handlers) : impl_(std::make_unique<Impl>()) {
    impl_->handlers = std::move(handlers);
    impl_->manager = lo_address_new_from_url(url.c_str());
    if (impl_->manager == nullptr) {
        throw std::runtime_error("NSM_URL is no address of a session manager: " + url);
    }
    // The manager tells its clients apart by where their messages come from, so the socket must
    // speak the manager's own protocol.
    std::string failure = "no socket";
    socketFailure = &failure;
    impl_->server = lo_server_new_with_proto(nullptr, lo_address_get_protocol(impl_->manager),
                                             &KeepSocketFailure);
    socketFailure = nullptr;
    if (impl_->server == nullptr) {
        throw std::runtime_error("No socket for the session manager: " + failure);
    }
    lo_server_add_method(impl_->server, nullptr, nullptr, &Impl::Keep, impl_.get());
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
    impl_->Send(impl_->manager, kAnnounce, message);
}

void NsmClient::TellDirty(bool dirty) {
    impl_->Send(impl_->manager, dirty ? "/nsm/client/is_dirty" : "/nsm/client/is_clean",
                lo_message_new());
}

int NsmClient::SocketHandle() const {
    return lo_server_get_socket_fd(impl_->server);
}

void NsmClient::ReceivePending() {
    while (lo_server_recv_noblock(impl_->server, 0) > 0) {
    }
    std::vector<Impl::Arrived> messages = std::move(impl_->arrived);
    impl_->arrived.clear();
    // Every message taken is handled, and every copied source freed, even when a handler throws.
    struct FreeSources {
        std::vector<Impl::Arrived>& messages;
        ~FreeSources() {
            for (Impl::Arrived& message : messages) {
                lo_address_free(message.Source);
            }
        }
    } freeSources{messages};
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
