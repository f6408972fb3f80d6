// Writes from the sending thread over a socket pair: when a sender writes
// itself and when it must post, the rest of a frame the socket took in part,
// and a session's end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/unix_socket.h"
#include "ipcqt/sender_writes.h"

using namespace std::chrono_literals;
using ipcqt::SenderWrites;

namespace {

class SenderWritesTest : public ::testing::Test {
protected:
    SenderWritesTest()
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        session = pair[0];
        peer = fixtures::UnixSocket(pair[1]);
    }
    ~SenderWritesTest() override
    {
        if (session >= 0)
            ::close(session);
    }

    struct Post {
        std::string bytes;
        std::uint64_t session;
    };

    // Sends `text`; true when it went out at once.
    bool send(std::string const& text)
    {
        return writes.send(kPeer, QByteArray::fromStdString(text), [this](QByteArray bytes, std::uint64_t to) {
            posts.push_back({bytes.toStdString(), to});
        });
    }

    static constexpr const char* kPeer = "AttendedUi";
    SenderWrites writes;
    int session = -1; // the Qt side's descriptor
    fixtures::UnixSocket peer;
    std::vector<Post> posts;
};

TEST_F(SenderWritesTest, SendersWriteOnlyWhileNothingOfThePeersWaitsOnTheQtSide)
{
    // No session yet: posted, for whichever session comes.
    EXPECT_FALSE(send("1"));
    const auto id = writes.open(kPeer, session, false);
    EXPECT_NE(id, SenderWrites::kAnySession);
    // That post is still to be handled: the next goes behind it.
    EXPECT_FALSE(send("2"));
    writes.posted(kPeer, false);
    EXPECT_FALSE(send("3"));
    writes.posted(kPeer, false);
    writes.posted(kPeer, false);
    EXPECT_TRUE(send("4"));
    EXPECT_EQ(peer.read(1, 1s), "4");

    // The socket holds bytes of its own after a post: posted until it has
    // written them, as the session that holds them tells.
    writes.close(kPeer, id);
    EXPECT_FALSE(send("5"));
    const auto next = writes.open(kPeer, session, false);
    writes.posted(kPeer, true);
    EXPECT_FALSE(send("6"));
    writes.posted(kPeer, true);
    writes.drained(kPeer, id);
    EXPECT_FALSE(send("7")) << "an ended session's drain";
    writes.posted(kPeer, true);
    writes.drained(kPeer, next);
    EXPECT_TRUE(send("8"));
    EXPECT_EQ(peer.read(1, 1s), "8");

    std::vector<std::string> posted;
    for (auto const& post : posts) {
        posted.push_back(post.bytes);
        EXPECT_EQ(post.session, SenderWrites::kAnySession) << post.bytes;
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"1", "2", "3", "5", "6", "7"}));
}

TEST_F(SenderWritesTest, AFrameTheSocketTakesInPartPostsItsRestForThatSessionAlone)
{
    int small = 4096;
    ASSERT_EQ(::setsockopt(session, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const auto id = writes.open(kPeer, session, false);
    std::string frame(1024 * 1024, 'a');
    frame.back() = 'z';
    EXPECT_FALSE(send(frame));
    EXPECT_FALSE(send("next"));
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].session, id);
    EXPECT_EQ(posts[1].session, SenderWrites::kAnySession);
    EXPECT_EQ(posts[1].bytes, "next");
    ASSERT_LT(posts[0].bytes.size(), frame.size());
    const auto written = frame.size() - posts[0].bytes.size();
    EXPECT_EQ(peer.read(written, 5s), frame.substr(0, written));
    EXPECT_EQ(posts[0].bytes, frame.substr(written));
}

TEST_F(SenderWritesTest, AnEndedSessionTakesNoWritesAndItsPeerSeesTheEnd)
{
    const auto first = writes.open(kPeer, session, false);
    // The peer's next session replaces it; the first one's end changes nothing.
    const auto second = writes.open(kPeer, session, false);
    EXPECT_NE(first, second);
    writes.close(kPeer, first);
    EXPECT_TRUE(send("a"));
    EXPECT_EQ(peer.read(1, 1s), "a");

    writes.close(kPeer, second);
    EXPECT_FALSE(send("b"));
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].session, SenderWrites::kAnySession);
    // With the Qt side's socket closed too, nothing of the senders keeps the
    // connection open.
    ::close(std::exchange(session, -1));
    EXPECT_TRUE(peer.closedByPeer(5s));
}

} // namespace
