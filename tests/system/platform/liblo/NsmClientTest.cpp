// The session client against a session manager of the test's own, on this machine's loopback:
// every message it sends, checked argument by argument, and every answer it gives.

#include "system/NsmClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/NsmTestServer.h"

namespace mt {
namespace {

using test::NsmTestServer;
using Arguments = std::vector<std::string>;

class NsmClientTest : public ::testing::Test {
  protected:
    // The client, announced and accepted.
    NsmClient& Announced() {
        // The client gets the handlers here, so a test fills them in before it calls Announced.
        client.emplace(server.Url(), handlers);
        client->Announce("MidiTronkel", "miditronkel", 4242);
        // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning a
        // reference cannot do.
        EXPECT_TRUE(WaitForCount(1));
        // This only sends the acceptance; the client takes it in a later ReceivePending.
        server.AcceptAnnounce();
        return *client;
    }

    // Runs the client's side while waiting for the server to have count messages.
    bool WaitForCount(std::size_t count) {
        // The client answers from within ReceivePending, so waiting for a reply without this
        // callback would run out of time. The check allows a wait before any client exists.
        return server.WaitForCount(count, [this] {
            if (client) {
                client->ReceivePending();
            }
        });
    }

    // Lets the client take what the server sent, until `done` holds.
    template <typename Done>
    bool ClientTakes(Done done) {
        // Each turn waits for one message more than the server has, which serves as a pause of up
        // to 10 ms during which the client reads. With 3000 turns the wait is bounded at roughly
        // 30 seconds. The client must exist by now.
        for (int turn = 0; turn < 3000 && !done(); ++turn) {
            server.WaitForCount(
                server.Received().size() + 1, [this] { client->ReceivePending(); },
                std::chrono::milliseconds(10));
        }
        return done();
    }

    NsmTestServer server;
    NsmClient::Handlers handlers;
    // Declared last, so it is destroyed first, while the server and the handlers still exist.
    std::optional<NsmClient> client;
};

TEST_F(NsmClientTest, AnnouncesItselfWithItsNameCapabilitiesExecutableApiVersionAndProcess) {
    NsmClient nsm(server.Url(), {});
    nsm.Announce("MidiTronkel", "miditronkel", 4242);
    ASSERT_TRUE(server.WaitForCount(1, nullptr));
    const NsmTestServer::Message& announce = server.Received().at(0);
    EXPECT_EQ(announce.Path, "/nsm/server/announce");
    EXPECT_EQ(announce.Types, "sssiii");
    // The arguments are compared as text, numbers included; the type string above is what shows
    // that the last three travel as integers.
    EXPECT_EQ(announce.Arguments,
              (Arguments{"MidiTronkel", ":dirty:switch:", "miditronkel", "1", "2", "4242"}));
}

TEST_F(NsmClientTest, HearsWhetherTheManagerTookTheAnnounce) {
    std::string manager;
    std::string refusal;
    handlers.Accepted = [&](const std::string& name) { manager = name; };
    handlers.Refused = [&](const std::string& reason) { refusal = reason; };
    Announced();
    // An empty name stands for not heard yet, which works because the server's name is not empty.
    ASSERT_TRUE(ClientTakes([&] { return !manager.empty(); }));
    EXPECT_EQ(manager, "Test Session Manager");

    // A refusal carries a code and a text; the handler is given only the text.
    server.RefuseAnnounce(-3, "Blacklisted");
    ASSERT_TRUE(ClientTakes([&] { return !refusal.empty(); }));
    EXPECT_EQ(refusal, "Blacklisted");
}

TEST_F(NsmClientTest, AnswersAnOpenOnceItsHandlerIsDoneWithItsTextOrItsFailure) {
    std::vector<NsmOpen> opened;
    // The client id picks the outcome: a returned text becomes a reply, an NsmFailure an error
    // with its own code, and another exception an error with code -1.
    handlers.Open = [&](const NsmOpen& open) -> std::string {
        opened.push_back(open);
        if (open.ClientId == "MidiTronkel.nBAD") {
            throw NsmFailure(kNsmErrBadProject, "The pattern is damaged");
        }
        if (open.ClientId == "MidiTronkel.nODD") {
            throw std::runtime_error("Something else");
        }
        return "Loaded";
    };
    Announced();
    server.Open("/s/one/MidiTronkel.nAAAA", "one", "MidiTronkel.nAAAA");
    // Counts run over the whole test: the announce is message 1, so this reply is message 2, at
    // index 1.
    ASSERT_TRUE(WaitForCount(2));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Path, "/s/one/MidiTronkel.nAAAA");
    EXPECT_EQ(opened[0].DisplayName, "one");
    EXPECT_EQ(opened[0].ClientId, "MidiTronkel.nAAAA");
    EXPECT_EQ(server.Received()[1].Path, "/reply");
    EXPECT_EQ(server.Received()[1].Arguments, (Arguments{"/nsm/client/open", "Loaded"}));

    server.Open("/s/two/MidiTronkel.nBAD", "two", "MidiTronkel.nBAD");
    ASSERT_TRUE(WaitForCount(3));
    EXPECT_EQ(server.Received()[2].Path, "/error");
    EXPECT_EQ(server.Received()[2].Types, "sis");
    EXPECT_EQ(server.Received()[2].Arguments,
              (Arguments{"/nsm/client/open", "-9", "The pattern is damaged"}));

    server.Open("/s/three/MidiTronkel.nODD", "three", "MidiTronkel.nODD");
    ASSERT_TRUE(WaitForCount(4));
    EXPECT_EQ(server.Received()[3].Arguments,
              (Arguments{"/nsm/client/open", "-1", "Something else"}));
}

TEST_F(NsmClientTest, AnswersASaveAndTellsDirtinessFromTheSameSocket) {
    int saves = 0;
    handlers.Save = [&]() -> std::string {
        // The first save succeeds and the second fails, so one handler yields both a reply and an
        // error.
        if (++saves == 2) {
            throw NsmFailure(kNsmErrGeneral, "Permission denied");
        }
        return "Saved";
    };
    NsmClient& nsm = Announced();
    nsm.TellDirty(true);
    server.Save();
    // Three messages: the announce, is_dirty and the reply to the save. Waiting here before going
    // on fixes the order that the indexes below rely on; the next pair brings the count to five.
    ASSERT_TRUE(WaitForCount(3));
    nsm.TellDirty(false);
    server.Save();
    ASSERT_TRUE(WaitForCount(5));
    const auto& received = server.Received();
    EXPECT_EQ(received[1].Path, "/nsm/client/is_dirty");
    EXPECT_EQ(received[1].Types, "");
    EXPECT_EQ(received[2].Path, "/reply");
    EXPECT_EQ(received[2].Arguments, (Arguments{"/nsm/client/save", "Saved"}));
    EXPECT_EQ(received[3].Path, "/nsm/client/is_clean");
    EXPECT_EQ(received[4].Path, "/error");
    EXPECT_EQ(received[4].Arguments, (Arguments{"/nsm/client/save", "-1", "Permission denied"}));
}

TEST_F(NsmClientTest, AHandlerFailureOutsideAnOpenOrASaveReachesTheCallerAndTheRestIsHandled) {
    handlers.Accepted = [](const std::string&) { throw std::runtime_error("window gone"); };
    int saves = 0;
    handlers.Save = [&] {
        ++saves;
        return std::string("Saved");
    };
    client.emplace(server.Url(), handlers);
    client->Announce("MidiTronkel", "miditronkel", 1);
    // The client does not read during this wait, so the acceptance and the save can both be
    // pending when it first does.
    ASSERT_TRUE(server.WaitForCount(1, nullptr));
    server.AcceptAnnounce();
    server.Save();
    bool thrown = false;
    ASSERT_TRUE(server.WaitForCount(2, [&] {
        // Caught inside the callback so that the wait goes on until the save is answered; an
        // exception leaving it would end the test before that.
        try {
            client->ReceivePending();
        } catch (const std::runtime_error&) {
            thrown = true;
        }
    }));
    EXPECT_TRUE(thrown);
    // One call shows that the failed Accepted handler neither swallowed the save behind it nor
    // caused it to be handled twice.
    EXPECT_EQ(saves, 1);
}

TEST(NsmClient, RefusesAnAddressItCannotUse) {
    for (const char* url : {"no address at all", "osc.tcp://127.0.0.1:4444/",
                            "osc.unix:///tmp/manager", "osc.udp://no-such-host.invalid:4444/"}) {
        EXPECT_THROW(NsmClient(url, {}), std::runtime_error) << url;
    }
}

// Where the client's socket listens, as the system sees it: "address:port".
std::string Listening(const NsmClient& client) {
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    if (::getsockname(client.SocketHandle(), reinterpret_cast<sockaddr*>(&own), &length) != 0) {
        return "no socket";
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (own.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(own);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + (v4.sin_port != 0 ? ":port" : ":0");
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(own);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + (v6.sin6_port != 0 ? "]:port" : "]:0");
}

// A manager on this machine's loopback: no other machine can reach the socket. One elsewhere
// (a documentation network's address: nothing is sent) needs every address.
TEST(NsmClient, ListensOnTheLoopbackWhenTheManagerIsThere) {
    const struct {
        const char* url;
        const char* listening;
    } cases[] = {
        {"osc.udp://127.0.0.1:4444/", "127.0.0.1:port"},
        {"osc.udp://127.0.1.1:4444/", "127.0.0.1:port"},
        {"osc.udp://localhost:4444/", "127.0.0.1:port"},
        {"osc.udp://192.0.2.7:4444/", "0.0.0.0:port"},
    };
    for (const auto& example : cases) {
        NsmClient client(example.url, {});
        EXPECT_EQ(Listening(client), example.listening) << example.url;
    }
}

// A manager listening on every address, named by a loopback address other than 127.0.0.1 (Debian
// maps the machine's name to 127.0.1.1): its answers to the client on 127.0.0.1 come from
// 127.0.0.1, and they are the manager's.
TEST(NsmClient, HearsAManagerOnEveryAddressThatAnswersFromAnotherLoopbackAddress) {
    NsmTestServer server(true);
    std::string manager;
    std::vector<std::string> saved;
    NsmClient::Handlers handlers;
    handlers.Accepted = [&](const std::string& name) { manager = name; };
    handlers.Save = [&] {
        saved.push_back("saved");
        return std::string("Saved");
    };
    NsmClient client("osc.udp://127.0.1.1:" + std::to_string(server.Port()) + "/", handlers);
    client.Announce("MidiTronkel", "miditronkel", 1);
    ASSERT_TRUE(server.WaitForCount(1, nullptr));
    server.AcceptAnnounce();
    server.Save();
    ASSERT_TRUE(server.WaitForCount(2, [&] { client.ReceivePending(); }));
    EXPECT_EQ(manager, "Test Session Manager");
    EXPECT_EQ(server.Received()[1].Arguments, (Arguments{"/nsm/client/save", "Saved"}));
}

// Another program on this machine, on a port of its own (oscsend, a process of its own), cannot
// open a session of its choosing or have one saved: only the manager's messages are taken.
TEST_F(NsmClientTest, TakesMessagesOnlyFromTheManagersAddress) {
    std::vector<NsmOpen> opened;
    int saves = 0;
    handlers.Open = [&](const NsmOpen& open) {
        opened.push_back(open);
        return std::string("Loaded");
    };
    handlers.Save = [&] {
        ++saves;
        return std::string("Saved");
    };
    Announced();
    ASSERT_NE(server.ClientPort(), 0);
    const std::string client = "osc.udp://127.0.0.1:" + std::to_string(server.ClientPort()) + "/";
    const std::string intruder = "oscsend " + client +
                                 " /nsm/client/open sss /tmp/elsewhere/x x x.nEVIL && oscsend " +
                                 client + " /nsm/client/save";
    ASSERT_EQ(std::system(intruder.c_str()), 0) << "oscsend (package liblo-tools)";
    // The datagrams on the loopback are in the client's socket once oscsend has sent them; the
    // manager's save comes after them.
    server.Save();
    ASSERT_TRUE(WaitForCount(2));
    EXPECT_EQ(server.Received()[1].Arguments, (Arguments{"/nsm/client/save", "Saved"}));
    EXPECT_TRUE(opened.empty()) << "an open from another port was taken: " << opened.front().Path;
    EXPECT_EQ(saves, 1);
    // The manager's own open still is.
    server.Open("/s/one/MidiTronkel.nAAAA", "one", "MidiTronkel.nAAAA");
    ASSERT_TRUE(WaitForCount(3));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].ClientId, "MidiTronkel.nAAAA");
    EXPECT_EQ(server.Received().size(), 3u);
}

}  // namespace
}  // namespace mt
